# The platform layer: one interface per facility (capture.hpp, facilities.hpp), a folder per
# session backend, and session.cpp, the one place that picks the backends.
set(d ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm)
pkg_check_modules(XCB_INPUT REQUIRED IMPORTED_TARGET xcb xcb-xinput)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)

# How every session names a window's application: desktop entries, process names.
add_library(vandrel_platform_app_names STATIC ${d}/app_names.cpp)
target_include_directories(vandrel_platform_app_names PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform_app_names PRIVATE PkgConfig::GIO_UNIX)

# Private session-bus connections for the backends that talk to the desktop's shell.
add_library(vandrel_platform_session_bus STATIC ${d}/session_bus.cpp)
target_include_directories(vandrel_platform_session_bus PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform_session_bus PUBLIC vandrel_core PkgConfig::GIO_UNIX PRIVATE fmt::fmt)

# X11: RandR + SHM capture, the screen-saver extension, XInput 2, EWMH.
add_library(vandrel_platform_x11 STATIC ${d}/x11/x11_capture.cpp ${d}/x11/x11_screen.cpp ${d}/x11/x11_idle.cpp
  ${d}/x11/input_devices.cpp ${d}/x11/x11_input_hook.cpp ${d}/x11/x11_foreground.cpp)
target_include_directories(vandrel_platform_x11 PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform_x11 PUBLIC vandrel_core vandrel_image PkgConfig::XCB_CAPTURE PkgConfig::XCB_INPUT
  PRIVATE PkgConfig::X11 PkgConfig::GIO_UNIX Threads::Threads vandrel_platform_app_names)
target_compile_options(vandrel_platform_x11 PRIVATE -O3)

# Wayland: the compositor's own protocols, the desktop portals and GNOME's Mutter over D-Bus.
include(${d}/wayland/protocols.cmake)
add_library(vandrel_platform_wayland STATIC ${d}/wayland/wayland_backends.cpp ${d}/wayland/screencopy.cpp
  ${d}/wayland/output_pixels.cpp ${d}/portal/screenshot_portal.cpp ${d}/wayland/wayland_foreground.cpp
  ${d}/wayland/wayland_idle.cpp ${d}/gnome/gnome_idle.cpp)
target_include_directories(vandrel_platform_wayland PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform_wayland PUBLIC vandrel_core vandrel_image
  PRIVATE vandrel_wayland_protocols PkgConfig::WAYLAND_CLIENT PkgConfig::GIO_UNIX Threads::Threads
  vandrel_platform_app_names)
set_source_files_properties(${d}/wayland/output_pixels.cpp PROPERTIES COMPILE_OPTIONS -O3)

# The window in front from the desktop's shell: a KWin script, GNOME Shell's extension.
add_library(vandrel_platform_kde STATIC ${d}/kde/kwin_foreground.cpp)
target_link_libraries(vandrel_platform_kde PUBLIC vandrel_core PRIVATE vandrel_platform_session_bus
  vandrel_platform_app_names fmt::fmt Threads::Threads)
add_library(vandrel_platform_gnome_shell STATIC ${d}/gnome/shell_foreground.cpp)
target_link_libraries(vandrel_platform_gnome_shell PUBLIC vandrel_core PRIVATE vandrel_platform_session_bus
  vandrel_platform_app_names fmt::fmt)

# The session's choice, and the facilities as callers ask for them.
add_library(vandrel_platform STATIC ${d}/session.cpp ${d}/permission.cpp ${d}/idle.cpp)
target_include_directories(vandrel_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform PUBLIC vandrel_core vandrel_image PRIVATE vandrel_platform_x11
  vandrel_platform_wayland vandrel_platform_kde vandrel_platform_gnome_shell vandrel_platform_session_bus)

# Callers link the facility they use.
foreach(facility vandrel_input_hook vandrel_foreground vandrel_idle)
  add_library(${facility} INTERFACE)
  target_link_libraries(${facility} INTERFACE vandrel_platform vandrel_platform_x11)
endforeach()
