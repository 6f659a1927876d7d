#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, each in its own build folder:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer: everything, the
#         plug-in and the host library included, then the whole ctest suite
#         (beside a throwaway PostgreSQL server, as scripts/test.sh runs it);
#   tsan  ThreadSanitizer: the thread test and the libraries it links, then
#         the thread test.
# Any finding fails the run (built with -fno-sanitize-recover).
#   bash scripts/test-sanitizers.sh [asan] [tsan]     both when none is named
# Environment: ASAN_BUILD_DIR (default build-asan), TSAN_BUILD_DIR (default
# build-tsan), JOBS (default: all cores), SANITIZE_CC and SANITIZE_CXX (default gcc and g++,
# used when a build folder is new).
set -euo pipefail
cd "$(dirname "$0")/.."

PGKSI_WITH_POSTGRES=1 bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
modes=("$@")
[[ ${#modes[@]} -eq 0 ]] && modes=(asan tsan)

configure() {  # build-dir sanitizers
  # -O1 with line tables: half the build time of -O2 -g on two cores, and
  # every report still names its file and line. Warnings are the main
  # build's business (scripts/test.sh, -Werror); instrumentation only adds
  # false ones. The compilers count when the build folder is first configured.
  CC=${SANITIZE_CC:-gcc} CXX=${SANITIZE_CXX:-g++} \
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DPGKSI_SANITIZE="$2" -DPGKSI_WERROR=OFF \
          >/dev/null
}

for mode in "${modes[@]}"; do
  case "$mode" in
    asan)
      build=${ASAN_BUILD_DIR:-build-asan}
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer: $build"
      configure "$build" address,undefined
      cmake --build "$build" -j "$jobs"
      # Leaks count as findings, in programs that tests start too (pgksi,
      # death-test children): the options pass to them through the environment.
      ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
      UBSAN_OPTIONS=print_stacktrace=1 \
        bash scripts/with-postgres.sh ctest --test-dir "$build" --output-on-failure -j "$jobs"
      ;;
    tsan)
      build=${TSAN_BUILD_DIR:-build-tsan}
      echo "== ThreadSanitizer: $build"
      configure "$build" thread
      cmake --build "$build" -j "$jobs" --target threads_tests
      # Without address-space randomization, so that the runtime's fixed
      # memory layout fits on kernels with many random mmap bits.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        setarch "$(uname -m)" -R "$build/bin/threads_tests"
      ;;
    *)
      echo "test-sanitizers.sh: unknown mode '$mode' (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
