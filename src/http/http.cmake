set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_http STATIC ${d}/http.cpp ${d}/status.cpp)
target_include_directories(vandrel_http PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_http PUBLIC vandrel_core PRIVATE CURL::libcurl)
