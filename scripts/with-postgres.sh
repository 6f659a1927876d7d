#!/usr/bin/env bash
# Runs a command beside a throwaway PostgreSQL server of its own:
#   bash scripts/with-postgres.sh CMD [ARGS...]
#
# The server lives in a new temporary folder (its data folder, its unix
# socket, its log), listens on 127.0.0.1 only, on a free port, with fsync off
# (nothing in it needs to survive), and lets in one generated role by
# password (scram-sha-256). The role may create databases but is no
# superuser. Its password is generated here and written only to a password
# file (mode 600) that PGPASSFILE names, so libpq finds it and it is never
# printed, nor on any command line.
#
# CMD runs with, in its environment:
#   PGKSI_TEST_POSTGRES          a libpq URI without password, for the role,
#                                on the database postgres:
#                                postgresql://ROLE@127.0.0.1:PORT/postgres
#   PGPASSFILE, PGKSI_TEST_POSTGRES_PASSFILE   the password file
#   PGKSI_TEST_POSTGRES_CTL      a program that runs pg_ctl on the server as
#                                the right user: `$PGKSI_TEST_POSTGRES_CTL
#                                restart` (or stop, start, status); a
#                                restart cuts the connections of every test
#                                that runs at the time, so such a test runs
#                                alone (ctest's RUN_SERIAL)
# When no server can be started (no PostgreSQL installed, or initdb or the
# start failed), the reason is printed and CMD runs without those, with
# PGKSI_TEST_POSTGRES_SKIPPED holding the reason: the tests that need the
# server skip with it.
#
# The server is stopped and the folder removed when CMD ends, also when it
# fails or the script is interrupted (INT, TERM, HUP: CMD and all it started
# get the signal too); the script exits with CMD's status. Only a script
# killed outright (SIGKILL) leaves its server running: `pg_ctl -D FOLDER/data
# stop`, as the server's user, with the folder that its first line names.
# The server refuses to run as root: as root, initdb and the server run as
# the system user postgres (made with useradd when it is missing).
#
# Environment: PGKSI_PG_BINDIR (default the newest /usr/lib/postgresql/*/bin),
# PGKSI_PG_SHARED_BUFFERS (default 128MB), PGKSI_PG_OPTIONS (more -c settings
# for the server, e.g. "-c work_mem=64MB").
set -uo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: with-postgres.sh CMD [ARGS...]" >&2
  exit 2
fi

say() { echo "with-postgres.sh: $*" >&2; }

# without_server REASON CMD...: runs CMD without a server, telling why.
without_server() {
  local reason=$1
  shift
  say "no PostgreSQL server for this run: $reason; the tests that need it are skipped"
  export PGKSI_TEST_POSTGRES_SKIPPED="$reason (scripts/with-postgres.sh)"
  unset PGKSI_TEST_POSTGRES PGKSI_TEST_POSTGRES_PASSFILE PGKSI_TEST_POSTGRES_CTL
  exec "$@"
}

bindir=${PGKSI_PG_BINDIR:-}
if [[ -z "$bindir" ]]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [[ -z "$bindir" || ! -x "$bindir/initdb" || ! -x "$bindir/pg_ctl" ]]; then
  without_server "no initdb and pg_ctl under ${bindir:-/usr/lib/postgresql/*/bin} (the Debian package postgresql is not installed)" "$@"
fi


# As root, the server's files and processes belong to an unprivileged user.
as_server=()
server_user=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  server_user=postgres
  if ! id -u "$server_user" >/dev/null 2>&1; then
    if ! useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
         "$server_user" 2>/dev/null; then
      without_server "running as root, and no user $server_user to run the server as could be made" "$@"
    fi
  fi
  as_server=(runuser -u "$server_user" --)
fi

# The folder must be reachable by the server's user: a TMPDIR below root's
# home would not be, so /tmp is the fallback.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pgksi-postgres.XXXXXX") || without_server "mktemp failed" "$@"
if [[ ${#as_server[@]} -gt 0 ]]; then
  chown "$server_user" "$tmp"
  if ! "${as_server[@]}" test -w "$tmp"; then
    rmdir "$tmp"
    tmp=$(mktemp -d /tmp/pgksi-postgres.XXXXXX) || without_server "mktemp failed" "$@"
    chown "$server_user" "$tmp"
  fi
fi
chmod 700 "$tmp"
data="$tmp/data"
log="$tmp/server.log"

# server CMD...: runs CMD as the server's user, in the temporary folder (the
# folder the script was started in may be closed to that user).
server() { (cd "$tmp" && "${as_server[@]}" "$@"); }

server_started=0
child=""
cleanup() {
  if [[ $server_started == 1 ]]; then
    # Immediate: the data is thrown away anyway. If pg_ctl cannot stop it,
    # the postmaster that this script started is ended by its process id.
    if ! server "$bindir/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1; then
      if [[ -f "$data/postmaster.pid" ]]; then
        pid=$(head -n 1 "$data/postmaster.pid")
        [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
      fi
    fi
    server_started=0
  fi
  rm -rf "$tmp"
}
on_signal() {  # signal-name
  # CMD and every process it started (its process group: a test runner
  # killed alone leaves its tests running) get the signal too, and CMD is
  # waited for.
  if [[ -n "$child" ]]; then
    kill -s "$1" -- "-$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  cleanup
  trap - "$1" EXIT
  kill -s "$1" $$
}
trap cleanup EXIT
for sig in INT TERM HUP; do trap "on_signal $sig" "$sig"; done

# A role name and passwords of letters and digits: nothing to quote.
random_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }
role="pgksi_$(random_hex 4)"
password=$(random_hex 24)
passfile="$tmp/pgpass"

# The bootstrap superuser logs in through the unix socket only, by peer (as
# the server's own user); the generated role by password over TCP.
( umask 077; random_hex 24 >"$tmp/bootstrap.pw" )
[[ ${#as_server[@]} -gt 0 ]] && chown "$server_user" "$tmp/bootstrap.pw"
if ! server "$bindir/initdb" -D "$data" -U pgksi_admin --pwfile="$tmp/bootstrap.pw" \
     -E UTF8 --locale=C --auth-local=peer --auth-host=scram-sha-256 --no-sync \
     >"$tmp/initdb.log" 2>&1; then
  reason="initdb failed: $(tail -n 3 "$tmp/initdb.log" | tr '\n' ' ')"
  cleanup
  without_server "$reason" "$@"
fi
rm -f "$tmp/bootstrap.pw"
echo "admin $server_user pgksi_admin" >"$data/pg_ident.conf"
cat >"$data/pg_hba.conf" <<EOF
local all pgksi_admin peer map=admin
host  all all 127.0.0.1/32 scram-sha-256
EOF
# The settings go into the data folder's configuration, so that a restart
# through PGKSI_TEST_POSTGRES_CTL keeps them; the port is chosen below.
cat >>"$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$tmp'
unix_socket_permissions = 0700
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = ${PGKSI_PG_SHARED_BUFFERS:-128MB}
max_connections = 200
log_min_messages = warning
include_if_exists = 'port.conf'
EOF

# A free port: one that nothing answers on, and if the server still cannot
# bind it (taken in between), another.
port=""
for attempt in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000))
  if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
  echo "port = $candidate" >"$data/port.conf"
  server_started=1
  if server "$bindir/pg_ctl" -D "$data" -l "$log" -w -t 60 -o "${PGKSI_PG_OPTIONS:-}" start \
     >>"$tmp/pg_ctl.log" 2>&1; then
    port=$candidate
    break
  fi
  server_started=0
  grep -q "could not bind" "$log" 2>/dev/null || break
done
if [[ -z "$port" ]]; then
  reason="the server did not start: $(tail -n 3 "$log" 2>/dev/null | tr '\n' ' ')"
  cleanup
  without_server "$reason" "$@"
fi

# The role, through the socket as the admin; its password goes in on
# standard input, so that no command line holds it.
if ! server "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$tmp" -p "$port" -U pgksi_admin \
     -d postgres >/dev/null 2>"$tmp/psql.log" <<EOF
CREATE ROLE $role LOGIN CREATEDB PASSWORD '$password';
EOF
then
  reason="the test role could not be made: $(tail -n 3 "$tmp/psql.log" | tr '\n' ' ')"
  cleanup
  without_server "$reason" "$@"
fi
( umask 077; echo "*:$port:*:$role:$password" >"$passfile" )
unset password

# pg_ctl for the tests that stop or restart the server under a run.
cat >"$tmp/ctl" <<EOF
#!/bin/sh
# pg_ctl on the throwaway server: ctl stop|start|restart|status
cd "$tmp" && exec ${as_server[*]} "$bindir/pg_ctl" -D "$data" -l "$log" -w "\$@"
EOF
chmod 755 "$tmp/ctl"

export PGKSI_TEST_POSTGRES="postgresql://$role@127.0.0.1:$port/postgres"
export PGPASSFILE="$passfile" PGKSI_TEST_POSTGRES_PASSFILE="$passfile"
export PGKSI_TEST_POSTGRES_CTL="$tmp/ctl"
unset PGKSI_TEST_POSTGRES_SKIPPED
say "PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on 127.0.0.1:$port (role $role, folder $tmp) for: $*"

if [[ -t 0 ]]; then
  # On a terminal CMD stays in the foreground, where it may read the
  # terminal, and Ctrl-C reaches it and all it started from the terminal.
  "$@"
  exit
fi
# Otherwise in the background, so that a signal reaches the trap at once,
# and in a process group of its own (job control), so that the trap reaches
# all that CMD started; standard input stays CMD's.
set -m
"$@" <&0 &
child=$!
set +m
wait "$child"
status=$?
child=""
exit "$status"
