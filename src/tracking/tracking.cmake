add_library(vandrel_tracking STATIC ${CMAKE_CURRENT_LIST_DIR}/tracking.cpp)
target_link_libraries(vandrel_tracking PUBLIC vandrel_core vandrel_db vandrel_foreground)
