# Screen capture through the screencopy protocol, against real headless sway.
set(d ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(WL_CAPTURE_TEST REQUIRED IMPORTED_TARGET spng wayland-server)
vandrel_add_test(wayland_capture_test SOURCES ${d}/wayland_capture_test.cpp
  LIBS vandrel_screenshot vandrel_platform vandrel_testsupport PkgConfig::WL_CAPTURE_TEST
  nlohmann_json::nlohmann_json LABELS desktop)
