set(d ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(XCB_INPUT REQUIRED IMPORTED_TARGET xcb xcb-xinput)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)

# The input hook: XInput 2 raw events on a connection and thread of its own.
add_library(vandrel_input_hook STATIC ${d}/input_devices.cpp ${d}/x11_input_hook.cpp)
target_link_libraries(vandrel_input_hook PUBLIC vandrel_core PRIVATE PkgConfig::XCB_INPUT Threads::Threads)

# The foreground sampler: the active window's class and title, desktop entries through GIO.
add_library(vandrel_foreground STATIC ${d}/x11_foreground.cpp)
target_link_libraries(vandrel_foreground PUBLIC vandrel_core PkgConfig::XCB_INPUT PRIVATE PkgConfig::GIO_UNIX)
