vandrel_add_test(input_hook_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_hook_test.cpp
  LIBS vandrel_platform PkgConfig::XCB_INPUT)
vandrel_add_test(foreground_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/foreground_test.cpp
  LIBS vandrel_platform vandrel_tracking)
