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
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)" || failed=1

section "interface (Vitest)"
timeout --kill-after=30 1800 npx vitest run || failed=1

section "screens and window (Playwright, WebDriver)"
# A bound on the whole run, so that a stuck test fails instead of stalling.
timeout --kill-after=30 1800 node --test --test-concurrency=1 --test-timeout=300000 e2e/ || failed=1

echo
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"
