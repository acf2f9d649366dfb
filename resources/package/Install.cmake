# What `cmake --install` puts where, and the Debian package that `cpack -G DEB` makes of
# the same tree (scripts/package).
set(MOROVANTA_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/morovanta)
install(TARGETS morovanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The helper and the library are only ever started or loaded by the program.
install(TARGETS morovanta_sftp_helper RUNTIME DESTINATION ${MOROVANTA_INSTALL_LIBRARYDIR})
install(TARGETS morovanta_gsshelper LIBRARY DESTINATION ${MOROVANTA_INSTALL_LIBRARYDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/morovanta.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/morovanta.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/metainfo/org.morovanta.morovanta.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright DESTINATION ${MOROVANTA_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/help DESTINATION ${MOROVANTA_INSTALL_DATADIR} FILES_MATCHING PATTERN "*.html")

# The manual page and the change log are installed compressed, without a time stamp, as
# Debian keeps them.
set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
add_custom_command(OUTPUT ${compressed}/morovanta.1.gz ${compressed}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/man/morovanta.1 > ${compressed}/morovanta.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/changelog > ${compressed}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/man/morovanta.1 ${PROJECT_SOURCE_DIR}/resources/package/changelog
  VERBATIM)
add_custom_target(morovanta_compressed_docs ALL DEPENDS ${compressed}/morovanta.1.gz ${compressed}/changelog.gz)
install(FILES ${compressed}/morovanta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${compressed}/changelog.gz DESTINATION ${MOROVANTA_DOCDIR})

set(CPACK_PACKAGE_NAME morovanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morovanta maintainers")
set(CPACK_PACKAGE_CONTACT "Morovanta maintainers <maintainers@morovanta.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-transfer client for FTP, FTP over TLS and SFTP")
set(CPACK_PACKAGE_DESCRIPTION
  "Morovanta moves files and folders between the local machine and remote\n"
  "servers over FTP, FTP over TLS (implicit and explicit) and SFTP, with a\n"
  "transfer queue, resumed transfers, MODE Z, speed limits, proxies, Kerberos\n"
  "logon and a site manager. It opens ftp://, ftps:// and sftp:// links.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.morovanta.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program, the helper and the library link come from dpkg-shlibdeps;
# Qt's image plugin for the SVG icons is loaded at run time, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# Documents (and files to view or edit without a program chosen) open through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adwaita-icon-theme, xdg-utils")
include(CPack)
