# Headless Wayland desktops for tests: the session script, the solid-colour window it shows,
# and the harness's own suite.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(vandrel-test-window ${d}/support/wayland/test_window.c)
target_link_libraries(vandrel-test-window PRIVATE PkgConfig::GTK)
add_dependencies(vandrel_testsupport vandrel-test-window)
target_compile_definitions(vandrel_testsupport PRIVATE
  VANDREL_WAYLAND_SESSION_SCRIPT="${d}/support/wayland/session.sh"
  VANDREL_TEST_WINDOW="$<TARGET_FILE:vandrel-test-window>")
pkg_check_modules(WL_HARNESS_DEPS REQUIRED IMPORTED_TARGET gio-2.0 spng)
target_link_libraries(vandrel_testsupport PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
vandrel_add_test(wayland_harness_test SOURCES ${d}/wayland_harness_test.cpp LIBS vandrel_testsupport PkgConfig::WL_HARNESS_DEPS nlohmann_json::nlohmann_json LABELS desktop)
# The same desktops for the end-to-end flows, which are not C++.
add_executable(vandrel-wayland-desk ${d}/support/wayland/desk.cpp)
target_link_libraries(vandrel-wayland-desk PRIVATE vandrel_testsupport nlohmann_json::nlohmann_json)
