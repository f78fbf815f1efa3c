vandrel_add_test(auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_test.cpp
  LIBS vandrel_cmd_auth vandrel_dispatch vandrel_testsupport)
