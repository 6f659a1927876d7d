#!/usr/bin/env bash
# Whether two builds store the same runs:
#
#   bench/compare_runs.sh OLD_BUILD NEW_BUILD [LOANS]
#
# Makes a demo payroll of LOANS loans (default 20,000) with OLD_BUILD, so
# that both start from the same file; then runs and posts its first periods
# with each build, reopens the last and runs and posts it again, in every
# ledger mode (plain, prepared, batch), with 1, 2 and 8 jobs and in 2 and 4
# shards (one after the other), and compares what NEW_BUILD stored (RESULT,
# TRACE, REJECTED, WARNING, HELD_BACK, the RUN counts, MSP, SLD, CHANGE_LOG and CPR,
# without run IDs and times) with what OLD_BUILD stored in the same way.
# With a PostgreSQL server (PGKSI_BENCH_POSTGRES, or
# scripts/with-postgres.sh around it), the same on a database of the server
# of PG_LOANS loans (default 3,000), the shards at once, in the batch ledger
# mode and in one process in the others. Prints one line a case and exits 1
# when any differs. Not a test: nothing in CI runs it.
set -euo pipefail

old=${1:?OLD_BUILD}
new=${2:?NEW_BUILD}
loans=${3:-20000}
work=$(mktemp -d)
server=${PGKSI_BENCH_POSTGRES:-${PGKSI_TEST_POSTGRES:-}}
made=()
cleanup() {
  for name in "${made[@]:-}"; do
    [[ -n "$name" ]] && psql -X -q -d "$server" -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" \
      >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

periods=(Q2025-01-1 Q2025-01-2 M2025-01 W2025-01 B2025-01)
queries="
  SELECT 'RESULT', PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, %VALOR%, SEQ, ROL FROM RESULT;
  SELECT 'TRACE', PERIODO, SEQ, N_PRESTAMO, TEXTO FROM TRACE;
  SELECT 'REJECTED', PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM REJECTED;
  SELECT 'WARNING', PERIODO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM WARNING;
  SELECT 'HELD_BACK', PERIODO, N_PRESTAMO, EMPLEADO, NOTA FROM HELD_BACK;
  SELECT 'RUN', PERIODO, LOANS, ROWS, HELD, REJECTED, TRACES, WARNINGS, TP_CALC_INT FROM RUN;
  SELECT 'MSP', N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION,
         TP_CUOTA, TASA, PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT FROM MSP;
  SELECT 'SLD', N_PRESTAMO, CONCEPTO, %SALDO% FROM SLD;
  SELECT 'CHANGE_LOG', SEQ, KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES
    FROM CHANGE_LOG;
  SELECT 'CPR', CODIGO, TIPO_NOMINA, F_INI, F_FIN, ESTADO FROM CPR;"
dump_sqlite() {
  local valor="printf('%.17g', VALOR)" saldo="printf('%.17g', SALDO)"
  local q=${queries//%VALOR%/"$valor"}
  sqlite3 "$1" "${q//%SALDO%/"$saldo"}" | sort
}
dump_pg() {
  local q=${queries//%VALOR%/VALOR}
  psql -X -q -At -F '|' -d "$1" -c "SET extra_float_digits = 3" -c "${q//%SALDO%/SALDO}" | sort
}

# run BUILD DB JOBS LEDGER SHARDS AT_ONCE: runs and posts each period, one
# after the other, then reopens the last, runs and posts it again.
run() {
  local build=$1 db=$2 jobs=$3 ledger=$4 shards=$5 at_once=$6
  local args=(--db "$db" --jobs "$jobs" --ledger "$ledger" --on-query-error stop)
  run_period() {
    if [[ "$shards" == 1 ]]; then
      "$build/bin/pgksi" run --period "$1" "${args[@]}" >/dev/null
      return
    fi
    local pids=()
    for shard in $(seq 1 "$shards"); do
      if [[ "$at_once" == 1 ]]; then
        "$build/bin/pgksi" run --period "$1" "${args[@]}" --shard "$shard/$shards" >/dev/null &
        pids+=($!)
      else
        "$build/bin/pgksi" run --period "$1" "${args[@]}" --shard "$shard/$shards" >/dev/null
      fi
    done
    for pid in "${pids[@]:-}"; do
      if [[ -n "$pid" ]]; then wait "$pid"; fi
    done
  }
  for period in "${periods[@]}"; do
    run_period "$period"
    "$build/bin/pgksi" post --db "$db" --period "$period" >/dev/null
  done
  local last=${periods[${#periods[@]} - 1]}
  "$build/bin/pgksi" reopen --db "$db" --period "$last" >/dev/null
  run_period "$last"
  "$build/bin/pgksi" post --db "$db" --period "$last" >/dev/null
}

differ=0
# compare KIND FRESH DUMP AT_ONCE CONFIGS...: for each config "JOBS LEDGER
# SHARDS", runs it with each build on a fresh database (FRESH NAME prints
# its name) and compares what NEW_BUILD stored with what OLD_BUILD stored
# in the same way.
compare() {
  local kind=$1 fresh=$2 dump=$3 at_once=$4
  shift 4
  for config in "$@"; do
    read -r jobs ledger shards <<<"$config"
    for build in "$old" "$new"; do
      local db; db=$("$fresh" got)
      run "$build" "$db" "$jobs" "$ledger" "$shards" "$at_once"
      "$dump" "$db" >"$work/$([[ "$build" == "$old" ]] && echo want || echo got).txt"
    done
    local what="--ledger $ledger --jobs $jobs, $shards shard(s)"
    if cmp -s "$work/want.txt" "$work/got.txt"; then
      echo "$kind: same:   $what ($(wc -l <"$work/got.txt") rows)"
    else
      echo "$kind: DIFFER: $what"
      diff "$work/want.txt" "$work/got.txt" | head -5
      differ=1
    fi
  done
}

"$old/bin/pgksi" demo --db "$work/demo.db" --loans "$loans" >/dev/null
fresh_sqlite() { cp "$work/demo.db" "$work/$1.db"; echo "$work/$1.db"; }
configs=("1 batch 1")
for ledger in plain prepared batch; do
  for jobs in 1 2 8; do
    [[ "$jobs $ledger" != "1 batch" ]] && configs+=("$jobs $ledger 1")
  done
done
configs+=("1 batch 2" "8 batch 2" "1 batch 4" "2 batch 4")
compare sqlite fresh_sqlite dump_sqlite 0 "${configs[@]}"

if [[ -n "$server" ]]; then
  . "$(dirname "$0")/with_database.sh"
  base="pgksi_compare_$$"
  make_db() {
    made+=("$1")
    psql -X -q -d "$server" -c "DROP DATABASE IF EXISTS $1 WITH (FORCE)" >/dev/null 2>&1
    psql -X -q -v ON_ERROR_STOP=1 -d "$server" \
      -c "CREATE DATABASE $1 TEMPLATE ${2:-template0} ENCODING 'UTF8'" >/dev/null
  }
  make_db "${base}_demo"
  "$old/bin/pgksi" demo --db "$(with_database "$server" "${base}_demo")" \
    --loans "${PG_LOANS:-3000}" --force >/dev/null
  fresh_pg() { make_db "${base}_$1" "${base}_demo"; with_database "$server" "${base}_$1"; }
  compare postgres fresh_pg dump_pg 1 "1 batch 1" "1 plain 1" "1 prepared 1" "2 batch 1" \
    "8 batch 1" "1 batch 2" "2 batch 4"
fi
exit $differ
