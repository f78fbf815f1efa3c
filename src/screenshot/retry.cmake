# The upload protocol and the retry of queued captures, apart from the capture code so the
# sync loop's upkeep links without any display library.
add_library(vandrel_screenshot_retry STATIC ${CMAKE_CURRENT_LIST_DIR}/retry.cpp ${CMAKE_CURRENT_LIST_DIR}/deliver.cpp)
target_link_libraries(vandrel_screenshot_retry PUBLIC vandrel_core vandrel_db vandrel_http vandrel_api)
