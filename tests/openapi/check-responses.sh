#!/usr/bin/env bash
# Runs the service's tests on SQLite with their answers saved, then checks
# each answer against the OpenAPI document (check_responses.mjs).
#   check-responses.sh SERVE_TESTS OPENAPI.json TOOLS_DIR WORK_DIR
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
serve_tests=$(readlink -f "$1") document=$(readlink -f "$2") tools=$3 work=$(readlink -m "$4")
rm -rf "$work"
mkdir -p "$work"
PGKSI_SERVE_RESPONSES="$work" "$serve_tests" --gtest_filter='*/0' --gtest_brief=1
cd "$tools"
node "$here/check_responses.mjs" "$document" "$work"
