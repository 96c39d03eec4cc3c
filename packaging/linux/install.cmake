# The Linux installation (`cmake --install`) and its tarball (`make package`).
# The program keeps its own folder, lib/fistwright/: it looks beside itself
# for tools/ and shaders/ and writes its files there when it may (else in the
# per-user folder), so bin/ holds only a relative link to it and the tree
# runs from wherever it is put. The icon is drawn by the program itself.
# System libraries are not bundled (the README lists the Debian packages);
# TinyCC's runtime files are, since the program links TinyCC in and needs
# them to compile with it.
set(FW_APP_DIR lib/fistwright)
set(FW_ICON ${CMAKE_BINARY_DIR}/fistwright.png)
add_custom_command(OUTPUT ${FW_ICON}
  COMMAND fistwright --write-icon ${FW_ICON}
  DEPENDS fistwright
  COMMENT "Program icon fistwright.png" VERBATIM)
add_custom_target(fw_icon ALL DEPENDS ${FW_ICON})

install(TARGETS fistwright RUNTIME DESTINATION ${FW_APP_DIR})
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${FW_APP_DIR}/fistwright \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/fistwright\" SYMBOLIC)")
install(FILES ${TCC_RUNTIME_DIR}/libtcc1.a DESTINATION ${FW_APP_DIR}/tools/tcc)
install(DIRECTORY ${TCC_RUNTIME_DIR}/include DESTINATION ${FW_APP_DIR}/tools/tcc)
find_file(TCC_COPYRIGHT copyright PATHS /usr/share/doc/libtcc-dev /usr/share/doc/tcc NO_DEFAULT_PATH REQUIRED)
install(FILES ${TCC_COPYRIGHT} DESTINATION share/doc/fistwright RENAME copyright-tinycc)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/fistwright)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/fistwright.desktop DESTINATION share/applications)
install(FILES ${FW_ICON} DESTINATION share/icons/hicolor/256x256/apps)

# The tarball: the installed tree, stripped, in one folder named after the
# version and the machine.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME fistwright-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
