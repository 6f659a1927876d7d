#!/usr/bin/env bash
# A whole payroll run and its post on PostgreSQL, beside the same on SQLite,
# in one go:
#
#   bench/pg_bench.sh [LOANS] [BUILD_DIR]
#
# The server: PGKSI_BENCH_POSTGRES (a libpq URI or keyword string, for a
# role that may create databases; the password from libpq's environment or
# password file), else the throwaway one of scripts/with-postgres.sh:
#
#   bash scripts/with-postgres.sh bash bench/pg_bench.sh 300000 build-bench
#
# Makes a database of its own there with a demo payroll of LOANS loans
# (default 1,000,000), all in the semi-monthly payroll type, as
# bench/run_bench.sh does on SQLite, and an SQLite file of the same demo
# (SQLITE_DEMO takes one already made). Then, REPEAT times (default 1), each
# on fresh copies (a database made from the demo as its template, a copy of
# the file), one after the other:
#
#   - `pgksi run --jobs JOBS` on the server, then on SQLite;
#   - `pgksi post` of that run on the server, then on SQLite;
#   - `pgksi run` in one process on the server;
#   - four shards at once on the server (`pgksi run --shard I/4`, each in a
#     process of its own, started together), timed until the last ends;
#
# each the whole process, start to exit. Prints each time and the ratios
#
#   PostgreSQL --jobs / SQLite --jobs      (target at most 2.5)
#   one process / four shards at once      (target at least 3)
#   PostgreSQL post / SQLite post          (target at most 3)
#
# with, for REPEAT > 1, the median of each. PG_FLOOR=1 also times
# bench/pg_floor.cc (a set-based read of the period's loans and the same
# number of result rows by COPY) on the first copy. The databases are
# dropped at the end (KEEP=1 keeps them).
#
# When this pgksi refuses PostgreSQL databases (built without the backend),
# it says so and measures nothing.
#
# Environment: JOBS (default 8), LEDGER as for bench/run_bench.sh, which runs
# this when a server is given; REPEAT; WORK (a folder for scratch files,
# default a temporary one).
set -euo pipefail

loans=${1:-1000000}
build=${2:-build-bench}
bin="$build/bin"
period="Q2025-01-1"
jobs=${JOBS:-8}
repeat=${REPEAT:-1}
say() { echo "postgres: $*"; }

server=${PGKSI_BENCH_POSTGRES:-${PGKSI_TEST_POSTGRES:-}}
if [[ -z "$server" ]]; then
  say "skipped: no server (set PGKSI_BENCH_POSTGRES to a libpq URI, or run through" \
      "scripts/with-postgres.sh)"
  exit 0
fi
if [[ ! -x "$bin/pgksi" ]]; then
  say "skipped: $bin/pgksi is missing (build pgksi_cli in $build, with libpq:" \
      "PGKSI_WITH_POSTGRES=ON)"
  exit 0
fi
if ! command -v psql >/dev/null; then
  say "skipped: no psql (Debian's postgresql-client) to make the database with"
  exit 0
fi

. "$(dirname "$0")/with_database.sh"
# Messages name the database, never the URI: it may hold a password.
psql_on() { psql -X -q -v ON_ERROR_STOP=1 -d "$1" "${@:2}"; }

work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
base="pgksi_bench_$$_$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
made=()
cleanup() {
  if [[ "${KEEP:-0}" == 1 ]]; then
    say "kept the databases ${made[*]:-}"
  else
    for name in "${made[@]:-}"; do
      [[ -n "$name" ]] && psql_on "$server" -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" \
        >/dev/null 2>&1 || true
    done
  fi
  [[ -n "${WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
# make NAME [TEMPLATE]: a new database, empty or a copy of TEMPLATE.
make_db() {
  made+=("$1")
  psql_on "$server" -c "DROP DATABASE IF EXISTS $1 WITH (FORCE)" >/dev/null 2>&1
  psql_on "$server" -c "CREATE DATABASE $1 TEMPLATE ${2:-template0} ENCODING 'UTF8'" >/dev/null
}
make_db "${base}_demo"
demo_db=$(with_database "$server" "${base}_demo")

# Whether this pgksi opens PostgreSQL databases at all: a command that opens
# one says so (on the empty database it then fails for the missing schema).
if ! "$bin/pgksi" periods --db "$demo_db" >/dev/null 2>"$work/pg_probe.err" &&
   grep -q "not built in" "$work/pg_probe.err"; then
  say "skipped: this pgksi refuses PostgreSQL ($(head -n 1 "$work/pg_probe.err"))"
  exit 0
fi

start=$(date +%s.%N)
if ! "$bin/pgksi" demo --db "$demo_db" --loans "$loans" --payroll-type QUI --force \
     >/dev/null 2>"$work/pg_demo.err"; then
  say "pgksi demo failed on the database ${base}_demo:"
  cat "$work/pg_demo.err" >&2
  exit 1
fi
printf 'postgres: demo: %d loans written by pgksi demo in %.1f s\n' "$loans" \
  "$(echo "$(date +%s.%N) - $start" | bc -l)"
sqlite_demo=${SQLITE_DEMO:-$work/demo.db}
if [[ -z "${SQLITE_DEMO:-}" ]]; then
  "$bin/pgksi" demo --db "$sqlite_demo" --loans "$loans" --payroll-type QUI --force >/dev/null
fi
sqlite_db="$work/pg_bench_sqlite.db"

seconds_since() { echo "$(date +%s.%N) - $1" | bc -l; }
# A fresh copy of the demo: on the server (its name), and the SQLite file.
fresh_pg() { make_db "$1" "${base}_demo"; with_database "$server" "$1"; }
fresh_sqlite() {
  rm -f "$sqlite_db" "$sqlite_db-wal" "$sqlite_db-shm" "$sqlite_db-journal"
  cp "$sqlite_demo" "$sqlite_db"
}
run_args=(run --period "$period" --on-query-error stop)
[[ -n "${LEDGER:-}" ]] && run_args+=(--ledger "$LEDGER")
# timed VAR CMD...: runs CMD under /usr/bin/time, its output to a file; VAR
# is the seconds, VAR_rss its peak RSS in MB.
timed() {
  local var=$1 start
  shift
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt"
  printf -v "$var" '%s' "$(seconds_since "$start")"
  printf -v "${var}_rss" '%s' "$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.txt")"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
jobs_ratios=() shard_ratios=() post_ratios=()
for rep in $(seq 1 "$repeat"); do
  db=$(fresh_pg "${base}_jobs")
  timed pg_jobs_s "$bin/pgksi" "${run_args[@]}" --db "$db" --jobs "$jobs"
  rows=$(awk '/^  rows/ {print $2; exit}' "$work/out.txt")
  fresh_sqlite
  timed sqlite_jobs_s "$bin/pgksi" "${run_args[@]}" --db "$sqlite_db" --jobs "$jobs"
  timed pg_post_s "$bin/pgksi" post --db "$db" --period "$period" --accept-rejected
  timed sqlite_post_s "$bin/pgksi" post --db "$sqlite_db" --period "$period" --accept-rejected
  if [[ "${PG_FLOOR:-0}" == 1 && "$rep" == 1 && -x "$bin/pgksi_pg_floor" ]]; then
    floor_db=$(fresh_pg "${base}_floor")
    floor_line=$("$bin/pgksi_pg_floor" "$floor_db" "$period" "$rows")
    say "floor: $(sed -E 's/.*query_s=([0-9.]+).*floor_s=([0-9.]+).*/set-based query \1 s, with the rows by COPY \2 s/' <<<"$floor_line")"
  fi
  db=$(fresh_pg "${base}_one")
  timed pg_one_s "$bin/pgksi" "${run_args[@]}" --db "$db"
  db=$(fresh_pg "${base}_shards")
  start=$(date +%s.%N)
  pids=()
  for shard in 1 2 3 4; do
    "$bin/pgksi" "${run_args[@]}" --db "$db" --shard "$shard/4" >"$work/shard$shard.txt" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  pg_shards_s=$(seconds_since "$start")

  jobs_ratio=$(echo "$pg_jobs_s / $sqlite_jobs_s" | bc -l)
  shard_ratio=$(echo "$pg_one_s / $pg_shards_s" | bc -l)
  post_ratio=$(echo "$pg_post_s / $sqlite_post_s" | bc -l)
  jobs_ratios+=("$jobs_ratio") shard_ratios+=("$shard_ratio") post_ratios+=("$post_ratio")
  printf 'postgres: run %d: %d result rows; --jobs %s %.3f s (SQLite %.3f s), one process %.3f s, four shards at once %.3f s, post %.3f s, peak RSS %s MB (SQLite %.3f s, %s MB)\n' \
    "$rep" "$rows" "$jobs" "$pg_jobs_s" "$sqlite_jobs_s" "$pg_one_s" "$pg_shards_s" "$pg_post_s" \
    "$pg_post_s_rss" "$sqlite_post_s" "$sqlite_post_s_rss"
  printf 'postgres: ratio: --jobs %s / SQLite --jobs %s = %.2f (target at most 2.5), one process / four shards = %.2f (at least 3), post / SQLite post = %.2f (at most 3)\n' \
    "$jobs" "$jobs" "$jobs_ratio" "$shard_ratio" "$post_ratio"
done
if (( repeat > 1 )); then
  printf 'postgres: median of %d: --jobs / SQLite --jobs = %.2f, one process / four shards = %.2f, post / SQLite post = %.2f\n' \
    "$repeat" "$(printf '%s\n' "${jobs_ratios[@]}" | median)" \
    "$(printf '%s\n' "${shard_ratios[@]}" | median)" "$(printf '%s\n' "${post_ratios[@]}" | median)"
fi
