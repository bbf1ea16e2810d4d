# What a client installation holds, laid out by `cmake --install` (under
# DESTDIR) and packed by CPack into a Debian package (scripts/package.sh):
#
#   <UPDATER_INSTALL_FOLDER>   the client installation that the updater keeps
#                              up to date: updater.exe, Payment.dll, and
#                              Vsk2Clnt.ini as a link to the settings in
#                              <UPDATER_CONFIG_FOLDER>; the main client and its
#                              packages arrive with the first update
#   <UPDATER_CONFIG_FOLDER>    Vsk2Clnt.ini, the commented example (a conffile)
#   bin/updater.exe            a link to the installation's updater
#   share/man/man1             the manual page updater.exe(1)
#   share/applications         the menu entry that opens the settings window
#   share/doc/<package>        copyright and changelog
#
# With the prefix /usr the installation is /var/lib/clientupdater/client and
# the settings /etc/clientupdater (GNUInstallDirs' rules for other prefixes).
# The stand-ins of outside/ are never installed.
# The package's layout is Debian's: the prefix is /usr unless one is given.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(UPDATER_PACKAGE_NAME "clientupdater")
set(UPDATER_GROUP "clientupdater" CACHE STRING "Group of the users who may update the installation")
set(UPDATER_INSTALL_FOLDER "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/${UPDATER_PACKAGE_NAME}/client"
    CACHE PATH "The client installation folder the package lays out")
set(UPDATER_CONFIG_FOLDER "${CMAKE_INSTALL_FULL_SYSCONFDIR}/${UPDATER_PACKAGE_NAME}"
    CACHE PATH "Folder of the connection settings file")
set(UPDATER_PACKAGE_MAINTAINER "clientupdater developers <clientupdater@example.org>")
# Installing builds nothing: scripts/package.sh builds the installed targets
# alone, and the test build has built them with everything else.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(dist ${PROJECT_SOURCE_DIR}/dist)
set(staged ${PROJECT_BINARY_DIR}/dist)
set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${UPDATER_PACKAGE_NAME})

# The manual page and the changelog, compressed as Debian wants them.
configure_file(${dist}/updater.exe.1 ${staged}/updater.exe.1 @ONLY)
configure_file(${dist}/debian/changelog.in ${staged}/changelog @ONLY)
foreach(name updater.exe.1 changelog)
  add_custom_command(OUTPUT ${staged}/${name}.gz
                     COMMAND gzip -9n -c ${staged}/${name} > ${staged}/${name}.gz
                     DEPENDS ${staged}/${name} VERBATIM)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${staged}/updater.exe.1.gz ${staged}/changelog.gz)
add_dependencies(updater package_docs)

install(TARGETS updater RUNTIME DESTINATION ${UPDATER_INSTALL_FOLDER})
install(TARGETS payment LIBRARY DESTINATION ${UPDATER_INSTALL_FOLDER})
install(FILES ${dist}/Vsk2Clnt.ini DESTINATION ${UPDATER_CONFIG_FOLDER})
install(FILES ${staged}/updater.exe.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dist}/clientupdater.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${dist}/debian/copyright ${staged}/changelog.gz DESTINATION ${doc})
# Links across top-level folders are absolute, as Debian wants them.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
  file(CREATE_LINK \"${UPDATER_CONFIG_FOLDER}/Vsk2Clnt.ini\"
       \"\$ENV{DESTDIR}${UPDATER_INSTALL_FOLDER}/Vsk2Clnt.ini\" SYMBOLIC)
  file(CREATE_LINK \"${UPDATER_INSTALL_FOLDER}/updater.exe\"
       \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/updater.exe\" SYMBOLIC)
")

# The Debian package.
foreach(script postinst postrm conffiles)
  configure_file(${dist}/debian/${script}.in ${staged}/debian/${script} @ONLY)
endforeach()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${UPDATER_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${UPDATER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client updater of the budget accounting workstations")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "updater.exe keeps the client installation of a workstation in line with a
reference copy on the application server (over HTTP or CORBA) or on a
network share, under a transaction that commits or rolls back the whole set,
and starts the main client again. Started without the update switch it shows
a settings window. Each run leaves a JSON record for monitoring.
.
The package also holds the Payment plug-in of the main client.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# The libraries the binaries really need, found by dpkg-shlibdeps. The client
# framework that Payment.dll links comes with the main client (the first
# update brings it), so it is looked for in the build and named by no package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${staged}/debian/postinst ${staged}/debian/postrm ${staged}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
