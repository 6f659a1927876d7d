#!/usr/bin/env bash
# The whole portfolio projected against one period's run of the same payroll:
#
#   bench/forecast_bench.sh [LOANS] [BUILD_DIR]
#
# Makes a demo payroll of LOANS loans (default 100,000), every one of them in
# the semi-monthly payroll type, then REPEAT times (default 3), one after the
# other: `pgksi schedule --all --periods PERIODS --jobs JOBS` (default 24 and
# 8) and `pgksi run --jobs JOBS` of the first period on a fresh copy, each
# under /usr/bin/time for the peak memory. Prints each time and the ratio
#
#   forecast / run    the projection of PERIODS periods against one stored run
#
# (the target: at most 12 at 24 periods, half a stored run's cost a loan and
# period) and the median of the ratios. The target holds on 8 or more cores;
# on fewer the ratio is printed all the same.
#
# Environment: PERIODS, JOBS, REPEAT, DEMO=FILE (take that payroll instead of
# making one; it is copied, never changed). Not a test: nothing in CI runs it.
set -euo pipefail

loans=${1:-100000}
build=${2:-build-bench}
pgksi="$build/bin/pgksi"
periods=${PERIODS:-24}
jobs=${JOBS:-8}
repeat=${REPEAT:-3}
[[ -x "$pgksi" ]] || { echo "forecast_bench.sh: $pgksi is missing: build pgksi_cli in $build" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -n "${DEMO:-}" ]]; then
  cp "$DEMO" "$work/demo.db"
else
  "$pgksi" demo --db "$work/demo.db" --loans "$loans" --payroll-type QUI >/dev/null
fi

timed() {  # timed OUT-FILE CMD...: runs CMD, prints "SECONDS KB"
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out"
  cat "$work/time"
}

echo "forecast_bench: $loans loans, $periods periods, --jobs $jobs, $(nproc) cores"
ratios=()
for ((i = 1; i <= repeat; i++)); do
  read -r forecast_s forecast_kb < <(timed /dev/null "$pgksi" schedule --db "$work/demo.db" --all \
                                       --periods "$periods" --jobs "$jobs")
  cp "$work/demo.db" "$work/run.db"
  read -r run_s run_kb < <(timed /dev/null "$pgksi" run --db "$work/run.db" --period Q2025-01-1 \
                             --jobs "$jobs")
  ratio=$(awk -v f="$forecast_s" -v r="$run_s" 'BEGIN {printf "%.2f", f / r}')
  ratios+=("$ratio")
  echo "  $i: forecast ${forecast_s} s (${forecast_kb} KB), run ${run_s} s (${run_kb} KB), forecast / run $ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
echo "forecast / run (median of $repeat): $median (target at most 12 at 24 periods on 8 or more cores)"
