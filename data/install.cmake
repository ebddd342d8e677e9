# Desktop integration: `cmake --install` puts the viewer, the simulator, a desktop entry, its AppStream
# description, an icon and the programs' manual pages where Linux desktops look for them (bin/,
# share/applications/, share/metainfo/, share/icons/hicolor/, share/man/man1/). The desktop entry and the
# AppStream file are named after the app id.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)
if(TARGET quillmark)
  install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMARK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${QUILLMARK_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/generated/data/${QUILLMARK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/data/${QUILLMARK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/quillmark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The programs' manual pages, written from their --help at build time (data/manpages.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
