#!/usr/bin/env bash
# Runs the example C host (examples/c-host) with a plug-in and checks what it
# prints for the loan of examples/sample-loan.json.
#   check_c_host.sh HOST PLUGIN
set -euo pipefail
host=$1
plugin=$2

# The figures are those of examples/sample-loan.expected.json: its "trace"
# line, its "rows" (INT 49, CAP 951, SEG 0.75) and its "loan" fields
# (F_Ult_Int null, Per_I 0), which `pgksi eval examples/sample-loan.json`
# gives for the same loan.
expected=" INICIA PGDTaPR-1 EMPLEADO E-001  msp:f_inicio 01.03.2025"
expected="trace $expected
INT 49
CAP 951
SEG 0.75
F_Ult_Int none
Per_I 0"

if ! actual=$("$host" "$plugin"); then
  echo "check_c_host: '$host $plugin' failed" >&2
  exit 1
fi
if [[ "$actual" != "$expected" ]]; then
  echo "check_c_host: '$host $plugin' printed:" >&2
  printf '%s\n' "$actual" >&2
  echo "check_c_host: expected:" >&2
  printf '%s\n' "$expected" >&2
  exit 1
fi
