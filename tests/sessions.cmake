set(d ${CMAKE_CURRENT_LIST_DIR})
vandrel_add_test(tick_test SOURCES ${d}/tick_test.cpp LIBS vandrel_sync vandrel_testsupport)
vandrel_add_test(sessions_test SOURCES ${d}/sessions_test.cpp ${d}/sessions_rows_test.cpp
  LIBS vandrel_commands vandrel_dispatch vandrel_db vandrel_testsupport)
vandrel_add_test(heartbeat_test SOURCES ${d}/heartbeat_test.cpp
  LIBS vandrel_commands vandrel_db vandrel_testsupport)
vandrel_add_test(session_schedule_test SOURCES ${d}/session_schedule_test.cpp
  LIBS vandrel_lib vandrel_test_app vandrel_testsupport)
# A real process whose calendar libfaketime moves while its session runs.
add_executable(session_clock_child ${d}/session_clock_child.cpp)
target_link_libraries(session_clock_child PRIVATE vandrel_commands vandrel_sync vandrel_test_app vandrel_testsupport)
vandrel_add_test(session_clock_faketime_test SOURCES ${d}/session_clock_faketime_test.cpp LIBS vandrel_testsupport)
add_dependencies(session_clock_faketime_test session_clock_child)
target_compile_definitions(session_clock_faketime_test PRIVATE SESSION_CLOCK_CHILD="$<TARGET_FILE:session_clock_child>")
