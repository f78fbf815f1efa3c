# Foreground samples on headless sway, GNOME Shell and KWin. Each suite shares one session
# across its tests, in order, so each runs as one ctest entry of its own.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(wayland_foreground_test ${d}/wayland_foreground_test.cpp)
target_link_libraries(wayland_foreground_test PRIVATE vandrel_platform vandrel_testsupport GTest::gtest GTest::gtest_main)
target_compile_definitions(wayland_foreground_test PRIVATE
  VANDREL_SHELL_EXTENSION_DIR="${CMAKE_SOURCE_DIR}/config/gnome-shell-extension")
foreach(suite OnSway OnGnomeShell OnFreshGnomeShell OnKWin)
  add_test(NAME wayland_foreground_test.${suite} COMMAND wayland_foreground_test --gtest_filter=${suite}.*)
  set_tests_properties(wayland_foreground_test.${suite} PROPERTIES TIMEOUT 300 LABELS desktop
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
