# The real program's tray item under the desktops' own watchers.
set(d ${CMAKE_CURRENT_LIST_DIR})
vandrel_add_test(tray_desktops_test SOURCES ${d}/tray_desktops_test.cpp LIBS vandrel_testsupport LABELS desktop)
target_compile_definitions(tray_desktops_test PRIVATE VANDREL_PROGRAM="$<TARGET_FILE:vandrel>")
add_dependencies(tray_desktops_test vandrel)
