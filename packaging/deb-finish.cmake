# Run by cpack after the package was made. cpack adds maintainer scripts that call ldconfig
# whenever a shared object lies one folder below /usr/lib; the plug-ins in /usr/lib/koraveltra
# are loaded by path, never through the linker's cache, so the package goes without them.
# Any other maintainer script is an error: the package installs files and runs nothing.
find_program(KV_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${KV_DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script preinst postinst prerm postrm config triggers)
    set(file ${tree}/DEBIAN/${script})
    if(NOT EXISTS ${file})
      continue()
    endif()
    file(STRINGS ${file} lines)
    list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|[ \t]*)$")
    if(lines)
      message(FATAL_ERROR "${package}: unexpected ${script} (${lines})")
    endif()
    file(REMOVE ${file})
  endforeach()
  execute_process(COMMAND ${KV_DPKG_DEB} --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
