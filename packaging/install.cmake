# What `cmake --install` puts on a system (the program and the application module it loads,
# its desktop entry, icons, AppStream metadata and GNOME Shell extension; nothing else), and
# the Debian package CPack makes from exactly those files.
include(GNUInstallDirs)
set(vandrel_app_id com.vandrel.desktop)
set(vandrel_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(vandrel_config_dir ${CMAKE_SOURCE_DIR}/config)

install(TARGETS vandrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for the module at this path relative to its own folder (the top-level CMakeLists.txt).
install(TARGETS vandrel_lib_app LIBRARY DESTINATION ${vandrel_app_module_dir})

# The hicolor theme sizes, scaled from the one project icon at build time.
add_executable(vandrel_scale_icon ${vandrel_packaging_dir}/scale_icon.cpp)
target_link_libraries(vandrel_scale_icon PRIVATE PkgConfig::GTK)
set(vandrel_icon_sizes 16 22 24 32 48 64 128 256 512)
set(vandrel_icon_outputs)
foreach(size ${vandrel_icon_sizes})
  set(dir ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}/apps)
  set(out ${dir}/${vandrel_app_id}.png)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND vandrel_scale_icon ${vandrel_config_dir}/icons/icon.png ${out} ${size}
    DEPENDS vandrel_scale_icon ${vandrel_config_dir}/icons/icon.png
    COMMENT "Scaling the icon to ${size}x${size}")
  list(APPEND vandrel_icon_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vandrel_hicolor_icons ALL DEPENDS ${vandrel_icon_outputs})

configure_file(${vandrel_config_dir}/${vandrel_app_id}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${vandrel_app_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${vandrel_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The desktop entry's Exec names the installed program, whose prefix is known only at install
# time (`cmake --install --prefix`, CPack's own prefix), so the entry is written then.
install(CODE "
  set(VANDREL_DESKTOP_TEMPLATE \"${vandrel_config_dir}/${vandrel_app_id}.desktop.in\")
  set(VANDREL_DESKTOP_WORK_DIR \"${CMAKE_BINARY_DIR}/packaging/desktop\")
  set(VANDREL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VANDREL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
install(SCRIPT ${vandrel_packaging_dir}/desktop_entry.cmake)

# The GNOME Shell extension that tells the program which window has the focus, in both forms:
# each shell loads the one made for its version and ignores the other.
foreach(uuid foreground@desktop.vandrel.com foreground-gnome45@desktop.vandrel.com)
  install(FILES ${vandrel_config_dir}/gnome-shell-extension/${uuid}/metadata.json
    ${vandrel_config_dir}/gnome-shell-extension/${uuid}/extension.js
    DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions/${uuid})
endforeach()

# Debian package: build/vandrel_<version>_amd64.deb with Depends found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vandrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Work-time tracking desktop client")
# CPack puts the summary on the Description line and this text, indented, below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pairs the desktop with a browser sign-in, runs work sessions on projects and
tasks, sends heartbeats, captures and uploads screenshots and keeps working offline.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vandrel developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Started as child processes or reached over D-Bus, so no shared library names them.
# Wayland desktops other than wlroots ones capture through the screenshot portal.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libnotify-bin, gnome-keyring, xdg-desktop-portal,
  xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-wlr")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
