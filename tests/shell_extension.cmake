# Which form of the Shell extension a GNOME Shell loads, what its states read as, and the note
# of what was enabled: no shell needed.
vandrel_add_test(shell_extension_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_extension_test.cpp
  LIBS vandrel_platform vandrel_testsupport)
target_compile_definitions(shell_extension_test PRIVATE
  VANDREL_SHELL_EXTENSION_DIR="${CMAKE_SOURCE_DIR}/config/gnome-shell-extension")
