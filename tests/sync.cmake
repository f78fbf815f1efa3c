vandrel_add_test(sync_loop_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sync_loop_test.cpp
  LIBS vandrel_sync vandrel_test_app vandrel_testsupport)
