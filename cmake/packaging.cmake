# Installation beyond the binary, and the Debian package (make install, make package).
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
              set(DOTWARD_BINARY_DIR [[${CMAKE_BINARY_DIR}]])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_service.cmake)
install(FILES ${CMAKE_SOURCE_DIR}/service/sysusers.conf RENAME dotward.conf
        DESTINATION lib/sysusers.d)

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dotward)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended Morse-code beacon keyer")
set(CPACK_PACKAGE_DESCRIPTION
    "DOTWARD transmits a message, the station's identifier and an optional\n"
    "long dash for as long as it runs, keying the transmitter through a serial\n"
    "port's DTR/RTS lines, a parallel port, a GPIO line, or a sidetone on the\n"
    "sound card or PC speaker.\n"
    "\n"
    "Its systemd units run it as a confined beacon, with a console to attach\n"
    "to (dotward-console) or without one. Installing enables neither.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "DOTWARD developers <dotward@dotward.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The units' and sysusers.d's paths are outside the prefix: the package is staged with
# DESTDIR, so that the installation runs with the prefix /usr it will have.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The run-time libraries: worked out from the binary where dpkg-shlibdeps can do it.
find_program(DOTWARD_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DOTWARD_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2, libsndfile1, libgpiod2, libstdc++6, libc6")
endif()
# tmux for dotward.service and dotward-console; the headless unit needs neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tmux, systemd")
# postinst makes the system user; postrm takes the working folder away on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
