# The tray item over D-Bus, against bus daemons and watchers the suite starts itself.
vandrel_add_test(tray_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tray_test.cpp
  LIBS vandrel_shell_base vandrel_icon_files)
