# The Debian package: `cpack -G DEB` in a build directory (the release one for shipping) writes
# quillmark_<version>_<arch>.deb holding what the install rules place (data/install.cmake and the simulator's),
# plus the copyright file and changelog Debian keeps in share/doc/quillmark/; the manual pages come from
# data/manpages.cmake. Library dependencies come from dpkg-shlibdeps (dpkg-dev); the programs are stripped.
if(NOT TARGET quillmark OR NOT TARGET quillmark-relay-sim)
  return()
endif()
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)

# The package is this project's, not the relay vendor's: the Maintainer field names the Quillmark project. The
# project has no mail address of its own yet, so the default is in the reserved .invalid domain; whoever ships
# the package sets a real one (-DQUILLMARK_PACKAGE_MAINTAINER="Name <address>"). A build tree that still caches
# the earlier default, which named the relay's vendor, takes the new one.
if(QUILLMARK_PACKAGE_MAINTAINER STREQUAL "Corvane <quillmark@corvane.com>")
  unset(QUILLMARK_PACKAGE_MAINTAINER CACHE)
endif()
set(QUILLMARK_PACKAGE_MAINTAINER "${QUILLMARK_PRODUCT_NAME} project <maintainers@quillmark.invalid>" CACHE STRING
    "The Maintainer field of the Debian package and its changelog entry")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILLMARK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QUILLMARK_PRODUCT_NAME} project")
set(CPACK_PACKAGE_CONTACT ${QUILLMARK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer for US stocks")
# The extended description: one paragraph, lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "${QUILLMARK_PRODUCT_NAME} shows the Level II market depth of one US stock at a time: a price\n\
ladder with a row per venue, the top of the book, order-flow statistics, a\n\
time-and-sales tape and the Limit Up-Limit Down band, fed by a market-data\n\
relay over WebSocket. quillmark-relay-sim, a simulated relay, comes with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# share/doc/quillmark: the copyright file, and the changelog compressed the way Debian wants it
# (gzip -9, no name or time stamp inside).
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${QUILLMARK_PACKAGE_NAME})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc_dir})
execute_process(COMMAND date -u -R -d "${QUILLMARK_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE QUILLMARK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(changelog ${PROJECT_BINARY_DIR}/generated/data/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${changelog} @ONLY)
execute_process(COMMAND gzip -9 -n -c ${changelog} OUTPUT_FILE ${changelog}.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${changelog}.gz DESTINATION ${doc_dir})

include(CPack)
