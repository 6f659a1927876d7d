#!/usr/bin/env bash
# Whether two builds store the same runs:
#
#   bench/compare_runs.sh OLD_BUILD NEW_BUILD [LOANS]
#
# Makes a demo payroll of LOANS loans (default 20,000) with OLD_BUILD, so
# that both start from the same file; then runs and posts its first
# periods with each
# build, in every ledger mode (plain, prepared, batch) and with 1, 2 and 8
# jobs, and compares what each stored (RESULT, TRACE, REJECTED, WARNING,
# the RUN counts, MSP, SLD and CHANGE_LOG, without run IDs and times) with
# what OLD_BUILD stored in one process. Prints one line a case and exits 1
# when any differs. Not a test: nothing in CI runs it.
set -euo pipefail

old=${1:?OLD_BUILD}
new=${2:?NEW_BUILD}
loans=${3:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$old/bin/pgksi" demo --db "$work/demo.db" --loans "$loans" >/dev/null
periods=(Q2025-01-1 Q2025-01-2 M2025-01 W2025-01 B2025-01)

dump() {
  sqlite3 "$1" "
    SELECT 'RESULT', PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, printf('%.17g', VALOR), SEQ, ROL FROM RESULT;
    SELECT 'TRACE', PERIODO, SEQ, N_PRESTAMO, TEXTO FROM TRACE;
    SELECT 'REJECTED', PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM REJECTED;
    SELECT 'WARNING', PERIODO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM WARNING;
    SELECT 'RUN', PERIODO, LOANS, ROWS, HELD, REJECTED, TRACES, WARNINGS, TP_CALC_INT FROM RUN;
    SELECT 'MSP', * FROM MSP;
    SELECT 'SLD', N_PRESTAMO, CONCEPTO, printf('%.17g', SALDO) FROM SLD;
    SELECT 'CHANGE_LOG', SEQ, KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES FROM CHANGE_LOG;
    SELECT 'CPR', * FROM CPR;" | sort
}

# run BUILD DB JOBS LEDGER: runs and posts each period, one after the other.
run() {
  local build=$1 db=$2 jobs=$3 ledger=$4
  for period in "${periods[@]}"; do
    "$build/bin/pgksi" run --db "$db" --period "$period" --jobs "$jobs" --ledger "$ledger" \
      --on-query-error stop >/dev/null
    "$build/bin/pgksi" post --db "$db" --period "$period" >/dev/null
  done
}

cp "$work/demo.db" "$work/want.db"
run "$old" "$work/want.db" 1 batch
dump "$work/want.db" >"$work/want.txt"
echo "$(wc -l <"$work/want.txt") rows stored by $old in one process"
differ=0
for build in "$old" "$new"; do
  for ledger in plain prepared batch; do
    for jobs in 1 2 8; do
      cp "$work/demo.db" "$work/got.db"
      run "$build" "$work/got.db" "$jobs" "$ledger"
      dump "$work/got.db" >"$work/got.txt"
      if cmp -s "$work/want.txt" "$work/got.txt"; then
        echo "same:   $build --ledger $ledger --jobs $jobs"
      else
        echo "DIFFER: $build --ledger $ledger --jobs $jobs"
        diff "$work/want.txt" "$work/got.txt" | head -5
        differ=1
      fi
    done
  done
done
exit $differ
