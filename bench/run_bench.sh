#!/usr/bin/env bash
# A whole payroll run against the database's floor, in one go:
#
#   bench/run_bench.sh [LOANS] [BUILD_DIR]
#
# Makes a demo payroll of LOANS loans (default 1,000,000), every one of them
# in the semi-monthly payroll type, so that its first period holds them all.
# Then, REPEAT times (default 1), on a fresh copy of that demo for each run:
# runs the period with `pgksi run` in one process, runs it with `pgksi run
# --jobs JOBS`, and times the floor (bench/floor.cc), each under
# /usr/bin/time for the peak memory. Prints, for each repetition, the time
# of each run (the whole process, from its start to its exit: the journal
# mode given back included), loans a second, the peak RSS and the floor, and
# the ratios:
#
#   run / floor     one process against the floor
#   speed-up        one process against --jobs JOBS
#
# and, with REPEAT > 1, the median of each ratio.
#
# Environment: JOBS (default 8; 1 runs one process only), LEDGER (plain,
# prepared or batch; default the engine's own), REPEAT, WORK (the folder for
# the databases; default a temporary one, removed at the end), KEEP=1 to
# keep it, DEMO=FILE to take that demo payroll instead of making one (it is
# copied, never changed), PERF=1 to record a `perf` profile of the first
# one-process run into WORK/perf.data.
# Not a test: nothing in CI runs it.
set -euo pipefail

loans=${1:-1000000}
build=${2:-build-bench}
bin="$build/bin"
period="Q2025-01-1"
jobs=${JOBS:-8}
repeat=${REPEAT:-1}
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

demo="${DEMO:-$work/demo.db}"
if [[ -z "${DEMO:-}" ]]; then
  start=$(date +%s.%N)
  "$bin/pgksi" demo --db "$demo" --loans "$loans" --payroll-type QUI --force >/dev/null
  printf 'demo:   %d loans written in %.1f s\n' "$loans" "$(echo "$(date +%s.%N) - $start" | bc -l)"
fi

fresh() { rm -f "$db" "$db-wal" "$db-shm" "$db-journal"; cp "$demo" "$db"; }

# run JOBS: runs the period; sets run_s (the process, start to exit),
# calculated, rows, rss_mb.
run() {
  local n=$1 args=(run --db "$db" --period "$period" --on-query-error stop) prefix=()
  [[ "$n" != 1 ]] && args+=(--jobs "$n")
  [[ -n "${LEDGER:-}" ]] && args+=(--ledger "$LEDGER")
  [[ "${PERF:-0}" == 1 && "$n" == 1 && "$rep" == 1 ]] && prefix=(perf record -g -o "$work/perf.data" --)
  fresh
  local start; start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "${prefix[@]}" "$bin/pgksi" "${args[@]}" >"$work/summary.txt"
  run_s=$(echo "$(date +%s.%N) - $start" | bc -l)
  calculated=$(awk '/^  calculated/ {print $2}' "$work/summary.txt")
  rows=$(awk '/^  rows/ {print $2; exit}' "$work/summary.txt")
  rss_mb=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.txt")
  for f in "$db-wal" "$db-journal"; do
    [[ -e "$f" ]] && echo "run_bench.sh: $f is left after the run" >&2
  done
  return 0
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ratios=() speedups=()
for rep in $(seq 1 "$repeat"); do
  run 1
  one_s=$run_s one_rows=$rows
  printf 'run %d:  period %s, %d loans calculated, %d result rows\n' "$rep" "$period" "$calculated" "$rows"
  printf '        one process: %.3f s, %.0f loans/s, %.2f us a loan, peak RSS %s MB\n' \
    "$run_s" "$(echo "$calculated / $run_s" | bc -l)" "$(echo "$run_s * 1000000 / $calculated" | bc -l)" \
    "$rss_mb"
  if [[ "$jobs" != 1 ]]; then
    run "$jobs"
    jobs_s=$run_s
    [[ "$rows" != "$one_rows" ]] && echo "run_bench.sh: --jobs $jobs stored $rows rows, one process $one_rows" >&2
    printf '        --jobs %s:     %.3f s, %.0f loans/s, %.2f us a loan, peak RSS %s MB (a process)\n' \
      "$jobs" "$run_s" "$(echo "$calculated / $run_s" | bc -l)" \
      "$(echo "$run_s * 1000000 / $calculated" | bc -l)" "$rss_mb"
  fi
  fresh
  floor_line=$(/usr/bin/time -v -o "$work/time.txt" "$bin/pgksi_floor" "$db" "$period" "$one_rows")
  floor_s=$(sed -E 's/.*floor_s=([0-9.]+).*/\1/' <<<"$floor_line")
  query_s=$(sed -E 's/.*query_s=([0-9.]+).*/\1/' <<<"$floor_line")
  floor_rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.txt")
  printf '        floor: %.3f s (set-based query alone %.3f s, then with %d result rows written), peak RSS %s MB\n' \
    "$floor_s" "$query_s" "$one_rows" "$floor_rss"
  ratio=$(echo "$one_s / $floor_s" | bc -l)
  ratios+=("$ratio")
  printf 'ratio:  run / floor = %.2f\n' "$ratio"
  if [[ "$jobs" != 1 ]]; then
    speedup=$(echo "$one_s / $jobs_s" | bc -l)
    speedups+=("$speedup")
    printf 'ratio:  one process / --jobs %s = %.2f\n' "$jobs" "$speedup"
  fi
done
if (( repeat > 1 )); then
  printf 'median of %d: run / floor = %.2f' "$repeat" "$(printf '%s\n' "${ratios[@]}" | median)"
  [[ "$jobs" != 1 ]] && printf ', one process / --jobs %s = %.2f' "$jobs" "$(printf '%s\n' "${speedups[@]}" | median)"
  printf '\n'
fi

# ---- PostgreSQL (bench/pg_bench.sh) -------------------------------------
# With a server (PGKSI_BENCH_POSTGRES, or scripts/with-postgres.sh around
# this script), the same run on PostgreSQL against its floor.
if [[ -n "${PGKSI_BENCH_POSTGRES:-${PGKSI_TEST_POSTGRES:-}}" ]]; then
  bash "$(dirname "$0")/pg_bench.sh" "$loans" "$build"
fi
# ---- end PostgreSQL ------------------------------------------------------
