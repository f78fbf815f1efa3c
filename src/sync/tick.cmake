add_library(vandrel_tick STATIC ${CMAKE_CURRENT_LIST_DIR}/tick.cpp)
target_link_libraries(vandrel_tick PUBLIC vandrel_core)
