#!/usr/bin/env bash
# A whole payroll run against the database's floor, in one go:
#
#   bench/run_bench.sh [LOANS] [BUILD_DIR]
#
# Makes a demo payroll of LOANS loans (default 1,000,000), every one of them
# in the semi-monthly payroll type, so that its first period holds them all;
# runs that period with `pgksi run` (under /usr/bin/time for the peak memory);
# then times the floor on the same database (bench/floor.cc). Prints loans a
# second, elapsed time, peak RSS, the floor and the ratio of the two.
#
# Environment: JOBS (default 1) for `pgksi run --jobs`, LEDGER (plain,
# prepared or batch; default the engine's own), WORK (the folder for the
# database; default a temporary one, removed at the end), KEEP=1 to keep it,
# PERF=1 to record a `perf` profile of the run into WORK/perf.data.
# Not a test: nothing in CI runs it.
set -euo pipefail

loans=${1:-1000000}
build=${2:-build-bench}
bin="$build/bin"
period="Q2025-01-1"
jobs=${JOBS:-1}
for tool in "$bin/pgksi" "$bin/pgksi_floor"; do
  if [[ ! -x "$tool" ]]; then
    echo "run_bench.sh: $tool is missing: build the targets pgksi_cli and pgksi_floor in $build" >&2
    exit 2
  fi
done

work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
cleanup() { [[ "${KEEP:-0}" == 1 || -n "${WORK:-}" ]] || rm -rf "$work"; }
trap cleanup EXIT
db="$work/bench.db"

start=$(date +%s.%N)
"$bin/pgksi" demo --db "$db" --loans "$loans" --payroll-type QUI --force >/dev/null
demo_s=$(echo "$(date +%s.%N) - $start" | bc -l)

run_args=(run --db "$db" --period "$period" --on-query-error stop)
[[ "$jobs" != 1 ]] && run_args+=(--jobs "$jobs")
[[ -n "${LEDGER:-}" ]] && run_args+=(--ledger "$LEDGER")
prefix=()
[[ "${PERF:-0}" == 1 ]] && prefix=(perf record -g -o "$work/perf.data" --)

/usr/bin/time -v -o "$work/time.txt" "${prefix[@]}" "$bin/pgksi" "${run_args[@]}" \
  >"$work/summary.txt"
run_s=$(awk '/^  elapsed/ {print $2}' "$work/summary.txt")
calculated=$(awk '/^  calculated/ {print $2}' "$work/summary.txt")
rows=$(awk '/^  rows/ {print $2; exit}' "$work/summary.txt")
rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")

floor_line=$("$bin/pgksi_floor" "$db" "$period" "$rows")
floor_s=$(sed -E 's/.*floor_s=([0-9.]+).*/\1/' <<<"$floor_line")
query_s=$(sed -E 's/.*query_s=([0-9.]+).*/\1/' <<<"$floor_line")

printf 'demo:   %d loans written in %.1f s\n' "$loans" "$demo_s"
printf 'run:    period %s, %d loans calculated, %d result rows, --jobs %s\n' \
  "$period" "$calculated" "$rows" "$jobs"
printf '        %.3f s in the run (%s wall for the process), %.0f loans/s, %.2f us a loan\n' \
  "$run_s" "$wall" "$(echo "$calculated / $run_s" | bc -l)" \
  "$(echo "$run_s * 1000000 / $calculated" | bc -l)"
printf '        peak RSS %.1f MB\n' "$(echo "$rss_kb / 1024" | bc -l)"
printf 'floor:  %.3f s (set-based query alone %.3f s, then with %d result rows written)\n' \
  "$floor_s" "$query_s" "$rows"
printf 'ratio:  run / floor = %.2f\n' "$(echo "$run_s / $floor_s" | bc -l)"

# ---- PostgreSQL (bench/pg_bench.sh) -------------------------------------
# With a server (PGKSI_BENCH_POSTGRES, or scripts/with-postgres.sh around
# this script), the same run on PostgreSQL against its floor.
if [[ -n "${PGKSI_BENCH_POSTGRES:-${PGKSI_TEST_POSTGRES:-}}" ]]; then
  bash "$(dirname "$0")/pg_bench.sh" "$loans" "$build"
fi
# ---- end PostgreSQL ------------------------------------------------------
