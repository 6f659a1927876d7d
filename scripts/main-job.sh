#!/usr/bin/env bash
# Builds pgksi and runs its main job: the evaluation of an example loan.
#   bash scripts/main-job.sh [CASE.json]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target pgksi_cli
"$build/bin/pgksi" eval "${1:-examples/sample-loan.json}"
