vandrel_add_test(dispatch_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dispatch_test.cpp
  LIBS vandrel_lib vandrel_test_app)
