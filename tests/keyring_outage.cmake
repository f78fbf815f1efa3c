# The program against a keyring daemon that a script stops, locks and restarts.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(keyring_outage_child ${d}/keyring_outage_child.cpp)
target_link_libraries(keyring_outage_child PRIVATE vandrel_commands vandrel_sync vandrel_test_app)
vandrel_add_test(keyring_outage_test SOURCES ${d}/keyring_outage_test.cpp
  LIBS vandrel_http vandrel_db_testsupport vandrel_testsupport)
add_dependencies(keyring_outage_test keyring_outage_child)
target_compile_definitions(keyring_outage_test PRIVATE KEYRING_OUTAGE_CHILD="$<TARGET_FILE:keyring_outage_child>")
