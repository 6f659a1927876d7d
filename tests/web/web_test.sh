#!/usr/bin/env bash
# The web page's walk in Chromium (walk.mjs) over a demo payroll, on SQLite
# or on the PostgreSQL test server (scripts/with-postgres.sh):
#   web_test.sh sqlite|postgres PGKSI SCRATCH_DIR NODE_DEPS_DIR [SHOTS_COPY_DIR]
# Exits 77 (ctest: skipped) with the reason when node, Chromium, the npm
# packages (scripts/install-deps.sh with PGKSI_WITH_WEB_TESTS=1) or the
# PostgreSQL server are missing. Screenshots of each view go to
# SCRATCH_DIR/BACKEND/shots (and are copied to SHOTS_COPY_DIR, or
# PGKSI_WEB_SHOTS_COPY, when given).
set -uo pipefail
backend=$1 pgksi=$(realpath "$2") scratch=$(realpath -m "$3") deps=$(realpath -m "$4")
copy=${5:-${PGKSI_WEB_SHOTS_COPY:-}}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "skipped: $*"; exit 77; }
node=$(command -v node) || skip "no node (apt-get install nodejs)"
chromium=$(command -v chromium || command -v chromium-browser) || skip "no chromium (apt-get install chromium)"
for package in puppeteer-core axe-core; do
  [[ -d "$deps/node_modules/$package" ]] ||
    skip "no $package under $deps (PGKSI_WITH_WEB_TESTS=1 bash scripts/install-deps.sh)"
done

work="$scratch/$backend"
rm -rf "$work"
mkdir -p "$work/shots"
case $backend in
  sqlite)
    db="$work/payroll.db"
    ;;
  postgres)
    [[ -n "${PGKSI_TEST_POSTGRES:-}" ]] ||
      skip "${PGKSI_TEST_POSTGRES_SKIPPED:-no PostgreSQL server: PGKSI_TEST_POSTGRES is not set (run through scripts/with-postgres.sh)}"
    psql=$(ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -n 1)
    [[ -x "$psql" ]] || skip "no psql beside the PostgreSQL server"
    name="pgksi_web_$$_$RANDOM"
    "$psql" -X -q -v ON_ERROR_STOP=1 -d "$PGKSI_TEST_POSTGRES" \
      -c "CREATE DATABASE $name TEMPLATE template0 ENCODING 'UTF8'" || exit 1
    trap '"$psql" -X -q -d "$PGKSI_TEST_POSTGRES" -c "DROP DATABASE IF EXISTS '"$name"' WITH (FORCE)" >/dev/null' EXIT
    db="${PGKSI_TEST_POSTGRES%/*}/$name"
    ;;
  *) echo "web_test.sh: backend sqlite or postgres, not '$backend'" >&2; exit 2 ;;
esac

"$pgksi" demo --db "$db" -q || exit 1
PGKSI="$pgksi" DB="$db" SHOTS="$work/shots" CHROMIUM="$chromium" NODE_DEPS="$deps" \
  PERIOD_1=Q2025-01-1 PERIOD_2=Q2025-01-2 LOAN=PR0000008 HOME="$work" \
  "$node" "$here/walk.mjs"
status=$?
if [[ -n "$copy" ]]; then
  mkdir -p "$copy/$backend" && cp "$work"/shots/*.png "$copy/$backend/" 2>/dev/null
fi
exit $status
