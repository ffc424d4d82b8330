# Run by `cmake --install` (install(SCRIPT) in packaging.cmake; debian/rules too): the files whose
# text depends on where the program is installed, worked out from the prefix of this
# installation rather than of the build. Needs DOTWARD_SOURCE_DIR and DOTWARD_BINARY_DIR.
#
# Under the prefix /usr (the Debian package) the units go to /lib/systemd/system; under
# any other (make install: /usr/local) to PREFIX/lib/systemd/system, which systemd reads
# too. sysusers.d likewise.
set(prefix ${CMAKE_INSTALL_PREFIX})
if(prefix STREQUAL "/usr")
  set(unit_dir /lib/systemd/system)
else()
  set(unit_dir ${prefix}/lib/systemd/system)
endif()
set(DOTWARD_BIN_DIR ${prefix}/bin)
set(DOTWARD_LIB_DIR ${prefix}/lib/dotward)
set(DOTWARD_DATA_DIR ${prefix}/share/dotward)
set(DOTWARD_DOC_DIR ${prefix}/share/doc/dotward)
# libutempter's helper, where Debian puts it for this architecture, and elsewhere.
if(DOTWARD_LIB_ARCH)
  set(DOTWARD_UTEMPTER_DIRS "-/usr/lib/${DOTWARD_LIB_ARCH}/utempter -/usr/libexec/utempter")
else()
  set(DOTWARD_UTEMPTER_DIRS "-/usr/libexec/utempter")
endif()

# A folder of this installation's own: two installations may run side by side.
string(RANDOM LENGTH 8 run)
set(staging ${DOTWARD_BINARY_DIR}/install-service-${run})
file(MAKE_DIRECTORY ${staging}/units ${staging}/man)

# The two units share their confinement, written once.
file(READ ${DOTWARD_SOURCE_DIR}/service/confinement.conf.in confinement)
string(CONFIGURE "${confinement}" DOTWARD_CONFINEMENT @ONLY)
foreach(unit dotward dotward-headless)
  configure_file(${DOTWARD_SOURCE_DIR}/service/${unit}.service.in
                 ${staging}/units/${unit}.service @ONLY)
endforeach()
file(INSTALL ${staging}/units/dotward.service ${staging}/units/dotward-headless.service
     DESTINATION ${unit_dir} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Manual pages, compressed as Debian wants them (-n: no name or time stamp inside).
foreach(page dotward.1 dotward-console.1)
  execute_process(COMMAND gzip -9n -c ${DOTWARD_SOURCE_DIR}/man/${page}
                  OUTPUT_FILE ${staging}/man/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL ${staging}/man/${page}.gz DESTINATION ${prefix}/share/man/man1
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
execute_process(COMMAND gzip -9n -c ${DOTWARD_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${staging}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL ${staging}/changelog.gz DESTINATION ${DOTWARD_DOC_DIR}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE ${staging})
