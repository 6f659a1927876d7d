#!/usr/bin/env bash
# Every command's outputs over a small demo payroll, for comparing two builds
# byte for byte:
#
#   bash scripts/outputs.sh BIN_DIR OUT_FILE [sqlite|postgres]
#
# Runs a fixed sequence of pgksi commands (demo, check, periods, run N and D
# with --jobs 1 and 3 and in shards, post, reopen, case, eval, schedule,
# explain, report, import, export of every table and listing, the help of
# every command, and refusals of each) with the pgksi of BIN_DIR, and writes
# each command line with its exit code, standard output and standard error
# into OUT_FILE, with what differs from one session to the next normalised:
# timestamps, elapsed times, commit markers, the work folder, BIN_DIR, the
# server's port and its role. Two builds that print the same give the same OUT_FILE.
#
# postgres needs the server of scripts/with-postgres.sh
# (PGKSI_TEST_POSTGRES); the databases it makes are dropped at the end.
# Not a test: nothing in CI runs it.
set -uo pipefail

bin=$(cd "${1:?usage: outputs.sh BIN_DIR OUT_FILE [sqlite|postgres]}" && pwd)
out=${2:?usage: outputs.sh BIN_DIR OUT_FILE [sqlite|postgres]}
backend=${3:-sqlite}
pgksi="$bin/pgksi"
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
: > "$out"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")

pg_databases=()
cleanup() {
  for name in "${pg_databases[@]}"; do
    psql -q "$PGKSI_TEST_POSTGRES" -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT

# database NAME: sets db to a new, empty payroll database's name (a file
# that does not exist yet, or a PostgreSQL database).
database() {
  if [[ "$backend" == postgres ]]; then
    local name="pgksi_outputs_$$_$1"
    psql -q "$PGKSI_TEST_POSTGRES" -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" >/dev/null 2>&1
    psql -q "$PGKSI_TEST_POSTGRES" -c "CREATE DATABASE $name TEMPLATE template0 ENCODING 'UTF8'" \
      >/dev/null
    pg_databases+=("$name")
    db="${PGKSI_TEST_POSTGRES%/*}/$name"
  else
    db="$work/$1.db"
  fi
}

# sql DB STATEMENT: runs one statement on the database.
sql() {
  if [[ "$backend" == postgres ]]; then
    psql -q "$1" -c "$2" >/dev/null
  else
    sqlite3 "$1" "$2"
  fi
}

normalise() {
  sed -E \
    -e "s#${work}#WORK#g" \
    -e "s#${bin}#BIN#g" \
    -e "s#${examples}#EXAMPLES#g" \
    -e 's#postgresql://[^ ,"/]*/#postgresql://SERVER/#g' \
    -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9:]+)?/TIMESTAMP/g' \
    -e 's/(elapsed +)[0-9.]+ s/\1X s/' \
    -e 's/"elapsed_seconds":[0-9.e+-]+/"elapsed_seconds":X/' \
    -e 's/[0-9a-f]{32}/MARKER/g' \
    -e 's/pgksi_outputs_[0-9]+_/pgksi_outputs_PID_/g' \
    -e 's/port=[0-9]+/port=PORT/g' \
    -e 's/pgksi_[0-9a-f]{8}\b/ROLE/g'
}

# step ARGS...: runs pgksi ARGS and records it. With sort=1, its standard
# output is recorded sorted (a table whose key is random).
step() {
  local o="$work/stdout" e="$work/stderr" rc
  "$pgksi" "$@" > "$o" 2> "$e" < /dev/null
  rc=$?
  {
    echo "### pgksi $*"
    echo "### exit $rc"
    if [[ "${sort:-0}" == 1 ]]; then normalise < "$o" | sort; else normalise < "$o"; fi
    echo "### stderr"
    normalise < "$e"
  } | normalise >> "$out"
}

# file PATH: records the file that a step wrote.
file() {
  { echo "### file $(basename "$1")"; cat "$1" 2>&1; } | normalise >> "$out"
}

cd "$work" || exit 1

# The help of every command.
step help
for c in eval demo import export run post reopen case check periods schedule explain report \
         serve token config audit; do
  step help "$c"
done

# A payroll of normal interest.
database n
N=$db
step demo --db "$N" --loans 300 --seed 7
step demo --db "$N" --loans 300 --seed 7
step check --db "$N"
step check --db "$N" --json
step periods --db "$N" --type QUI
step periods --db "$N" --json
step run --db "$N" --period Q2025-01-1 --dry-run
step run --db "$N" --period Q2025-01-1 --json --dry-run
step run --db "$N" --period NOPE
step run --db "$N" --period Q2025-01-1 --csv "$work/run.csv"
file "$work/run.csv"
step run --db "$N" --period Q2025-01-1 --jobs 3 --json
step run --db "$N" --period Q2025-01-1 --jobs 3
step run --db "$N" --period Q2025-01-1 --ledger plain
step run --db "$N" --period Q2025-01-1 --ledger prepared --jobs 3
step case --db "$N" --period Q2025-01-1 --loan PR0000010
"$pgksi" case --db "$N" --period Q2025-01-1 --loan PR0000010 > "$work/case.json" 2>/dev/null
step eval "$work/case.json"
step case --db "$N" --period Q2025-01-1 --loan NOPE
step explain --db "$N" --period Q2025-01-1 --loan PR0000010
step explain --db "$N" --period Q2025-01-1 --loan PR0000011 --json
step explain "$work/case.json"
step explain "$work/case.json" --db "$N"
step report --db "$N" --period Q2025-01-1 --html "$work/report.html"
file "$work/report.html"
step report --db "$N" --period Q2025-01-2 --html "$work/report2.html"
step export --db "$N" results
step export --db "$N" rejected
step export --db "$N" warnings --period Q2025-01-1
step export --db "$N" TNM --period Q2025-01-1
step post --db "$N" --period Q2025-01-2
step post --db "$N" --period Q2025-01-1 --json
step post --db "$N" --period Q2025-01-1
step periods --db "$N" --type QUI
step case --db "$N" --period Q2025-01-1 --loan PR0000011
step reopen --db "$N" --period Q2025-01-1 --mark-open
step reopen --db "$N" --period Q2025-01-1
step reopen --db "$N" --period Q2025-01-1
step post --db "$N" --period Q2025-01-1
step run --db "$N" --period Q2025-01-1
step post --db "$N" --period Q2025-01-1
step run --db "$N" --period Q2025-01-2 --shard 1/2
step case --db "$N" --period Q2025-01-2 --loan PR0000299
step explain --db "$N" --period Q2025-01-2 --loan PR0000299
step periods --db "$N" --type QUI --json
step post --db "$N" --period Q2025-01-2
step run --db "$N" --period Q2025-01-2 --shard 1/2
step run --db "$N" --period Q2025-01-2 --shard 2/2 --json
step run --db "$N" --period Q2025-01-2 --shard 1/3
step periods --db "$N" --type QUI
step case --db "$N" --period Q2025-01-2 --loan PR0000011
step post --db "$N" --period Q2025-01-2
step report --db "$N" --period Q2025-01-2 --html "$work/report2.html"
file "$work/report2.html"
step schedule --db "$N" --loan PR0000010
step schedule --db "$N" --loan PR0000011 --csv --svg "$work/s.svg" --html "$work/s.html"
file "$work/s.svg"
file "$work/s.html"
step schedule --db "$N" --loan PR0000013 --json --periods 5
step schedule --db "$N" --loan PR0000013 --from Q2025-01-1
step schedule "$work/case.json" --periods 4
step schedule "$work/case.json" --from Q2025-01-1
step schedule --db "$N" --all --periods 3
step schedule --db "$N" --all --periods 2 --type QUI --jobs 2 --csv --detail "$work/detail.csv"
file "$work/detail.csv"
step schedule --db "$N" --all --periods 2 --json -o "$work/forecast.json"
file "$work/forecast.json"

# Imports: a repeat, --again, --replace, a bad row; then warnings and a
# rejected loan in a run.
"$pgksi" export --db "$N" CMP -o "$work/cmp.csv" 2>/dev/null
step import --db "$N" CMP "$work/cmp.csv"
step import --db "$N" --replace CMP "$work/cmp.csv"
step import --db "$N" --again --replace CMP "$work/cmp.csv"
printf 'N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,F_INICIO,VALOR,AMORTIZACION,TP_CUOTA,TASA,PER_I,F_ULT_DSCTO,F_ULT_INT,CUOTA,TASA_SEG,BASE_INT\nPR9000001,E0000006,EDU,QUI,2023-07-10,7300,15,Z,8.75,0,2024-12-31,2024-12-31,-3,0,C\nPR9000002,E0000006,EDU,QUI,2023-07-10,7300,15,A,8.75,0,2024-12-31,2024-12-31,100,0,C\n' > "$work/msp.csv"
printf 'N_PRESTAMO;TASA\nPR9000003;1e400\n' > "$work/bad.csv"
step import --db "$N" MSP "$work/msp.csv"
step import --db "$N" --delimiter ';' MSP "$work/bad.csv"
step import --db "$N" NOPE "$work/bad.csv"
sql "$N" "UPDATE MSP SET EMPLEADO = 'E-Ω' WHERE N_PRESTAMO = 'PR0000013'"
step check --db "$N" --period Q2025-02-1
step check --db "$N" --json
step run --db "$N" --period Q2025-02-1
step run --db "$N" --period Q2025-02-1 --skip-invalid --json
step run --db "$N" --period Q2025-02-1 --skip-invalid --jobs 3
step case --db "$N" --period Q2025-02-1 --loan PR0000013
step explain --db "$N" --period Q2025-02-1 --loan PR0000013
step export --db "$N" rejected
step export --db "$N" warnings
step post --db "$N" --period Q2025-02-1
step post --db "$N" --period Q2025-02-1 --accept-rejected
step reopen --db "$N" --period Q2025-02-1
sql "$N" "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = 'Q2025-06-1'"
step check --db "$N" --period Q2025-06-1
step reopen --db "$N" --period Q2025-06-1
step reopen --db "$N" --period Q2025-06-1 --mark-open
for t in META TNM CPR CMP MSP LIB VSV VCP SLD RUN RESULT TRACE REJECTED CHANGE_LOG POST WARNING \
         RUN_SHARD HELD_BACK; do
  step export --db "$N" "$t"
done
sort=1 step export --db "$N" IMPORT_LOG
step export --db "$N" SLD --delimiter ';' --decimal-comma --encoding latin1
step export --db "$N" results --period Q2025-01-2 -o "$work/results.csv"
file "$work/results.csv"
step export --db "$N" results --period Q2025-01-2 --exact
step export --db "$N" held-back
step export --db "$N" TNM --exact
step run --db "$N" --period Q2025-02-1 --skip-invalid --csv "$work/exact.csv" --exact
file "$work/exact.csv"
step run --db "$N" --period Q2025-02-1 --exact
step report --db "$N" --period Q2025-02-1 --html "$work/exact.html" --exact
file "$work/exact.html"

# A payroll of day-count interest.
database d
D=$db
step demo --db "$D" --loans 200 --seed 3 --interest-method D --payroll-type QUI
step run --db "$D" --period Q2025-01-1
step run --db "$D" --period Q2025-01-1 --jobs 3 --json
step post --db "$D" --period Q2025-01-1
step run --db "$D" --period Q2025-01-2 --jobs 3
step explain --db "$D" --period Q2025-01-2 --loan PR0000003
step schedule --db "$D" --loan PR0000003 --periods 6
step post --db "$D" --period Q2025-01-2 --json
step reopen --db "$D" --period Q2025-01-2 --json
step post --db "$D" --period Q2025-01-2 -q
step reopen --db "$D" --period Q2025-01-2 -q
step run --db "$D" --period Q2025-01-2 -q
step config --db "$D" four-eyes on
step post --db "$D" --period Q2025-01-2
step config --db "$D" four-eyes
step config --db "$D" four-eyes off
step import --db "$D" -q --again CMP "$work/cmp.csv"
step audit --db "$D"
step audit --db "$D" --json --period Q2025-01-2
for t in MSP SLD RESULT CHANGE_LOG; do step export --db "$D" "$t"; done

# The example cases.
for c in "$examples"/*.json; do
  [[ "$c" != *.expected.json ]] || continue
  step eval "$c"
done
step eval "$work/none.json"
step demo --db "$work/empty.db" --empty
step demo --db "$work/jpy.db" --loans 50 --currency JPY --payroll-type QUI
step run --db "$work/jpy.db" --period Q2025-01-1
step post --db "$work/jpy.db" --period Q2025-01-1 --json
step check --db "$work/jpy.db"
