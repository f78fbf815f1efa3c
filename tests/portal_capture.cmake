# Capture and permission through the screenshot portal, on real headless GNOME and KWin sessions.
set(d ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(PORTAL_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
vandrel_add_test(portal_capture_test SOURCES ${d}/portal_capture_test.cpp
  LIBS vandrel_screenshot vandrel_platform vandrel_testsupport PkgConfig::PORTAL_TEST_GIO LABELS desktop)
# The probe runs the real program.
add_dependencies(portal_capture_test vandrel)
