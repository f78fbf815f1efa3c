add_library(vandrel_sync STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_loop.cpp)
target_link_libraries(vandrel_sync PUBLIC vandrel_core vandrel_db vandrel_tracking)
