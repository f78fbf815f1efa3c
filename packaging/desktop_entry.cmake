# Install-time step: writes the desktop entry with Exec pointing at the installed program.
# Set beforehand: VANDREL_DESKTOP_TEMPLATE, VANDREL_DESKTOP_WORK_DIR, VANDREL_BINDIR, VANDREL_DATADIR.
if(IS_ABSOLUTE "${VANDREL_BINDIR}")
  set(program "${VANDREL_BINDIR}/vandrel")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${VANDREL_BINDIR}/vandrel")
endif()

if(program MATCHES "[\r\n]")
  message(FATAL_ERROR "A desktop entry cannot name a program path with a line break: ${program}")
endif()
# A desktop entry's Exec is split on spaces and gives some characters a meaning of their own:
# such a path is quoted, with the characters the quoting reserves escaped.
if(program MATCHES "[^A-Za-z0-9/._+-]")
  string(REPLACE "\\" "\\\\" quoted "${program}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
  endforeach()
  # The entry's own string escapes double every backslash once more.
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(VANDREL_EXEC "\"${quoted}\"")
else()
  set(VANDREL_EXEC "${program}")
endif()

# One work folder per program path, so two installs with different prefixes never share a file.
string(MD5 key "${program}")
set(work "${VANDREL_DESKTOP_WORK_DIR}/${key}")
configure_file("${VANDREL_DESKTOP_TEMPLATE}" "${work}/com.vandrel.desktop.desktop" @ONLY)
if(IS_ABSOLUTE "${VANDREL_DATADIR}")
  set(apps "${VANDREL_DATADIR}/applications")
else()
  set(apps "${CMAKE_INSTALL_PREFIX}/${VANDREL_DATADIR}/applications")
endif()
file(INSTALL DESTINATION "${apps}" TYPE FILE FILES "${work}/com.vandrel.desktop.desktop")
