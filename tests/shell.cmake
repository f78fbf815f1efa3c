# The window shell and start-up. The start-up suite runs the real program.
vandrel_add_test(startup_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/startup_test.cpp LIBS vandrel_core)
add_dependencies(startup_test vandrel)
target_compile_definitions(startup_test PRIVATE VANDREL_APP_MODULE_FROM_BINDIR="${vandrel_app_module_from_bindir}")

vandrel_add_test(shell_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_test.cpp
  LIBS vandrel_shell_base vandrel_page_files vandrel_icon_files)

# The shell in-process with the real page: needs a display (the suite's, or a private Xvfb).
vandrel_add_test(shell_events_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_events_test.cpp
  LIBS vandrel_shell vandrel_page_files)

# What the executable needs, read from its ELF file: only the permission probe's libraries.
vandrel_add_test(probe_libraries_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/probe_libraries_test.cpp LIBS vandrel_core)
add_dependencies(probe_libraries_test vandrel)
