#!/usr/bin/env bash
# A whole payroll run on PostgreSQL against PostgreSQL's floor, in one go:
#
#   bench/pg_bench.sh [LOANS] [BUILD_DIR]
#
# The server: PGKSI_BENCH_POSTGRES (a libpq URI or keyword string, for a
# role that may create databases; the password from libpq's environment or
# password file), else the throwaway one of scripts/with-postgres.sh:
#
#   bash scripts/with-postgres.sh bash bench/pg_bench.sh 1000000 build-bench
#
# Makes a database of its own there and a demo payroll of LOANS loans
# (default 1,000,000) in it, all in the semi-monthly payroll type, as
# bench/run_bench.sh does on SQLite; runs the first period with `pgksi run`
# (under /usr/bin/time for the peak memory: that of the largest of its
# processes, with JOBS the run's parent or a worker), then times the floor on the
# same database (bench/pg_floor.cc) and prints the ratio of the two. The
# database is dropped at the end (KEEP=1 keeps it).
#
# When this pgksi refuses PostgreSQL databases (built without the backend),
# it says so and measures nothing.
#
# Environment: JOBS and LEDGER as for bench/run_bench.sh, which runs this
# when a server is given; WORK (a folder for scratch files, default a
# temporary one).
set -euo pipefail

loans=${1:-1000000}
build=${2:-build-bench}
bin="$build/bin"
period="Q2025-01-1"
jobs=${JOBS:-1}
say() { echo "postgres: $*"; }

server=${PGKSI_BENCH_POSTGRES:-${PGKSI_TEST_POSTGRES:-}}
if [[ -z "$server" ]]; then
  say "skipped: no server (set PGKSI_BENCH_POSTGRES to a libpq URI, or run through" \
      "scripts/with-postgres.sh)"
  exit 0
fi
for tool in "$bin/pgksi" "$bin/pgksi_pg_floor"; do
  if [[ ! -x "$tool" ]]; then
    say "skipped: $tool is missing (build pgksi_cli and pgksi_pg_floor in $build, with" \
        "libpq: PGKSI_WITH_POSTGRES=ON)"
    exit 0
  fi
done
if ! command -v psql >/dev/null; then
  say "skipped: no psql (Debian's postgresql-client) to make the database with"
  exit 0
fi

# with_database URI NAME: the URI of database NAME on the same server.
with_database() {
  local uri=$1 name=$2 query="" rest
  if [[ "$uri" != *://* ]]; then
    echo "$uri dbname=$name"
    return
  fi
  rest=${uri#*://}
  if [[ "$rest" == *\?* ]]; then
    query="?${rest#*\?}"
    rest=${rest%%\?*}
  fi
  echo "${uri%%://*}://${rest%%/*}/$name$query"
}
# Messages name the database, never the URI: it may hold a password.
psql_on() { psql -X -q -v ON_ERROR_STOP=1 -d "$1" "${@:2}"; }

work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
name="pgksi_bench_$$_$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
db=$(with_database "$server" "$name")
cleanup() {
  if [[ "${KEEP:-0}" == 1 ]]; then
    say "kept the database $name"
  else
    psql_on "$server" -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" >/dev/null 2>&1 || true
  fi
  [[ -n "${WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
psql_on "$server" -c "CREATE DATABASE $name TEMPLATE template0 ENCODING 'UTF8'" >/dev/null

# Whether this pgksi opens PostgreSQL databases at all: a command that opens
# one says so (on the empty database it then fails for the missing schema).
if ! "$bin/pgksi" periods --db "$db" >/dev/null 2>"$work/pg_probe.err" &&
   grep -q "not built in" "$work/pg_probe.err"; then
  say "skipped: this pgksi refuses PostgreSQL ($(head -n 1 "$work/pg_probe.err"))"
  exit 0
fi

start=$(date +%s.%N)
if ! "$bin/pgksi" demo --db "$db" --loans "$loans" --payroll-type QUI --force \
     >/dev/null 2>"$work/pg_demo.err"; then
  say "pgksi demo failed on the database $name:"
  cat "$work/pg_demo.err" >&2
  exit 1
fi
printf 'postgres: demo: %d loans written by pgksi demo in %.1f s\n' "$loans" \
  "$(echo "$(date +%s.%N) - $start" | bc -l)"

run_args=(run --db "$db" --period "$period" --on-query-error stop)
[[ "$jobs" != 1 ]] && run_args+=(--jobs "$jobs")
[[ -n "${LEDGER:-}" ]] && run_args+=(--ledger "$LEDGER")
/usr/bin/time -v -o "$work/pg_time.txt" "$bin/pgksi" "${run_args[@]}" >"$work/pg_summary.txt"
run_s=$(awk '/^  elapsed/ {print $2}' "$work/pg_summary.txt")
calculated=$(awk '/^  calculated/ {print $2}' "$work/pg_summary.txt")
rows=$(awk '/^  rows/ {print $2; exit}' "$work/pg_summary.txt")
rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/pg_time.txt")
printf 'postgres: run: period %s, %d loans calculated, %d result rows, --jobs %s\n' \
  "$period" "$calculated" "$rows" "$jobs"
printf 'postgres:      %.3f s in the run, %.0f loans/s, peak RSS %.1f MB\n' "$run_s" \
  "$(echo "$calculated / $run_s" | bc -l)" "$(echo "$rss_kb / 1024" | bc -l)"

/usr/bin/time -v -o "$work/pg_floor_time.txt" "$bin/pgksi_pg_floor" "$db" "$period" "$rows" \
  >"$work/pg_floor.txt"
floor_line=$(cat "$work/pg_floor.txt")
floor_s=$(sed -E 's/.*floor_s=([0-9.]+).*/\1/' <<<"$floor_line")
query_s=$(sed -E 's/.*query_s=([0-9.]+).*/\1/' <<<"$floor_line")
floor_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/pg_floor_time.txt")
printf 'postgres: floor: %.3f s (set-based query alone %.3f s, then with %d result rows by COPY), peak RSS %.1f MB\n' \
  "$floor_s" "$query_s" "$rows" "$(echo "$floor_kb / 1024" | bc -l)"
printf 'postgres: run %.3f s, floor %.3f s, ratio %.2f, peak RSS %.1f MB\n' "$run_s" "$floor_s" \
  "$(echo "$run_s / $floor_s" | bc -l)" "$(echo "$rss_kb / 1024" | bc -l)"
