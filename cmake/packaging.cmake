# Installation beyond the binary (make install, and the Debian package through debian/rules).
include(GNUInstallDirs)

set(DOTWARD_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/dotward)
set(DOTWARD_LIB_DIR lib/dotward)

# The console: dotward.service's session script, and the command that attaches to it.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/service/dotward-console DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/service/dotward-session DESTINATION ${DOTWARD_LIB_DIR})
# The sample configuration that a service's first start puts in its working folder.
install(FILES ${CMAKE_SOURCE_DIR}/examples/DOTWARD.CFG DESTINATION ${CMAKE_INSTALL_DATADIR}/dotward)
install(FILES ${CMAKE_SOURCE_DIR}/examples/DOTWARD.CFG ${CMAKE_SOURCE_DIR}/examples/DOTWARD.DEV
              ${CMAKE_SOURCE_DIR}/docs/wiring.md ${CMAKE_SOURCE_DIR}/service/device.conf
              ${CMAKE_SOURCE_DIR}/service/raw-ports.conf ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${DOTWARD_DOC_DIR})
# The units, manual pages and changelog (cmake/install_service.cmake) and the system user.
install(CODE "set(DOTWARD_SOURCE_DIR [[${CMAKE_SOURCE_DIR}]])
              set(DOTWARD_BINARY_DIR [[${CMAKE_BINARY_DIR}]])
              set(DOTWARD_LIB_ARCH [[${CMAKE_LIBRARY_ARCHITECTURE}]])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_service.cmake)
install(FILES ${CMAKE_SOURCE_DIR}/service/sysusers.conf RENAME dotward.conf
        DESTINATION lib/sysusers.d)
# The working folder, made at installation and at boot (systemd-tmpfiles).
install(FILES ${CMAKE_SOURCE_DIR}/service/tmpfiles.conf RENAME dotward.conf
        DESTINATION lib/tmpfiles.d)

# The Debian package is debian/'s (make package: debhelper, over these install rules).
