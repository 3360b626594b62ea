# `cmake --install build --prefix P` (make install PREFIX=P): the layout is
# in cmake/install_layout.cmake. Every destination is relative to the prefix,
# so nothing lands outside it; the build tree is only read.

if(TARGET quorvel)
  install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS Quorvel LIBRARY DESTINATION ${QUORVEL_INSTALL_MODULE_DIR})
if(TARGET quorvel_frei0r_module)
  install(TARGETS quorvel_frei0r_module LIBRARY DESTINATION ${QUORVEL_INSTALL_FREI0R_DIR})
endif()
if(TARGET quorvel_mlt_module)
  install(TARGETS quorvel_mlt_module LIBRARY DESTINATION ${QUORVEL_INSTALL_MLT_MODULE_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/mlt/filter_quorvel.yml
    DESTINATION ${QUORVEL_INSTALL_MLT_DATA_DIR}/quorvel)
  install(FILES ${PROJECT_SOURCE_DIR}/mlt/kdenlive/quorvel.xml
    DESTINATION ${QUORVEL_INSTALL_KDENLIVE_EFFECTS_DIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/mlt/shotcut/quorvel
    DESTINATION ${QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR})
endif()
if(TARGET quorvel_gst_module)
  install(TARGETS quorvel_gst_module LIBRARY DESTINATION ${QUORVEL_INSTALL_GST_PLUGIN_DIR})
endif()

# The manual page carries the release number.
configure_file(${PROJECT_SOURCE_DIR}/packaging/quorvel.1.in ${PROJECT_BINARY_DIR}/packaging/quorvel.1
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvel.bash-completion
  DESTINATION ${QUORVEL_INSTALL_COMPLETION_DIR} RENAME quorvel)

# The manual (README.md, and docs/ with its pages and images), laid out as
# in the sources so the links between them hold.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# Looks to start from, read with --look.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/looks/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel/looks
  FILES_MATCHING PATTERN "*.look")
