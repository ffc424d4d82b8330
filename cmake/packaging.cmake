# Installation beyond the binary, and the Debian package (make install, make package).
include(GNUInstallDirs)

set(DOTWARD_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/dotward)

install(FILES ${CMAKE_SOURCE_DIR}/man/dotward.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/examples/DOTWARD.CFG ${CMAKE_SOURCE_DIR}/examples/dotward.service
              ${CMAKE_SOURCE_DIR}/docs/wiring.md
        DESTINATION ${DOTWARD_DOC_DIR})
# The sample device map comes with the device support; install it once it is there.
install(FILES ${CMAKE_SOURCE_DIR}/examples/DOTWARD.DEV DESTINATION ${DOTWARD_DOC_DIR} OPTIONAL)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/dotward-tmux.sh DESTINATION ${DOTWARD_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dotward)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended Morse-code beacon keyer")
set(CPACK_PACKAGE_DESCRIPTION
    "DOTWARD transmits a message, the station's identifier and an optional long dash for as\n"
    "long as it runs, keying the transmitter through a serial port's DTR/RTS lines, a parallel\n"
    "port, a GPIO line, or a sidetone on the sound card or PC speaker.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "DOTWARD developers <dotward@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tmux, systemd")

include(CPack)
