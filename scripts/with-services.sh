#!/usr/bin/env bash
# Runs one command with the test services started around it, e.g.
#   scripts/with-services.sh node --test e2e/sign-in.test.js
set -uo pipefail
cd "$(dirname "$0")/.."
export TILLVANE_ROOT="$PWD"
source scripts/services.sh
start_services || { echo "could not start the test services"; stop_services; exit 1; }
trap stop_services EXIT
"$@"
