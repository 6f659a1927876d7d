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
# STRICT tables need SQLite 3.37; the PostgreSQL backend needs libpq.
[[ "$(field Depends)" == *"libsqlite3-0 (>= 3.37)"* ]] ||
  fail "Depends: $(field Depends) does not ask for libsqlite3-0 (>= 3.37)"
if readelf -d "$build/bin/pgksi" | grep -q 'NEEDED.*\[libpq\.so'; then
  [[ ", $(field Depends)," == *", libpq5"[\ ,]* ]] || fail "Depends: $(field Depends) lacks libpq5"
fi
# The service: TLS and hashing from OpenSSL, HTTP from cpp-httplib.
[[ ", $(field Depends)," == *", libssl3"[\ ,]* ]] || fail "Depends: $(field Depends) lacks libssl3"
httplib=$(readelf -d "$build/bin/pgksi" | sed -n 's/.*NEEDED.*\[libcpp-httplib\.so\.\([0-9]*\.[0-9]*\).*/\1/p')
[[ -n "$httplib" ]] || fail "bin/pgksi does not need libcpp-httplib"
[[ ", $(field Depends)," == *", libcpp-httplib$httplib"[\ ,]* ]] ||
  fail "Depends: $(field Depends) lacks libcpp-httplib$httplib"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for file in ./usr/bin/pgksi ./usr/lib/libpgksi.so ./usr/lib/libpgksi_host.so \
            ./usr/include/pgksi/host_abi.h ./usr/lib/cmake/pgksi/pgksiConfig.cmake \
            ./usr/lib/pkgconfig/pgksi.pc ./usr/lib/libpgksi_explain.so \
            ./usr/share/doc/pgksi/copyright ./usr/share/doc/pgksi/changelog.Debian.gz \
            ./usr/share/bash-completion/completions/pgksi; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$work/root"
prefix=$work/root/usr
check_tree "$prefix" "$build"

gzip -t "$prefix/share/doc/pgksi/changelog.Debian.gz" || fail "changelog.Debian.gz is no gzip file"
check_c_host_by_pkg_config "$prefix" "$cc"
