vandrel_add_test(auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_test.cpp
  LIBS vandrel_commands vandrel_dispatch vandrel_testsupport)
vandrel_add_test(queries_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/queries_test.cpp
  LIBS vandrel_commands vandrel_dispatch vandrel_testsupport)
