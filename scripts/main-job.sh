#!/usr/bin/env bash
# Builds pgksi and runs its main job: a demo payroll database, and one period
# of it run through the plug-in, with the run's summary.
#   bash scripts/main-job.sh [PERIOD]
# PERIOD defaults to Q2025-01-1, the first semi-monthly period of the demo.
# Environment: BUILD_DIR (default build), JOBS (default: all cores), DB (the
# demo database, default $BUILD_DIR/payroll.db; made anew on every run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target pgksi_cli
db=${DB:-$build/payroll.db}
"$build/bin/pgksi" demo --db "$db" --force
"$build/bin/pgksi" run --db "$db" --period "${1:-Q2025-01-1}"
