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

  # The manual pages (where help2man was there to write them) and the
  # completion of the installed pgksi.
  if [[ -f "$build/man/pgksi.1.gz" ]]; then
    local command
    for command in "" $("$prefix/bin/pgksi" --help | sed -n '/^Commands:/,/^$/p' |
                        awk '/^  [a-z]/{print $1}'); do
      local page=$prefix/share/man/man1/pgksi${command:+-$command}.1.gz
      [[ -f "$page" ]] || fail "$page is missing"
      zcat "$page" | grep -q "^\.TH PGKSI${command:+-${command^^}} " || fail "$page has no title"
    done
    zcat "$prefix/share/man/man1/pgksi-run.1.gz" | grep -q -- '-\\-period' ||
      fail "pgksi-run(1) does not list --period"
  fi
  local completion
  completion=$(PATH="$prefix/bin:$PATH" bash -c '
    source "$1"
    COMP_WORDS=(pgksi ru); COMP_CWORD=1; _pgksi; echo "${COMPREPLY[*]}"
    COMP_WORDS=(pgksi run --peri); COMP_CWORD=2; _pgksi; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/pgksi") || fail "the bash completion fails"
  [[ "$completion" == $'run\n--period' ]] || fail "the bash completion offers: $completion"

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

# check_c_host_by_pkg_config PREFIX CC: the example C host built as a host
# team builds it, with nothing but pkg-config's flags (no run path or
# LD_LIBRARY_PATH of its own), runs as built.
check_c_host_by_pkg_config() {
  local prefix=$1 cc=$2 flags plugin
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs pgksi) ||
    fail "pkg-config pgksi failed"
  plugin=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=plugin pgksi)
  # shellcheck disable=SC2086 # the flags are words
  "$cc" -std=c99 -rdynamic -o "$work/c-host-pc" "$prefix/share/doc/pgksi/examples/c-host/host.c" \
        $flags -ldl || fail "the C host does not build against $prefix with pkg-config's flags"
  env -u LD_LIBRARY_PATH bash "$source/tests/install/check_c_host.sh" "$work/c-host-pc" "$plugin"
}
