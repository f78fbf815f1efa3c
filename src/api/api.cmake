set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_api STATIC ${d}/client.cpp)
target_include_directories(vandrel_api PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_api PUBLIC vandrel_core vandrel_http vandrel_db)
