# Run by cpack after the install rules filled the package's folder, before the package is made:
# what a package installed under /usr needs beyond `cmake --install --prefix /usr`.
#  - Configuration lives in /etc, not /usr/etc (the autostart entry and /etc/koraveltra).
#  - The autostart entry starts the packaged monitor.
#  - The adapter's separate debug information stays out (the programs are stripped).
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY OR NOT CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "deb-layout.cmake runs inside cpack only")
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(prefix ${root}${CPACK_PACKAGING_INSTALL_PREFIX})

if(EXISTS ${prefix}/etc)
  if(EXISTS ${root}/etc)
    message(FATAL_ERROR "both ${prefix}/etc and ${root}/etc are filled: install configuration under one of them")
  endif()
  file(RENAME ${prefix}/etc ${root}/etc)
endif()

set(entry ${root}/etc/xdg/autostart/koraveltra-monitor.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "the monitor's autostart entry was not installed (${entry})")
endif()
file(READ ${entry} text)
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=\"${CPACK_KV_MONITOR_PROGRAM}\"" text "${text}")
file(WRITE ${entry} "${text}")

file(GLOB_RECURSE debugFiles ${root}/*.debug)
if(debugFiles)
  file(REMOVE ${debugFiles})
endif()

# The dialog program and the driver host are started by the crypto component from the
# program folder, not by users.
file(REMOVE ${prefix}/bin/KoraVeltraDialog ${prefix}/bin/KoraVeltraDriverHost)
