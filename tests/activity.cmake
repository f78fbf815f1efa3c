vandrel_add_test(activity_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/activity_test.cpp LIBS vandrel_activity PkgConfig::XCB_INPUT)
