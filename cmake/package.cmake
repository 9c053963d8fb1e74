# The Debian package (scripts/package.sh): what it installs and how CPack's DEB generator
# describes it. The layout follows Debian's places: the program in /usr/sbin (a daemon,
# with its page in section 8), the example site read-only in /usr/share/ruelle/www, the
# units in /usr/lib/systemd/system, and the state (working directory, site link, store)
# in /var/lib/ruelle, which the maintainer scripts make (contrib/package/postinst) so that
# removing the package leaves the store and the site.

# Debian wants pages, changelogs and long documents compressed with gzip -9n (no name
# nor time inside, so the package is reproducible).
set(package_staging ${CMAKE_BINARY_DIR}/package-files)
set(package_compressed)
foreach(pair "doc/ruelle.8:ruelle.8.gz" "contrib/package/changelog:changelog.gz" "README.md:README.md.gz"
             "doc/operating.md:operating.md.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(OUTPUT ${package_staging}/${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${package_staging}
                     COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${package_staging}/${compressed}
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND package_compressed ${package_staging}/${compressed})
endforeach()
add_custom_target(package_files ALL DEPENDS ${package_compressed})

install(FILES ${package_staging}/ruelle.8.gz DESTINATION share/man/man8)
install(FILES ${package_staging}/changelog.gz ${package_staging}/README.md.gz ${package_staging}/operating.md.gz
              contrib/package/copyright
        DESTINATION share/doc/ruelle)
install(FILES contrib/package/lintian-overrides DESTINATION share/lintian/overrides RENAME ruelle)
install(FILES contrib/ruelle.service contrib/ruelle@.service contrib/ruelle.socket contrib/ruelle-socket.service
        DESTINATION lib/systemd/system)
install(DIRECTORY example/www/ DESTINATION share/ruelle/www)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "ruelle developers <ruelle@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small and strict HTTP/1.1 server for one web site")
# The summary is the synopsis; this is the extended description, one string.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ruelle serves the static files of one site (conditional requests, byte\n\
ranges, directory index) and runs one sign-up form that adds users to a\n\
JSON store. It comes with systemd units for a port of its own, several\n\
instances, and socket activation on port 80.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/contrib/package/postinst
                                       ${CMAKE_CURRENT_SOURCE_DIR}/contrib/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories that dpkg makes get the usual 0755, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
# Not stripped: the console's stack blocks read the program's debug information.
set(CPACK_STRIP_FILES OFF)
include(CPack)
