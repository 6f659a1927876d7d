#!/usr/bin/env bash
# A whole payroll run against what SQLite itself takes to store its rows, in
# one go:
#
#   bench/run_bench.sh [LOANS] [BUILD_DIR]
#
# Makes a demo payroll of LOANS loans (default 1,000,000), every one of them
# in the semi-monthly payroll type, so that its first period holds them all.
# Then, REPEAT times (default 1), each on a fresh copy of that demo: runs the
# period with `pgksi run` in one process, runs it with `pgksi run --jobs
# JOBS`, posts that run (`pgksi post`) and reopens it (`pgksi reopen`),
# and times the floor (below), each under /usr/bin/time for the peak memory
# (a post's and a reopen's are flat in the number of loans: compare the
# peaks of two sizes). Prints, for each repetition, the
# time of each (the whole process, from its start to its exit: the journal
# mode given back included), loans a second and the peak RSS, and the
# ratios:
#
#   --jobs / floor  the run with workers against SQLite's one writer
#   speed-up        one process against --jobs JOBS
#
# and, with REPEAT > 1, the median of each ratio.
#
# The floor is SQLite's own shell (sqlite3) storing the rows that the run
# stored, in the run's journal mode, and committing: on a fresh copy of the
# demo, with the stored run attached,
#   PRAGMA journal_mode = WAL; BEGIN;
#   INSERT INTO RUN ... ; INSERT INTO RESULT SELECT ... ORDER BY RUN, SEQ;
#   INSERT INTO TRACE ...; (and REJECTED, WARNING, RUN_SHARD, CHANGE_LOG)
#   COMMIT; PRAGMA journal_mode = <the file's own>;
# timed as the runs are, the whole sqlite3 process. It reads nothing of the
# payroll and calculates nothing: one writer storing the rows, which a run
# with workers cannot go below, however many workers calculate.
#
# Environment: JOBS (default 8; 1 runs one process only), LEDGER (plain,
# prepared or batch; default the engine's own), REPEAT, WORK (the folder for
# the databases; default a temporary one, removed at the end), KEEP=1 to
# keep it, DEMO=FILE to take that demo payroll instead of making one (it is
# copied, never changed), PERF=1 to record a `perf` profile of the first
# --jobs run into WORK/perf.data, SQLITE3 (default sqlite3) for the shell.
# With a PostgreSQL server (PGKSI_BENCH_POSTGRES, or scripts/with-postgres.sh
# around this script) it then runs bench/pg_bench.sh, which measures the
# same on the server beside the same SQLite runs.
# Not a test: nothing in CI runs it.
set -euo pipefail

loans=${1:-1000000}
build=${2:-build-bench}
bin="$build/bin"
period="Q2025-01-1"
jobs=${JOBS:-8}
repeat=${REPEAT:-1}
sqlite3=${SQLITE3:-sqlite3}
if [[ ! -x "$bin/pgksi" ]]; then
  echo "run_bench.sh: $bin/pgksi is missing: build the target pgksi_cli in $build" >&2
  exit 2
fi
if ! command -v "$sqlite3" >/dev/null; then
  echo "run_bench.sh: no $sqlite3 (Debian's sqlite3) for the floor; SQLITE3 names another" >&2
  exit 2
fi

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
seconds_since() { echo "$(date +%s.%N) - $1" | bc -l; }
rss_of() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1"; }

# run JOBS: runs the period; sets run_s (the process, start to exit),
# calculated, rows, rss_mb.
run() {
  local n=$1 args=(run --db "$db" --period "$period" --on-query-error stop) prefix=()
  [[ "$n" != 1 ]] && args+=(--jobs "$n")
  [[ -n "${LEDGER:-}" ]] && args+=(--ledger "$LEDGER")
  [[ "${PERF:-0}" == 1 && "$n" != 1 && "$rep" == 1 ]] && prefix=(perf record -g -o "$work/perf.data" --)
  fresh
  local start; start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "${prefix[@]}" "$bin/pgksi" "${args[@]}" >"$work/summary.txt"
  run_s=$(seconds_since "$start")
  calculated=$(awk '/^  calculated/ {print $2}' "$work/summary.txt")
  rows=$(awk '/^  rows/ {print $2; exit}' "$work/summary.txt")
  rss_mb=$(rss_of "$work/time.txt")
  for f in "$db-wal" "$db-journal"; do
    [[ -e "$f" ]] && echo "run_bench.sh: $f is left after the run" >&2
  done
  return 0
}

# floor STORED: SQLite's shell stores the rows of the run in the file STORED
# into a fresh copy of the demo; sets floor_s.
floor() {
  local stored=$1 mode
  fresh
  mode=$("$sqlite3" "$db" "PRAGMA journal_mode")
  local start; start=$(date +%s.%N)
  "$sqlite3" "$db" >/dev/null <<EOF
ATTACH '$stored' AS r;
PRAGMA journal_mode = WAL;
BEGIN;
INSERT INTO RUN SELECT * FROM r.RUN;
INSERT INTO RUN_SHARD SELECT * FROM r.RUN_SHARD;
INSERT INTO RESULT SELECT * FROM r.RESULT ORDER BY RUN, SEQ;
INSERT INTO TRACE SELECT * FROM r.TRACE ORDER BY RUN, SEQ;
INSERT INTO REJECTED SELECT * FROM r.REJECTED ORDER BY rowid;
INSERT INTO WARNING SELECT * FROM r.WARNING ORDER BY rowid;
INSERT INTO CHANGE_LOG SELECT * FROM r.CHANGE_LOG ORDER BY SEQ;
COMMIT;
PRAGMA journal_mode = $mode;
EOF
  floor_s=$(seconds_since "$start")
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

stored="$work/stored.db"
ratios=() speedups=() posts=() reopens=() post_rss=() reopen_rss=()
for rep in $(seq 1 "$repeat"); do
  run 1
  one_s=$run_s one_rows=$rows
  rm -f "$stored"; cp "$db" "$stored"  # the rows for the floor
  printf 'run %d:  period %s, %d loans calculated, %d result rows\n' "$rep" "$period" "$calculated" "$rows"
  printf '        one process: %.3f s, %.0f loans/s, %.2f us a loan, peak RSS %s MB\n' \
    "$run_s" "$(echo "$calculated / $run_s" | bc -l)" "$(echo "$run_s * 1000000 / $calculated" | bc -l)" \
    "$rss_mb"
  floor "$stored"
  printf '        floor: %.3f s (SQLite'"'"'s shell storing the %d result rows and the trace, and committing)\n' \
    "$floor_s" "$one_rows"
  if [[ "$jobs" != 1 ]]; then
    run "$jobs"
    jobs_s=$run_s
    [[ "$rows" != "$one_rows" ]] && echo "run_bench.sh: --jobs $jobs stored $rows rows, one process $one_rows" >&2
    printf '        --jobs %s:     %.3f s, %.0f loans/s, %.2f us a loan, peak RSS %s MB (a process)\n' \
      "$jobs" "$run_s" "$(echo "$calculated / $run_s" | bc -l)" \
      "$(echo "$run_s * 1000000 / $calculated" | bc -l)" "$rss_mb"
    ratio=$(echo "$jobs_s / $floor_s" | bc -l)
    ratios+=("$ratio")
    printf 'ratio:  --jobs %s / floor = %.2f (target at most 1.35)\n' "$jobs" "$ratio"
    speedup=$(echo "$one_s / $jobs_s" | bc -l)
    speedups+=("$speedup")
    printf 'ratio:  one process / --jobs %s = %.2f\n' "$jobs" "$speedup"
  else
    ratio=$(echo "$one_s / $floor_s" | bc -l)
    ratios+=("$ratio")
    printf 'ratio:  run / floor = %.2f\n' "$ratio"
  fi
  # The post of the run just stored, on the same file.
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$bin/pgksi" post --db "$db" --period "$period" \
    --accept-rejected >/dev/null
  post_s=$(seconds_since "$start")
  posts+=("$post_s") post_rss+=("$(rss_of "$work/time.txt")")
  printf '        post: %.3f s, peak RSS %s MB\n' "$post_s" "$(rss_of "$work/time.txt")"
  # And its reopen, which puts back every value the post changed.
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$bin/pgksi" reopen --db "$db" --period "$period" >/dev/null
  reopen_s=$(seconds_since "$start")
  reopens+=("$reopen_s") reopen_rss+=("$(rss_of "$work/time.txt")")
  printf '        reopen: %.3f s, peak RSS %s MB\n' "$reopen_s" "$(rss_of "$work/time.txt")"
done
if (( repeat > 1 )); then
  printf 'median of %d: post %.3f s, peak RSS %s MB; reopen %.3f s, peak RSS %s MB\n' "$repeat" \
    "$(printf '%s\n' "${posts[@]}" | median)" "$(printf '%s\n' "${post_rss[@]}" | median)" \
    "$(printf '%s\n' "${reopens[@]}" | median)" "$(printf '%s\n' "${reopen_rss[@]}" | median)"
  if [[ "$jobs" != 1 ]]; then
    printf 'median of %d: --jobs %s / floor = %.2f, one process / --jobs %s = %.2f, post %.3f s\n' \
      "$repeat" "$jobs" "$(printf '%s\n' "${ratios[@]}" | median)" "$jobs" \
      "$(printf '%s\n' "${speedups[@]}" | median)" "$(printf '%s\n' "${posts[@]}" | median)"
  else
    printf 'median of %d: run / floor = %.2f, post %.3f s\n' "$repeat" \
      "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${posts[@]}" | median)"
  fi
fi

# ---- PostgreSQL (bench/pg_bench.sh) -------------------------------------
# With a server (PGKSI_BENCH_POSTGRES, or scripts/with-postgres.sh around
# this script), the same on PostgreSQL, beside runs and posts of this demo.
if [[ -n "${PGKSI_BENCH_POSTGRES:-${PGKSI_TEST_POSTGRES:-}}" ]]; then
  SQLITE_DEMO="$demo" bash "$(dirname "$0")/pg_bench.sh" "$loans" "$build"
fi
# ---- end PostgreSQL ------------------------------------------------------
