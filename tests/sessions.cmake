set(d ${CMAKE_CURRENT_LIST_DIR})
vandrel_add_test(tick_test SOURCES ${d}/tick_test.cpp LIBS vandrel_sync vandrel_testsupport)
vandrel_add_test(sessions_test SOURCES ${d}/sessions_test.cpp ${d}/sessions_rows_test.cpp
  LIBS vandrel_commands vandrel_dispatch vandrel_db vandrel_testsupport)
vandrel_add_test(heartbeat_test SOURCES ${d}/heartbeat_test.cpp
  LIBS vandrel_commands vandrel_db vandrel_testsupport)
vandrel_add_test(session_schedule_test SOURCES ${d}/session_schedule_test.cpp
  LIBS vandrel_lib vandrel_test_app vandrel_testsupport)
