vandrel_add_test(tracking_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tracking_test.cpp LIBS vandrel_tracking)
