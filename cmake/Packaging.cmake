# The Debian package. In the build tree, `cpack -G DEB` makes
# koraveltra_<version>-<revision>_<arch>.deb from the same install rules as `cmake --install`,
# laid out for /usr:
#   /usr/lib/koraveltra/                     the program folder (programs, plug-ins, icons,
#                                            com-classes.reg)
#   /usr/bin/KoraVeltra, KoraVeltraMonitor   links to the programs
#   /etc/xdg/autostart/koraveltra-monitor.desktop
#                                            the monitor started at every user's log-in
#   /etc/koraveltra/README                   the administrator's setting files, explained
#   /usr/share/man/man1/                     KoraVeltra.1, KoraVeltraMonitor.1
#   /usr/share/doc/koraveltra/               copyright, changelog.Debian.gz
# Nothing runs at installation: every user starts the programs as themselves.
include(GNUInstallDirs)

set(KV_PACKAGING_SOURCE_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KV_PACKAGING_BINARY_DIR ${CMAKE_BINARY_DIR}/packaging)
set(KV_PACKAGE_NAME koraveltra)
set(KV_PACKAGE_REVISION 1)
set(KV_PACKAGE_MAINTAINER "KoraVeltra maintainers <maintainers@users.noreply.c-seed-100fa299.example>"
    CACHE STRING "Maintainer field of the Debian package")
file(MAKE_DIRECTORY ${KV_PACKAGING_BINARY_DIR})

# Manual pages and the changelog go in compressed as Debian wants them: gzip -9, no name
# or time stamp in the header, so the same sources give the same bytes.
find_program(KV_GZIP gzip REQUIRED)
function(kv_gzip_for_package source output)
  execute_process(COMMAND ${KV_GZIP} -9nc ${source} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of ${source} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# Manual pages: for every installation, packaged or not.
foreach(page KoraVeltra.1 KoraVeltraMonitor.1)
  kv_gzip_for_package(${KV_PACKAGING_SOURCE_DIR}/man/${page} ${KV_PACKAGING_BINARY_DIR}/${page}.gz)
  install(FILES ${KV_PACKAGING_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Files of the Debian package only (component "debian", left out of a plain `cmake --install`).
set(KV_PACKAGE_VERSION ${PROJECT_VERSION}-${KV_PACKAGE_REVISION})
configure_file(${KV_PACKAGING_SOURCE_DIR}/changelog.Debian.in ${KV_PACKAGING_BINARY_DIR}/changelog.Debian @ONLY)
kv_gzip_for_package(${KV_PACKAGING_BINARY_DIR}/changelog.Debian ${KV_PACKAGING_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${KV_PACKAGING_SOURCE_DIR}/copyright ${KV_PACKAGING_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KV_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${KV_PACKAGING_SOURCE_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${KV_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
# Moved to /etc/koraveltra with the rest of <prefix>/etc by packaging/deb-layout.cmake.
install(FILES ${KV_PACKAGING_SOURCE_DIR}/etc/README DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/koraveltra
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KV_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "KoraVeltra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local signing service for PKI smart cards")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Programs and plug-ins stripped. Programs are 0755; the plug-ins are loaded by path and
# installed 0644 as Debian wants shared objects (CMake's CMAKE_INSTALL_SO_NO_EXE on Debian).
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Everything `cmake --install` installs, then the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PRE_BUILD_SCRIPTS ${KV_PACKAGING_SOURCE_DIR}/deb-layout.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${KV_PACKAGING_SOURCE_DIR}/deb-finish.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KV_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KoraVeltra lets web pages on this machine sign, encrypt and decrypt
with the certificates on a PKI smart card or USB token. The service
answers HTTPS requests on the loop-back addresses only, asks for the
PIN in its own window, and reaches the card through pcscd and the
card's PKCS#11 driver.
.
KoraVeltraMonitor keeps the service running for the user who is
logged in, with a tray icon on the desktop; every XDG desktop starts
it at log-in.")
# Libraries from dpkg-shlibdeps; the programs below are run, not linked: pcscd serves every
# card call, certutil puts the local authority into the browsers' databases
# (--install-cert, --doctor), xdg-user-dir finds the desktop folder for screenshots. A CJK
# font is recommended: without one the Chinese and Japanese texts of the dialogs and the
# tray are empty boxes (--doctor warns).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnss3-tools, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-user-dirs")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KV_PACKAGING_SOURCE_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Read by deb-layout.cmake.
set(CPACK_KV_MONITOR_PROGRAM /usr/bin/KoraVeltraMonitor)

include(CPack)
