# Manual pages: at build time help2man runs the freshly built quillmark and quillmark-relay-sim with --help
# and writes section 1 pages from what they print, compressed the way Debian wants them (gzip -9n: no name
# or time stamp inside). The version is the project's (the simulator has no --version, and the viewer's
# names the product, not the command). The programs run with no display and are found through PATH, so a
# page names the program, not the build folder; a page's date is the release date (SOURCE_DATE_EPOCH), so a
# rebuild writes the same bytes. `cmake --install` and the package put them in share/man/man1.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)
find_program(QUILLMARK_HELP2MAN help2man REQUIRED)
find_program(QUILLMARK_GZIP gzip REQUIRED)
execute_process(COMMAND date -u -d "${QUILLMARK_RELEASE_DATE} 12:00" +%s
                OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(man_dir ${PROJECT_BINARY_DIR}/generated/man)
file(MAKE_DIRECTORY ${man_dir})
set(man_pages)
# quillmark_man_page(TARGET "one-line description")
function(quillmark_man_page target description)
  set(page ${man_dir}/${target}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}" SOURCE_DATE_EPOCH=${release_epoch}
            ${QUILLMARK_HELP2MAN} --no-info --section=1 --locale=C.UTF-8 "--name=${description}"
            --version-string=${PROJECT_VERSION} "--source=${QUILLMARK_PRODUCT_NAME} ${PROJECT_VERSION}"
            --output=${page} ${target}
    COMMAND ${QUILLMARK_GZIP} -9 -n -f ${page}
    DEPENDS ${target}
    COMMENT "Writing the manual page of ${target} with help2man"
    VERBATIM)
  set(man_pages ${man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

if(TARGET quillmark)
  quillmark_man_page(quillmark "Level II market depth viewer for US stocks")
endif()
if(TARGET quillmark-relay-sim)
  quillmark_man_page(quillmark-relay-sim "simulated market-data relay and LULD feed for ${QUILLMARK_PRODUCT_NAME}")
endif()
if(man_pages)
  add_custom_target(quillmark-man-pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
