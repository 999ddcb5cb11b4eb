#!/usr/bin/env bash
# Runs every test: the host's GoogleTest suite, the interface's Vitest suite,
# the browser tests in Chromium and the real window under Xvfb. The servers
# they need (X, a session bus, a private CUPS, the account server) are started
# here, on this machine only, and stopped at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
export TILLVANE_ROOT="$PWD"
source scripts/services.sh
start_services || { echo "could not start the test services"; stop_services; exit 1; }
trap stop_services EXIT

failed=0
section() { echo; echo "=== $1"; }

section "host (GoogleTest)"
ctest --test-dir build --output-on-failure -j "$(nproc)" || failed=1

section "interface (Vitest)"
npx vitest run || failed=1

section "screens and window (Playwright, WebDriver)"
node --test --test-concurrency=1 e2e/ || failed=1

echo
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"
