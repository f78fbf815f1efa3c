# Wayland protocol code, generated at build time by wayland-scanner from the XML files Debian
# ships. One line per protocol: the client header lands as <name>-client-protocol.h in
# wayland_protocol_dir, the glue code joins wayland_protocol_sources for the Wayland backend.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  set(WAYLAND_PROTOCOLS_DIR /usr/share/wayland-protocols)
endif()
set(WLR_PROTOCOLS_DIR /usr/share/cargo/registry/wayland-protocols-0.29.4/wlr-protocols/unstable)
set(wayland_protocol_dir ${CMAKE_BINARY_DIR}/wayland-protocols)
set(wayland_protocol_sources)

# vandrel_wayland_protocol(path/to/protocol.xml)
function(vandrel_wayland_protocol xml)
  if(NOT EXISTS ${xml})
    message(FATAL_ERROR "Wayland protocol ${xml} is missing")
  endif()
  get_filename_component(name ${xml} NAME_WE)
  set(header ${wayland_protocol_dir}/${name}-client-protocol.h)
  set(code ${wayland_protocol_dir}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${wayland_protocol_dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  set(wayland_protocol_sources ${wayland_protocol_sources} ${header} ${code} PARENT_SCOPE)
endfunction()

vandrel_wayland_protocol(${WLR_PROTOCOLS_DIR}/wlr-screencopy-unstable-v1.xml)
vandrel_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
