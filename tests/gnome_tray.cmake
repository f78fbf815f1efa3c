# The tray icon on bare GNOME Shell, shown by the program's own Shell extension: one real
# headless shell for the suite, so it runs as one ctest entry.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(gnome_tray_test ${d}/gnome_tray_test.cpp)
target_link_libraries(gnome_tray_test PRIVATE vandrel_platform vandrel_shell_base vandrel_icon_files vandrel_testsupport
  GTest::gtest GTest::gtest_main)
target_compile_definitions(gnome_tray_test PRIVATE
  VANDREL_SHELL_EXTENSION_DIR="${CMAKE_SOURCE_DIR}/config/gnome-shell-extension")
add_test(NAME gnome_tray_test.OnBareGnome COMMAND gnome_tray_test --gtest_filter=OnBareGnome.*)
set_tests_properties(gnome_tray_test.OnBareGnome PROPERTIES TIMEOUT 600 LABELS desktop
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
