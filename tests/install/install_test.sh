#!/usr/bin/env bash
# `cmake --install` of the build into a scratch prefix, moved elsewhere
# afterwards (the tree must not depend on where it was installed): its files
# and run paths, pgksi run from it, and the example C host built against it
# through find_package(pgksi).
#   install_test.sh SOURCE BUILD C_COMPILER
set -euo pipefail
source=$1
build=$2
cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/install/installed_tree.sh"

cmake --install "$build" --prefix "$work/staged" >/dev/null || fail "cmake --install failed"
mv "$work/staged" "$work/moved"
prefix=$work/moved
check_tree "$prefix" "$build"

# A CMake project that uses the installation: pgksi::host and PGKSI_PLUGIN.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DHOST_SOURCE="$prefix/share/doc/pgksi/examples/c-host/host.c" >/dev/null ||
  fail "find_package(pgksi) against $prefix failed"
cmake --build "$work/consumer" >/dev/null || fail "the C host does not build against $prefix"
plugin=$(cat "$work/consumer/plugin.txt")
[[ "$plugin" == "$prefix/lib/libpgksi.so" ]] || fail "PGKSI_PLUGIN is '$plugin'"
bash "$source/tests/install/check_c_host.sh" "$work/consumer/c-host" "$plugin"
check_c_host_by_pkg_config "$prefix" "$cc"
