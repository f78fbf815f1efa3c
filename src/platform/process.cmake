set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_platform_process STATIC ${d}/process.cpp)
target_include_directories(vandrel_platform_process PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform_process PUBLIC vandrel_core Threads::Threads PRIVATE vandrel_webkit_env)
