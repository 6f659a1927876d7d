# Checks shared by install_test.sh and deb_test.sh: an installed tree holds
# what it should, finds its libraries by relative run paths, and works.
# Sourced; needs $source (the source folder) and $work (a scratch folder).

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The run path of an ELF file, "" for none; an RPATH entry counts as a
# failure, since it would be searched before LD_LIBRARY_PATH.
runpath_of() {
  local dyn
  dyn=$(readelf -d "$1") || fail "readelf cannot read $1"
  if grep -q '(RPATH)' <<<"$dyn"; then fail "$1 has an RPATH entry"; fi
  sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dyn"
}

# check_tree PREFIX BUILD: the files under PREFIX, their run paths (never a
# folder of the build BUILD or any absolute path), and pgksi run from there.
check_tree() {
  local prefix=$1 build=$2 file
  for file in bin/pgksi lib/libpgksi.so lib/libpgksi_host.so include/pgksi/host_abi.h \
              lib/cmake/pgksi/pgksiConfig.cmake lib/cmake/pgksi/pgksiConfigVersion.cmake \
              lib/pkgconfig/pgksi.pc share/doc/pgksi/examples/c-host/host.c; do
    [[ -f "$prefix/$file" ]] || fail "$prefix/$file is missing"
  done
  [[ "$(runpath_of "$prefix/bin/pgksi")" == '$ORIGIN/../lib' ]] ||
    fail "bin/pgksi: RUNPATH '$(runpath_of "$prefix/bin/pgksi")', expected '\$ORIGIN/../lib'"
  for file in lib/libpgksi.so lib/libpgksi_host.so; do
    [[ "$(runpath_of "$prefix/$file")" == '$ORIGIN' ]] ||
      fail "$file: RUNPATH '$(runpath_of "$prefix/$file")', expected '\$ORIGIN'"
  done
  # The plug-in needs the host library by the name a host provides it under.
  readelf -d "$prefix/lib/libpgksi.so" | grep -q 'NEEDED.*\[libpgksi_host.so\]' ||
    fail "lib/libpgksi.so does not need libpgksi_host.so"
  if grep -rqF "$build" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
    fail "the package files name the build folder $build"
  fi

  # No --version yet: --help shows that pgksi starts and finds its libraries.
  "$prefix/bin/pgksi" --help >/dev/null || fail "$prefix/bin/pgksi --help failed"
  # pgksi eval with no --plugin: pgksi finds lib/libpgksi.so from bin/.
  local out
  out=$("$prefix/bin/pgksi" eval "$source/examples/sample-loan.json") ||
    fail "$prefix/bin/pgksi eval examples/sample-loan.json failed"
  # The rows of examples/sample-loan.expected.json.
  grep -qF '{"concept": "CAP", "amount": 951}' <<<"$out" ||
    fail "pgksi eval gave no CAP row of 951: $out"
}
