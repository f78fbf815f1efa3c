# The GLib loop helpers of the desktop backends: no bus or display needed.
vandrel_add_test(session_bus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_bus_test.cpp LIBS vandrel_platform_probe)
