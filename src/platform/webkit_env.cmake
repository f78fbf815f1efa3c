add_library(vandrel_webkit_env STATIC ${CMAKE_CURRENT_LIST_DIR}/webkit_env.cpp)
target_link_libraries(vandrel_webkit_env PUBLIC vandrel_core)
