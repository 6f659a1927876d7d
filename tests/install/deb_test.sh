#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` on the build (into a scratch folder, so
# that nothing lands in the build), its control fields and contents, and the
# package unpacked into a scratch root: pgksi run from there and the example
# C host built against the unpacked header and library through pkg-config.
#   deb_test.sh SOURCE BUILD VERSION C_COMPILER
set -euo pipefail
source=$1
build=$2
version=$3
cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/install/installed_tree.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/package/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == pgksi ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), expected $version"
[[ "$(field Maintainer)" == *@example.org* ]] || fail "Maintainer: $(field Maintainer)"
for dep in libsqlite3-0 libstdc++6; do
  [[ ", $(field Depends)," == *", $dep"[\ ,]* ]] || fail "Depends: $(field Depends) lacks $dep"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for file in ./usr/bin/pgksi ./usr/lib/libpgksi.so ./usr/lib/libpgksi_host.so \
            ./usr/include/pgksi/host_abi.h ./usr/lib/cmake/pgksi/pgksiConfig.cmake \
            ./usr/lib/pkgconfig/pgksi.pc; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$work/root"
prefix=$work/root/usr
check_tree "$prefix" "$build"

# The C host built as a team would build it, with pkg-config's flags.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs pgksi) ||
  fail "pkg-config pgksi failed"
plugin=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=plugin pgksi)
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -rdynamic -o "$work/c-host" "$prefix/share/doc/pgksi/examples/c-host/host.c" \
      $flags -ldl -Wl,-rpath,"$prefix/lib" || fail "the C host does not build against $prefix"
bash "$source/tests/install/check_c_host.sh" "$work/c-host" "$plugin"
