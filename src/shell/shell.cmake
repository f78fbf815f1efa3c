# The window shell over GTK 3 + WebKitGTK 4.1.
set(d ${CMAKE_CURRENT_LIST_DIR})

# Pure pieces (embedded files, paths, links, the tray item over D-Bus) that tests use without a display.
add_library(vandrel_shell_base STATIC ${d}/embedded.cpp ${d}/paths.cpp ${d}/opener.cpp ${d}/status_notifier.cpp)
target_include_directories(vandrel_shell_base PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_shell_base PUBLIC vandrel_core PkgConfig::GTK PRIVATE PkgConfig::BROTLI vandrel_platform_process vandrel_webkit_env)

add_library(vandrel_shell STATIC ${d}/app.cpp ${d}/channel.cpp ${d}/schemes.cpp ${d}/window.cpp ${d}/tray.cpp
  ${d}/context.cpp ${d}/opener_plugin.cpp ${d}/display.cpp
  ${d}/attention.cpp ${d}/attention_x11.cpp ${d}/attention_wayland.cpp)
target_link_libraries(vandrel_shell PUBLIC vandrel_shell_base PkgConfig::GTK PkgConfig::WEBKIT)
target_link_libraries(vandrel_shell PRIVATE vandrel_wayland_protocols)
if(VANDREL_AUTOMATION)
  target_compile_definitions(vandrel_shell PUBLIC VANDREL_AUTOMATION=1)
endif()
