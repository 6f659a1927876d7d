#!/usr/bin/env bash
# The service's schedules against `pgksi schedule --json` as a process per
# request, at the same concurrency on the same loans:
#
#   bench/serve_bench.sh [LOANS] [BUILD_DIR]
#
# Makes a demo payroll of LOANS loans (default 20,000), adds a viewer's
# token, starts `pgksi serve --threads CLIENTS` on a free loopback port and,
# with bench/serve_load.cc, keeps CLIENTS clients (default 16) asking
#
#   GET /api/v1/loans/{loan}/schedule?periods=24
#
# for DURATION seconds (default 10), each on its own kept-alive connection, over
# ASKED loans (default 500) in turn; then the same clients start
# `pgksi schedule --db DB --loan {loan} --periods 24 --json` as a process
# per request on the same loans for as long. Prints each side's requests per
# second and latency (p50, p99), and
#
#   service / processes    the ratio of the requests per second
#
# (the target: at least 20 on 8 or more cores; on fewer the ratio is printed
# all the same). Any error fails the benchmark.
#
# Environment: CLIENTS, DURATION, ASKED, DEMO=FILE (take that payroll instead
# of making one; it is copied, never changed). Not a test: nothing in CI
# runs it.
set -euo pipefail

loans=${1:-20000}
build=${2:-build-bench}
pgksi="$build/bin/pgksi"
load="$build/bin/serve_load"
clients=${CLIENTS:-16}
seconds=${DURATION:-10}
asked=${ASKED:-500}
for tool in "$pgksi" "$load"; do
  [[ -x "$tool" ]] || { echo "serve_bench.sh: $tool is missing: build pgksi_cli and serve_load in $build" >&2; exit 2; }
done
work=$(mktemp -d)
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

db="$work/demo.db"
if [[ -n "${DEMO:-}" ]]; then
  cp "$DEMO" "$db"
else
  "$pgksi" demo --db "$db" --loans "$loans" -q
fi
token=$("$pgksi" token add --db "$db" bench --role viewer | tail -n 1)
sqlite3 "$db" "SELECT N_PRESTAMO FROM MSP ORDER BY random() LIMIT $asked" >"$work/loans.txt"

"$pgksi" serve --db "$db" --listen 127.0.0.1:0 --threads "$clients" >"$work/out.txt" 2>/dev/null &
server=$!
for _ in $(seq 1 300); do
  grep -q '^listening on ' "$work/out.txt" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out.txt")
[[ -n "$port" ]] || { echo "serve_bench.sh: the service did not start" >&2; exit 1; }

echo "cores: $(nproc), clients: $clients, $seconds s each, $(wc -l <"$work/loans.txt") loans asked of $loans"
service=$("$load" http "$port" "$token" '/api/v1/loans/{loan}/schedule?periods=24' \
  "$work/loans.txt" "$clients" "$seconds")
echo "service:   $service"
kill "$server"; wait "$server" 2>/dev/null || true; server=""
processes=$("$load" spawn "$(readlink -f "$pgksi")" "$work/loans.txt" "$clients" "$seconds" -- \
  schedule --db "$db" --loan '{loan}' --periods 24 --json)
echo "processes: $processes"

rps() { sed -n 's/.* rps=\([0-9.]*\).*/\1/p' <<<"$1"; }
ratio=$(awk -v a="$(rps "$service")" -v b="$(rps "$processes")" 'BEGIN { printf "%.1f", a / b }')
echo "service / processes: $ratio (target: at least 20 on 8 or more cores)"
if (( $(nproc) >= 8 )); then
  awk -v r="$ratio" 'BEGIN { exit !(r >= 20) }' || { echo "serve_bench.sh: below the target" >&2; exit 1; }
fi
