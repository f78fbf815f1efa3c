# Idle seconds and input counting in real headless Wayland sessions (the harness's compositors).
pkg_check_modules(WL_IDLE_TEST_DEPS REQUIRED IMPORTED_TARGET gio-2.0)
vandrel_add_test(wayland_idle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_idle_test.cpp
  LIBS vandrel_testsupport vandrel_activity vandrel_platform PkgConfig::WL_IDLE_TEST_DEPS LABELS desktop)
