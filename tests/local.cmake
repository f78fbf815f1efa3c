vandrel_add_test(local_commands_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/local_commands_test.cpp
  LIBS vandrel_commands vandrel_test_app)
