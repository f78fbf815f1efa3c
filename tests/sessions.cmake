vandrel_add_test(tick_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tick_test.cpp
  LIBS vandrel_tick vandrel_testsupport)
