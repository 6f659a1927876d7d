#!/usr/bin/env bash
# pgksi on several machines: a database host and runner hosts, each a
# network namespace of its own, joined by a bridge; PostgreSQL on the
# database host's address with password authentication; links cut, slowed
# and failed over under running shards.
#
#   sudo bash scripts/net-test.sh [BUILD_DIR]        (default: build)
#
# The hosts (all in 10.231.0.0/24, an address range that exists only in the
# namespaces this script makes; the machine's own network is not touched):
#   sw    the switch: bridge br0 (and br1, the slow link's, with its taps)
#   db1   10.231.0.10  PostgreSQL, the primary
#   db2   10.231.0.11  PostgreSQL, a synchronous streaming standby of db1
#   r1 r2 r3  10.231.0.21-23  runners
#   r4    10.231.0.24  a runner whose link is slowed (50 ms +- 20 ms each way)
# Runners connect by "host=10.231.0.10,10.231.0.11 target_session_attrs=
# read-write", the password in a password file (PGPASSFILE).
#
# The checks, each bounded in count and time:
#   1. shards from three runners (--jobs 2 each) started together make one
#      run whose rows equal a whole run of the same payroll on SQLite;
#   2. a runner cut off mid-shard (nftables in its namespace) ends within
#      30 s naming the server, and never claims "nothing was stored" for a
#      shard that was stored; its session and lock are gone within 60 s; the
#      shard run again after the link heals completes the period exactly;
#   3. a run of the slow link's payroll over the slow link, against its time
#      over a fast one: the target is at most twice, which the engine does
#      not reach yet (some 80 round trips and 75 MB moved), so a ratio above it is
#      printed as "NOT MET", not failed; a command that fails or does not end
#      fails the check; the times, ratios and round trips (PGKSI_ROUND_TRIPS)
#      of post and reopen are printed, not judged;
#   4. the primary stopped mid-shard and the standby promoted: the shard in
#      flight ends with its outcome, run again it completes on the new
#      primary, and the period equals the SQLite run;
#   5. the database host restarted mid-post: the post's outcome is told
#      truly, run again it completes or is refused as done, and the balances
#      equal those of the same post on SQLite.
# It ends with "N passed, N failed" and exits 1 when any check failed.
#
# Needs root (namespaces, nftables, tap devices), ip, nft, vde_switch and
# wirefilter, PostgreSQL's server programs; missing Debian packages
# (iproute2, nftables, vde2, postgresql) are installed with apt-get. Without
# /dev/net/tun, check 3 is skipped and says so. Everything it made (the
# namespaces and every process in them, the server's folders) is removed on
# exit, on failure and on INT, TERM and HUP.
#
# Environment: PGKSI_NET_LOANS (the payroll's loans, default 100000),
# PGKSI_NET_SLOW_LOANS (the slow link's payroll, default 100000),
# PGKSI_NET_SLOW_CAP (seconds a command over the slow link may take before
# it is stopped and reported as slower than that, default 40),
# PGKSI_PG_BINDIR (default the newest /usr/lib/postgresql/*/bin).
set -uo pipefail

build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "net-test.sh: no build folder ${1:-build}" >&2; exit 2; }
pgksi=$build/bin/pgksi
loans=${PGKSI_NET_LOANS:-100000}
slow_loans=${PGKSI_NET_SLOW_LOANS:-100000}
slow_cap=${PGKSI_NET_SLOW_CAP:-40}
started_at=$(date +%s)

say() { echo "net-test.sh: $*"; }
die() { say "$*" >&2; echo "0 passed, 1 failed"; exit 1; }

# ---- What it needs -----------------------------------------------------------

[[ $(id -u) -eq 0 ]] || die "needs root (network namespaces, nftables, tap devices)"
[[ -x $pgksi ]] || die "no $pgksi: build first (cmake --build ${1:-build})"

missing=()
command -v ip >/dev/null || missing+=(iproute2)
command -v nft >/dev/null || missing+=(nftables)
command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || missing+=(vde2)
ls -d /usr/lib/postgresql/*/bin >/dev/null 2>&1 || missing+=(postgresql)
if [[ ${#missing[@]} -gt 0 ]]; then
  say "installing ${missing[*]} (apt-get)"
  if ! { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
         { apt-get update -qq >/dev/null 2>&1 &&
           DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; }; }; then
    die "missing ${missing[*]}, and apt-get could not install them"
  fi
fi
bindir=${PGKSI_PG_BINDIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
for tool in ip nft vde_switch wirefilter runuser "$bindir/initdb" "$bindir/pg_ctl" \
            "$bindir/pg_basebackup" "$bindir/psql"; do
  command -v "$tool" >/dev/null || die "missing $tool"
done
have_tun=1
[[ -c /dev/net/tun ]] || have_tun=0
id -u postgres >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin postgres ||
  die "no user postgres to run the servers as, and none could be made"

# ---- The hosts, and their removal ---------------------------------------------

net=10.231.0
tag=pgn$$
tmp=$(mktemp -d /tmp/pgksi-net.XXXXXX) || die "mktemp failed"
chmod 755 "$tmp"
hosts=(sw db1 db2 r1 r2 r3 r4)
declare -A addr=([db1]=$net.10 [db2]=$net.11 [r1]=$net.21 [r2]=$net.22 [r3]=$net.23 [r4]=$net.24)
ns() { echo "$tag-$1"; }
in_host() { local h=$1; shift; ip netns exec "$(ns "$h")" "$@"; }

# The checks run in a process group of their own (main, below), which the
# script waits for: a signal reaches the script's trap at once, whatever
# command the checks are in, and the trap ends the group.
main_pid=""
cleanup() {
  trap - EXIT INT TERM HUP
  [[ -n $main_pid ]] && kill -KILL -- "-$main_pid" 2>/dev/null
  # Every process in the namespaces made here (servers, runners, the slow
  # link's switch and filter), then the namespaces and their devices.
  for h in "${hosts[@]}"; do
    ip netns pids "$(ns "$h")" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
  done
  sleep 0.2
  for h in "${hosts[@]}"; do ip netns del "$(ns "$h")" 2>/dev/null; done
  rm -rf "$tmp"
}
on_signal() {
  say "interrupted by SIG$1: removing the hosts" >&2
  cleanup
  echo "0 passed, 1 failed"
  exit 130
}
trap cleanup EXIT
for sig in INT TERM HUP; do trap "on_signal $sig" "$sig"; done

main() {

for h in "${hosts[@]}"; do
  ip netns add "$(ns "$h")" || die "ip netns add $(ns "$h") failed"
  in_host "$h" ip link set lo up
done
in_host sw ip link add br0 type bridge
in_host sw ip link set br0 up
# link HOST BRIDGE: a veth pair, eth0 in HOST, its peer on BRIDGE in sw.
link() {
  local h=$1 bridge=$2
  ip -n "$(ns sw)" link add "to-$h" type veth peer name eth0 netns "$(ns "$h")" &&
    ip -n "$(ns sw)" link set "to-$h" master "$bridge" up &&
    ip -n "$(ns "$h")" addr add "${addr[$h]}/24" dev eth0 &&
    ip -n "$(ns "$h")" link set eth0 up
}
for h in db1 db2 r1 r2 r3; do link "$h" br0 || die "cannot link $h"; done

# r4's link goes through a vde switch and wirefilter: r4 -- br1 -- tap a
# -- vde_switch -- wirefilter (delay) -- tap b -- br0.
slow_ready=0
if [[ $have_tun == 1 ]]; then
  in_host sw ip link add br1 type bridge && in_host sw ip link set br1 up &&
    link r4 br1 &&
    in_host sw ip tuntap add dev tap-a mode tap && in_host sw ip tuntap add dev tap-b mode tap &&
    in_host sw ip link set tap-a master br1 up && in_host sw ip link set tap-b master br0 up &&
    in_host sw vde_switch --daemon --hub --tap tap-a --sock "$tmp/vde" \
      --pidfile "$tmp/vde.pid" >"$tmp/vde.log" 2>&1 &&
    sleep 0.5 &&
    # wirefilter reads commands from its standard input and ends at its
    # end: it is fed by a sleep that never ends.
    in_host sw setsid -f sh -c "sleep infinity | wirefilter -v '$tmp/vde:tap://tap-b' -d 50+20 \
      >'$tmp/wirefilter.log' 2>&1" &&
    slow_ready=1
  [[ $slow_ready == 1 ]] || say "the slow link could not be made (see $tmp/vde.log)"
fi

# ---- The servers ------------------------------------------------------------

as_pg() { runuser -u postgres -- "$@"; }
random_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }
role=pgksi
password=$(random_hex 24)
repl_password=$(random_hex 24)
mkdir -p "$tmp/pg" && chown postgres "$tmp/pg" && chmod 700 "$tmp/pg"
# The runners' password file (root's) and the standby's (the server's).
( umask 077; echo "*:5432:*:$role:$password" >"$tmp/pgpass" )
( umask 077; echo "*:5432:*:replicator:$repl_password" >"$tmp/pg/replpass" )
chown postgres "$tmp/pg/replpass"
export PGPASSFILE=$tmp/pgpass

# pg_ctl_on HOST ARGS: pg_ctl on HOST's server, in HOST's namespace.
pg_ctl_on() {
  local h=$1; shift
  in_host "$h" runuser -u postgres -- "$bindir/pg_ctl" -D "$tmp/pg/$h" -l "$tmp/pg/$h.log" "$@" \
    >>"$tmp/pg/pg_ctl.log" 2>&1
}
# sql HOST DATABASE SQL: the first column of SQL's rows, as the admin, on
# HOST's server (through its socket, from HOST).
sql() {
  in_host "$1" runuser -u postgres -- "$bindir/psql" -X -qAt -h "$tmp/pg/sock-$1" -p 5432 \
    -U pgksi_admin -d "$2" -c "$3" 2>>"$tmp/pg/psql.log"
}

( umask 077; random_hex 24 >"$tmp/pg/admin.pw" ); chown postgres "$tmp/pg/admin.pw"
as_pg "$bindir/initdb" -D "$tmp/pg/db1" -U pgksi_admin --pwfile="$tmp/pg/admin.pw" -E UTF8 \
  --locale=C --auth-local=peer --auth-host=scram-sha-256 --no-sync >"$tmp/pg/initdb.log" 2>&1 ||
  die "initdb failed: $(tail -n 3 "$tmp/pg/initdb.log")"
as_pg mkdir -p "$tmp/pg/sock-db1" "$tmp/pg/sock-db2"
echo "admin postgres pgksi_admin" >"$tmp/pg/db1/pg_ident.conf"
cat >"$tmp/pg/db1/pg_hba.conf" <<EOF
local all         pgksi_admin peer map=admin
host  all         $role       $net.0/24 scram-sha-256
host  replication replicator  $net.0/24 scram-sha-256
EOF
# Each server's address and socket are in conf.d/host.conf, which the
# standby's copy of the folder gets anew. Commits wait for the standby.
cat >>"$tmp/pg/db1/postgresql.conf" <<EOF
port = 5432
fsync = off
full_page_writes = off
shared_buffers = 64MB
max_connections = 100
wal_level = replica
max_wal_senders = 4
log_min_messages = warning
include_if_exists = 'host.conf'
EOF
host_conf() {
  printf "listen_addresses = '%s'\nunix_socket_directories = '%s'\n" "${addr[$1]}" \
    "$tmp/pg/sock-$1" >"$tmp/pg/$1/host.conf"
}
host_conf db1
chown -R postgres "$tmp/pg"
pg_ctl_on db1 -w -t 60 start || die "the server of db1 did not start: $(tail -n 3 "$tmp/pg/db1.log")"
# The passwords go in on standard input, so that no command line holds them.
for statement in "CREATE ROLE $role LOGIN CREATEDB PASSWORD '$password'" \
                 "CREATE ROLE replicator LOGIN REPLICATION PASSWORD '$repl_password'" \
                 "CREATE DATABASE payroll OWNER $role TEMPLATE template0 ENCODING 'UTF8'" \
                 "CREATE DATABASE small OWNER $role TEMPLATE template0 ENCODING 'UTF8'"; do
  echo "$statement" | in_host db1 runuser -u postgres -- "$bindir/psql" -X -q -v ON_ERROR_STOP=1 \
    -h "$tmp/pg/sock-db1" -p 5432 -U pgksi_admin -d postgres >/dev/null 2>>"$tmp/pg/psql.log" ||
    die "the roles and databases could not be made: $(tail -n 2 "$tmp/pg/psql.log")"
done
unset password repl_password

# The standby: a copy of db1 taken over the network from db2.
in_host db2 runuser -u postgres -- env PGPASSFILE="$tmp/pg/replpass" "$bindir/pg_basebackup" \
  -h "${addr[db1]}" -p 5432 -U replicator -D "$tmp/pg/db2" -X stream -R --checkpoint=fast \
  -d "application_name=db2" >"$tmp/pg/basebackup.log" 2>&1 ||
  die "pg_basebackup failed: $(tail -n 3 "$tmp/pg/basebackup.log")"
echo "primary_conninfo = 'host=${addr[db1]} port=5432 user=replicator application_name=db2 passfile=$tmp/pg/replpass'" \
  >>"$tmp/pg/db2/postgresql.auto.conf"
host_conf db2
chown -R postgres "$tmp/pg/db2"
pg_ctl_on db2 -w -t 60 start || die "the standby db2 did not start: $(tail -n 3 "$tmp/pg/db2.log")"
# Commits wait for db2 from now on (before, with no standby, they would
# wait for ever).
sql db1 postgres "ALTER SYSTEM SET synchronous_standby_names = 'db2'" >/dev/null &&
  sql db1 postgres "SELECT pg_reload_conf()" >/dev/null || die "db1 could not be made to wait for db2"
for _ in $(seq 100); do
  [[ $(sql db1 postgres "SELECT count(*) FROM pg_stat_replication WHERE application_name = 'db2' AND sync_state = 'sync'") == 1 ]] && break
  sleep 0.1
done
[[ $(sql db1 postgres "SELECT sync_state FROM pg_stat_replication") == sync ]] ||
  die "db2 does not replicate db1 synchronously"

servers="host=${addr[db1]},${addr[db2]} port=5432 user=$role target_session_attrs=read-write"
db="$servers dbname=payroll"
small="$servers dbname=small"
say "hosts ready: db1, db2 (synchronous standby), r1-r3$( [[ $slow_ready == 1 ]] && echo ", r4 (slow link)"); $(( $(date +%s) - started_at )) s"

# ---- Helpers ------------------------------------------------------------------

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); say "PASS $*"; }
unmet=0
not_met() { unmet=$((unmet + 1)); say "NOT MET $*"; }
fail() { failed=$((failed + 1)); say "FAIL $*"; }
now_ms() { date +%s%3N; }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }
# on HOST ARGS: pgksi ARGS on runner HOST.
on() { local h=$1; shift; in_host "$h" "$pgksi" "$@"; }

# px ARGS: pgksi ARGS, on runner $via when it is set.
via=""
px() { if [[ -n $via ]]; then in_host "$via" "$pgksi" "$@"; else "$pgksi" "$@"; fi; }
# What a period's latest run stored, without run IDs and sequence numbers:
# its results, traces, rejected loans and counts, and the loans' fields.
stored() {  # DB PERIOD
  local d=$1 p=$2
  {
    px export --db "$d" results --period "$p" | sort
    px export --db "$d" TRACE | sed -E 's/^[0-9]+,([^,]*),[0-9]+,/\1,/' | grep "^$p," | sort
    px export --db "$d" REJECTED | sed -E 's/^[0-9]+,//' | sort
    px export --db "$d" RUN | awk -F, -v p="$p" '$2 == p { print $2, $5, $6, $7, $8, $9, $14 }' | tail -n 1
    px export --db "$d" MSP
    px export --db "$d" SLD
  } 2>&1
}
# same_as_sqlite LABEL PERIOD: the server's period (read from r1) against
# the SQLite one.
same_as_sqlite() {
  local label=$1 p=$2
  via=r1 stored "$db" "$p" >"$tmp/got.txt"
  stored "$tmp/ref.db" "$p" >"$tmp/want.txt"
  if [[ $(wc -l <"$tmp/want.txt") -gt 100 ]] && cmp -s "$tmp/want.txt" "$tmp/got.txt"; then
    return 0
  fi
  say "$label: the server's rows differ from SQLite's ($(wc -l <"$tmp/got.txt") against $(wc -l <"$tmp/want.txt") lines):"
  diff "$tmp/want.txt" "$tmp/got.txt" | head -n 6
  return 1
}
# The backends of a runner on the primary (its sessions), and the advisory
# locks they hold.
sessions_of() { sql "$1" postgres "SELECT count(*) FROM pg_stat_activity WHERE client_addr = '${addr[$2]}'"; }
locks_of() {
  sql "$1" postgres "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid
                     WHERE l.locktype = 'advisory' AND l.granted AND a.client_addr = '${addr[$2]}'"
}
# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s, at most SECONDS.
wait_until() {
  local deadline=$(( $(now_ms) + $1 * 1000 )); shift
  while ! "$@"; do
    [[ $(now_ms) -ge $deadline ]] && return 1
    sleep 0.1
  done
}
none() { [[ $("$@") == 0 ]]; }
# last_words FILE: what pgksi said last in FILE (its last message, which
# may run over several lines), on one line.
last_words() { awk '/^pgksi / { m = "" } { m = m (m == "" ? "" : " ") $0 } END { print m }' "$1" | tr '\t' ' '; }
holds_lock() { [[ $(locks_of "$1" "$2") -ge 1 ]]; }  # SERVER RUNNER
exited() { ! kill -0 "$1" 2>/dev/null; }

cut() {  # HOST: drops its traffic to and from the database hosts
  in_host "$1" nft -f - <<EOF
table inet pgksi_cut {
  chain out { type filter hook output priority 0; policy accept; ip daddr { ${addr[db1]}, ${addr[db2]} } drop; }
  chain in { type filter hook input priority 0; policy accept; ip saddr { ${addr[db1]}, ${addr[db2]} } drop; }
}
EOF
}
heal() { in_host "$1" nft delete table inet pgksi_cut; }

# ---- The payroll --------------------------------------------------------------

period=B2025-01
"$pgksi" demo --db "$tmp/ref.db" --loans "$loans" --payroll-type CAT >/dev/null ||
  die "the SQLite payroll could not be made"
cp "$tmp/ref.db" "$tmp/ref-clean.db"
"$pgksi" run --db "$tmp/ref.db" --period "$period" >/dev/null || die "the SQLite run failed"
on r1 demo --db "$db" --loans "$loans" --payroll-type CAT >/dev/null ||
  die "the payroll could not be made on the server"
say "payroll of $loans loans on db1 and in SQLite; $(( $(date +%s) - started_at )) s"

# ---- 1. Shards from three hosts, started together -----------------------------

check1() {
  local pids=() codes=() i
  for i in 1 2 3; do
    on "r$i" run --db "$db" --period "$period" --shard "$i/3" --jobs 2 >"$tmp/shard$i.out" 2>&1 &
    pids+=($!)
  done
  for i in 0 1 2; do wait "${pids[$i]}"; codes+=($?); done
  local runs
  runs=$(sql db1 payroll "SELECT count(*) || ' ' || max(SHARDS) FROM RUN WHERE PERIODO = '$period'")
  if [[ ${codes[*]} != "0 0 0" ]]; then
    fail "1: three shards started together: exit codes ${codes[*]}"
    for i in 1 2 3; do [[ ${codes[$((i - 1))]} != 0 ]] && say "   shard $i/3: $(last_words "$tmp/shard$i.out")"; done
  elif [[ $runs != "1 3" ]]; then
    fail "1: three shards made '$runs' (runs, shards), not one run of 3 shards"
  elif same_as_sqlite 1 "$period"; then
    pass "1: three shards from three hosts started together made one run, equal to SQLite's whole run"
  else
    fail "1: three shards from three hosts: the rows differ from SQLite's"
  fi
}

# ---- 2. A runner cut off mid-shard --------------------------------------------

check2() {
  # r2 begins a new run of 2 shards; r1's shard joins it and is cut off
  # while its transaction holds the period's lock.
  if ! on r2 run --db "$db" --period "$period" --shard 2/2 --new-run --jobs 2 >"$tmp/c2-r2.out" 2>&1; then
    fail "2: shard 2/2 from r2 failed: $(last_words "$tmp/c2-r2.out")"
    return
  fi
  on r1 run --db "$db" --period "$period" --shard 1/2 --jobs 2 >"$tmp/c2-r1.out" 2>&1 &
  local pid=$!
  if ! wait_until 30 holds_lock db1 r1; then
    fail "2: r1's shard never held the lock: $(last_words "$tmp/c2-r1.out")"
    wait "$pid"
    return
  fi
  cut r1
  local cut_at; cut_at=$(now_ms)
  local ok=1 ended=-1 gone=-1 unlocked=-1 code
  wait_until 40 exited "$pid" && ended=$(( $(now_ms) - cut_at ))
  wait "$pid"; code=$?
  wait_until 70 none locks_of db1 r1 && unlocked=$(( $(now_ms) - cut_at ))
  wait_until 70 none sessions_of db1 r1 && gone=$(( $(now_ms) - cut_at ))
  heal r1
  local message; message=$(last_words "$tmp/c2-r1.out")
  say "2: r1 cut off mid-shard: its command ended $(seconds "$ended") s after the cut (exit $code);" \
      "its lock was gone after $(seconds "$unlocked") s, its sessions after $(seconds "$gone") s"
  say "2: it said: $message"
  if [[ $ended -lt 0 || $ended -gt 30000 ]]; then ok=0; say "2: the command did not end within 30 s"; fi
  if [[ $code != 1 && $code != 4 ]]; then ok=0; say "2: exit $code, not 1 or 4"; fi
  if [[ $message != *"host=${addr[db1]},${addr[db2]}"* ]]; then ok=0; say "2: the message does not name the server"; fi
  if [[ $unlocked -lt 0 || $unlocked -gt 60000 || $gone -lt 0 || $gone -gt 60000 ]]; then
    ok=0; say "2: the session or its lock outlived the cut by more than 60 s"
  fi
  # What it said against what the server holds: a shard stored is never
  # reported as "nothing was stored".
  local stored_shard
  stored_shard=$(sql db1 payroll "SELECT count(*) FROM RUN_SHARD WHERE SHARD = 1 AND RUN =
                                  (SELECT max(ID) FROM RUN WHERE PERIODO = '$period')")
  if [[ $stored_shard == 1 && $message == *"nothing"*"stored"* ]]; then
    ok=0; say "2: the shard was stored, but the message says nothing was"
  fi
  # Run again after the link healed: the period complete, and exact.
  if ! on r1 run --db "$db" --period "$period" --shard 1/2 --jobs 2 >"$tmp/c2-again.out" 2>&1; then
    ok=0; say "2: the shard run again failed: $(last_words "$tmp/c2-again.out")"
  elif ! same_as_sqlite 2 "$period"; then
    ok=0
  fi
  if [[ $ok == 1 ]]; then
    pass "2: a runner cut off mid-shard ended in $(seconds "$ended") s naming the server; its lock went after $(seconds "$unlocked") s; run again, the period is exact"
  else
    fail "2: a runner cut off mid-shard"
  fi
  cut_ended_ms=$ended cut_unlocked_ms=$unlocked cut_gone_ms=$gone
}

# ---- 3. A slow link -----------------------------------------------------------

check3() {
  if [[ $have_tun == 0 ]]; then
    skipped=$((skipped + 1)); say "SKIP 3: no /dev/net/tun, so no tap devices for the slow link"; return
  fi
  if [[ $slow_ready == 0 ]]; then fail "3: the slow link could not be made"; return; fi
  on r1 demo --db "$small" --loans "$slow_loans" --payroll-type CAT >/dev/null ||
    { fail "3: the small payroll could not be made"; return; }
  # The link's round trip, as a statement sees it (the mean of five).
  local rtt
  rtt=$(printf '\\timing on\nSELECT 1;\nSELECT 1;\nSELECT 1;\nSELECT 1;\nSELECT 1;\n' |
        in_host r4 "$bindir/psql" -X -qAt -d "$small" 2>/dev/null |
        awk '/^Time:/ { s += $2; n++ } END { if (n) printf "%.0f", s / n }')
  say "3: a statement's round trip over the slow link: ${rtt:-?} ms"
  # A run first, so that each timed run replaces one, as the other does.
  on r1 run --db "$small" --period "$period" >/dev/null 2>&1 ||
    { fail "3: the first run of the small payroll failed"; return; }
  local h cmd t0 code ok=1
  declare -A took trips
  for h in r1 r4; do
    for cmd in run post reopen; do
      if [[ $cmd == reopen && ${took[$h-post]} == stopped ]]; then took[$h-$cmd]=skipped; continue; fi
      t0=$(now_ms)
      PGKSI_ROUND_TRIPS=1 timeout "$slow_cap" ip netns exec "$(ns "$h")" "$pgksi" "$cmd" \
        --db "$small" --period "$period" >"$tmp/c3.out" 2>&1
      code=$?
      took[$h-$cmd]=$(( $(now_ms) - t0 ))
      trips[$h-$cmd]=$(sed -n 's/^pgksi: \([0-9]*\) round trips to the database server$/\1/p' "$tmp/c3.out" | tail -n 1)
      if [[ $code == 124 ]]; then
        took[$h-$cmd]=stopped
      elif [[ $code != 0 ]]; then
        ok=0; say "3: $cmd from $h failed: $(last_words "$tmp/c3.out")"
      fi
    done
  done
  # shown MS: seconds, or why there are none.
  shown() {
    case $1 in
      stopped) echo "more than $slow_cap s (stopped)" ;;
      skipped) echo "not run (the post did not end)" ;;
      *) echo "$(seconds "$1") s" ;;
    esac
  }
  local fast slow line
  for cmd in run post reopen; do
    fast=${took[r1-$cmd]} slow=${took[r4-$cmd]}
    line="3: $cmd of $slow_loans loans: fast $(shown "$fast"), slow $(shown "$slow")"
    if [[ $fast =~ ^[0-9]+$ && $slow =~ ^[0-9]+$ ]]; then
      line+=$(awk -v f="$fast" -v s="$slow" -v r="${rtt:-0}" 'BEGIN {
        printf ", ratio %.1f", s / (f > 0 ? f : 1)
        if (r > 0) printf ", about %d round trips by the times", (s - f) / r }')
    fi
    [[ -n ${trips[r1-$cmd]:-} ]] && line+=", ${trips[r1-$cmd]} round trips counted"
    say "$line"
  done
  slow_ratio=""
  [[ ${took[r1-run]} =~ ^[0-9]+$ && ${took[r4-run]} =~ ^[0-9]+$ ]] &&
    slow_ratio=$(awk -v f="${took[r1-run]}" -v s="${took[r4-run]}" 'BEGIN { printf "%.2f", s / (f > 0 ? f : 1) }')
  if [[ $ok == 0 ]]; then
    fail "3: a command over the slow link failed"
  elif [[ -z $slow_ratio ]]; then
    fail "3: the run over the slow link did not end within $slow_cap s"
  elif awk -v r="$slow_ratio" 'BEGIN { exit !(r <= 2) }'; then
    pass "3: a run of $slow_loans loans over the slow link took ${slow_ratio}x its fast time (at most 2); post and reopen not judged"
  else
    not_met "3: a run of $slow_loans loans over the slow link took ${slow_ratio}x its fast time (the target is at most 2)"
  fi
}

# ---- 4. Failover mid-shard ----------------------------------------------------

check4() {
  local ok=1 pid code t0
  # A new run of 2 shards: r2's commits (replicated synchronously), then
  # r1's is in flight when the primary stops.
  if ! on r2 run --db "$db" --period "$period" --shard 2/2 --new-run --jobs 2 >"$tmp/c4-r2.out" 2>&1; then
    fail "4: shard 2/2 from r2 failed: $(last_words "$tmp/c4-r2.out")"; return
  fi
  on r1 run --db "$db" --period "$period" --shard 1/2 --jobs 2 >"$tmp/c4-r1.out" 2>&1 &
  pid=$!
  if ! wait_until 30 holds_lock db1 r1; then
    fail "4: r1's shard never held the lock: $(last_words "$tmp/c4-r1.out")"; wait "$pid"; return
  fi
  t0=$(now_ms)
  pg_ctl_on db1 -m immediate -w -t 30 stop
  pg_ctl_on db2 -w -t 30 promote || { ok=0; say "4: db2 was not promoted"; }
  local promoted=$(( $(now_ms) - t0 ))
  wait_until 40 exited "$pid"
  wait "$pid"; code=$?
  local message; message=$(last_words "$tmp/c4-r1.out")
  say "4: primary stopped mid-shard, standby promoted in $(seconds "$promoted") s; the shard ended with exit $code: $message"
  local stored_shard
  stored_shard=$(sql db2 payroll "SELECT count(*) FROM RUN_SHARD WHERE SHARD = 1 AND RUN =
                                  (SELECT max(ID) FROM RUN WHERE PERIODO = '$period')")
  if [[ $code == 0 && $stored_shard != 1 ]]; then ok=0; say "4: told stored, but the new primary has no such shard"; fi
  if [[ $code != 0 && $stored_shard == 1 && $message == *"nothing"*"stored"* ]]; then
    ok=0; say "4: the shard is on the new primary, but the message says nothing was stored"
  fi
  if [[ $code != 0 ]]; then
    t0=$(now_ms)
    if ! on r1 run --db "$db" --period "$period" --shard 1/2 --jobs 2 >"$tmp/c4-again.out" 2>&1; then
      ok=0; say "4: the shard run again failed: $(last_words "$tmp/c4-again.out")"
    else
      say "4: run again, it completed on db2 in $(seconds $(( $(now_ms) - t0 ))) s"
    fi
  fi
  failover_ms=$promoted
  if ! same_as_sqlite 4 "$period"; then ok=0; fi
  if [[ $(sql db2 payroll "SELECT count(*) FROM RUN WHERE PERIODO = '$period'") != 1 ]]; then
    ok=0; say "4: the period has more than one run"
  fi
  if [[ $ok == 1 ]]; then
    pass "4: failover mid-shard: the shard's outcome told, run again on the new primary, the period exact"
  else
    fail "4: failover mid-shard"
  fi
}

# ---- 5. The database host restarts mid-post -----------------------------------

check5() {
  local ok=1 pid code t0 posted
  # The same post on SQLite: its balances are what the server must hold.
  "$pgksi" post --db "$tmp/ref.db" --period "$period" >/dev/null || { fail "5: the SQLite post failed"; return; }
  on r1 post --db "$db" --period "$period" >"$tmp/c5.out" 2>&1 &
  pid=$!
  # The restart as soon as the post's session is on the server.
  posting() { [[ $(sql db2 postgres "SELECT count(*) FROM pg_stat_activity WHERE client_addr = '${addr[r1]}' AND state = 'active'") -ge 1 ]] || exited "$pid"; }
  wait_until 20 posting
  t0=$(now_ms)
  pg_ctl_on db2 -m fast -w -t 30 restart || { ok=0; say "5: db2 did not restart"; }
  wait_until 40 exited "$pid"
  wait "$pid"; code=$?
  local message; message=$(last_words "$tmp/c5.out")
  posted=$(sql db2 payroll "SELECT count(*) FROM POST WHERE PERIODO = '$period'")
  say "5: db2 restarted during the post (restart took $(seconds $(( $(now_ms) - t0 ))) s); the post ended with exit $code, the server holds $posted post(s): $message"
  if [[ $code == 0 && $posted != 1 ]]; then ok=0; say "5: told posted, but the period is not"; fi
  if [[ $code != 0 && $posted == 1 && $message == *"nothing"*"stored"* ]]; then
    ok=0; say "5: the period is posted, but the message says nothing was stored"
  fi
  on r1 post --db "$db" --period "$period" >"$tmp/c5-again.out" 2>&1
  code=$?
  say "5: posted again: exit $code: $(head -n 1 "$tmp/c5-again.out")"
  if [[ $posted == 1 && $code != 2 ]]; then ok=0; say "5: a posted period was not refused as posted"; fi
  if [[ $posted != 1 && $code != 0 ]]; then ok=0; say "5: the post run again failed"; fi
  if ! same_as_sqlite 5 "$period"; then ok=0; fi
  if [[ $ok == 1 ]]; then
    pass "5: the database host restarted mid-post: the outcome told truly, the post done once"
  else
    fail "5: the database host restarted mid-post"
  fi
}

check1
check2
check3
check4
check5
say "took $(( $(date +%s) - started_at )) s"
[[ $unmet -gt 0 ]] && say "$unmet speed target(s) not met (above; docs/reliability.md)"
echo "$passed passed, $failed failed$( [[ $skipped -gt 0 ]] && echo ", $skipped skipped")"
[[ $failed == 0 ]]
}

set -m
main </dev/null &
main_pid=$!
set +m
wait "$main_pid"
status=$?
main_pid=""
exit "$status"
