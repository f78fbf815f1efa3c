add_library(vandrel_activity STATIC ${CMAKE_CURRENT_LIST_DIR}/activity.cpp)
target_link_libraries(vandrel_activity PUBLIC vandrel_core PRIVATE vandrel_input_hook)
