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
#   P/share/doc/pgksi/                   docs/host.md and the C host example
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
