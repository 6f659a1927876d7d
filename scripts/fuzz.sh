#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each one for a
# bounded time, starting from its checked-in corpus (fuzz/corpus/<target>/).
# New inputs go to a scratch folder, never into the repository; a crash or a
# broken property fails the run and leaves the input in
# <build>/fuzz-artifacts/<target>/.
#   bash scripts/fuzz.sh [TARGET...]       all three when none is named
# Environment: FUZZ_SECONDS (default 60, per target), BUILD_DIR (default
# build-fuzz), JOBS (default: all cores), FUZZ_CC and FUZZ_CXX (default clang-14 and
# clang++-14, used when the build folder is new).
set -euo pipefail
cd "$(dirname "$0")/.."

PGKSI_WITH_FUZZ=1 bash scripts/install-deps.sh
build=${BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(case_reader pgksi_call sql_literal)

# The compilers count when the build folder is first configured.
CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPGKSI_FUZZ=ON -DPGKSI_BUILD_TESTS=OFF \
        -DPGKSI_WERROR=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

# The largest input worth trying: a case file of a few kilobytes, the four
# records and what follows them, two host texts.
declare -A max_len=([case_reader]=8192 [pgksi_call]=1024 [sql_literal]=256)

# The executables carry libFuzzer, the libraries they link the shared
# sanitizer runtime; the runtime's check that it is loaded first does not
# allow for that.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
passed=0
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/$t
  artifacts=$build/fuzz-artifacts/$t
  mkdir -p "$scratch/$t" "$artifacts"
  dict=()
  [[ -f fuzz/$t.dict ]] && dict=(-dict="fuzz/$t.dict")
  log=$scratch/$t.log
  status=0
  "$build/bin/${t}_fuzz" "$scratch/$t" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
    -max_len="${max_len[$t]:-4096}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  found=$(find "$scratch/$t" -type f | wc -l)
  if [[ $status -ne 0 ]]; then
    failed=$((failed + 1))
    tail -n 60 "$log"
    echo "fuzz $t: FAILED after ${runs:-?} executions; input kept in $artifacts/"
  else
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, $(ls "$corpus" | wc -l) seed inputs," \
         "$found new inputs kept, no crash"
    passed=$((passed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
