# Installation and the Debian package.
#
#   cmake --install BUILD --prefix P
#
#   P/bin/pgksi                          the engine; finds the libraries in ../lib
#   P/lib/libpgksi.so                    the plug-in
#   P/lib/libpgksi_host.so               the stand-in host library
#   P/include/pgksi/host_abi.h           the host interface
#   P/lib/cmake/pgksi/pgksiConfig.cmake  find_package(pgksi): pgksi::host, pgksi::host_abi
#   P/lib/pkgconfig/pgksi.pc             pkg-config pgksi
#   P/lib/libpgksi_explain.so            the diagnostic build of the plug-in (pgksi explain)
#   P/share/doc/pgksi/                   docs/host.md, the C host example, copyright and
#                                        changelog.Debian.gz
#   P/share/man/man1/pgksi*.1.gz         pgksi(1) and one page per command, from --help
#   P/share/bash-completion/completions/pgksi   bash completion
#
# Every installed binary finds what it needs through a relative run path
# ($ORIGIN, or $ORIGIN/../lib for pgksi), so the tree works wherever it is
# put. The library folder is plain lib/, never a multiarch one, because that
# relative path must hold.
#
# `cpack -G DEB` in the build folder packages the same tree under /usr (the
# CPack settings are in the top CMakeLists.txt).

include(CMakePackageConfigHelpers)

set(PGKSI_CONFIG_INCLUDEDIR include)
set(PGKSI_CONFIG_BINDIR bin)
set(pgksi_config_dir ${PGKSI_INSTALL_LIBDIR}/cmake/pgksi)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/pgksiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/pgksiConfig.cmake
  INSTALL_DESTINATION ${pgksi_config_dir}
  PATH_VARS PGKSI_CONFIG_INCLUDEDIR PGKSI_INSTALL_LIBDIR PGKSI_CONFIG_BINDIR)
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/pgksiConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/pgksiConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/pgksiConfigVersion.cmake
        DESTINATION ${pgksi_config_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/pgksi.pc.in ${PROJECT_BINARY_DIR}/pgksi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pgksi.pc DESTINATION ${PGKSI_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/host.md ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION share/doc/pgksi)

# The package's copyright and changelog, where Debian's policy puts them (the
# changelog compressed, without a time stamp, so that the file is the same
# at every build).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION share/doc/pgksi)
set(pgksi_changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${pgksi_changelog}
                   COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/cmake/changelog.Debian > ${pgksi_changelog}
                   DEPENDS ${PROJECT_SOURCE_DIR}/cmake/changelog.Debian VERBATIM)
add_custom_target(pgksi_changelog ALL DEPENDS ${pgksi_changelog})
install(FILES ${pgksi_changelog} DESTINATION share/doc/pgksi)

# Bash completion, from pgksi's own help texts at completion time.
install(FILES ${PROJECT_SOURCE_DIR}/cli/pgksi.bash-completion
        DESTINATION share/bash-completion/completions RENAME pgksi)

# The manual pages, written by help2man from the help texts of the pgksi
# just built (cmake/man_pages.sh), so that they say what --help says. Where
# help2man is missing the pages are left out, and the build says so.
find_program(PGKSI_HELP2MAN help2man)
if(PGKSI_HELP2MAN)
  set(pgksi_man_dir ${PROJECT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${pgksi_man_dir}/pgksi.1.gz
                     COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/man_pages.sh $<TARGET_FILE:pgksi_cli>
                             ${pgksi_man_dir}
                     DEPENDS pgksi_cli ${PROJECT_SOURCE_DIR}/cmake/man_pages.sh VERBATIM)
  add_custom_target(pgksi_man ALL DEPENDS ${pgksi_man_dir}/pgksi.1.gz)
  install(DIRECTORY ${pgksi_man_dir}/ DESTINATION share/man/man1 FILES_MATCHING PATTERN "*.1.gz")
else()
  message(STATUS "help2man not found: the manual pages are left out of the installation")
endif()

# `cmake --build BUILD --target dist` builds what is installed, and only
# that, and packages it (cpack -G DEB, in BUILD/dist). Installing and
# packaging do not build the whole tree first (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY
# in the top CMakeLists.txt), so packaging never builds a test.
set(pgksi_installed_targets pgksi_cli pgksi_plugin pgksi_explain_plugin pgksi_host pgksi_changelog)
if(PGKSI_HELP2MAN)
  list(APPEND pgksi_installed_targets pgksi_man)
endif()
add_custom_target(dist
                  COMMAND cpack -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
                          -B ${PROJECT_BINARY_DIR}/dist
                  WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
add_dependencies(dist ${pgksi_installed_targets})
