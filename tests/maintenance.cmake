vandrel_add_test(maintenance_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/maintenance_test.cpp
  LIBS vandrel_sync vandrel_testsupport vandrel_db_testsupport)
