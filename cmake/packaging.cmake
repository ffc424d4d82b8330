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
              ${CMAKE_SOURCE_DIR}/examples/heard_day.gp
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

# The beacon's serial ports at speed 0 before it starts: the helper, its udev rule and its
# unit, with the helper's path as this installation has it.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/service/dotward-quiet-ports DESTINATION ${DOTWARD_LIB_DIR})
install(CODE [[
  set(DOTWARD_QUIET ${CMAKE_INSTALL_PREFIX}/lib/dotward/dotward-quiet-ports)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(quiet_units /lib/systemd/system)
  else()
    set(quiet_units ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  endif()
  foreach(file 60-dotward-quiet-ports.rules dotward-quiet-ports.service)
    configure_file(${DOTWARD_SOURCE_DIR}/service/${file}.in ${DOTWARD_BINARY_DIR}/${file} @ONLY)
  endforeach()
  file(INSTALL ${DOTWARD_BINARY_DIR}/60-dotward-quiet-ports.rules
       DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d)
  file(INSTALL ${DOTWARD_BINARY_DIR}/dotward-quiet-ports.service DESTINATION ${quiet_units})
]])

# The Debian package is debian/'s (make package: debhelper, over these install rules).
