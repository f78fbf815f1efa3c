set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_secret STATIC ${d}/linux_credential_store.cpp)
target_include_directories(vandrel_secret PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_secret PUBLIC vandrel_core PRIVATE PkgConfig::LIBSECRET)
