#!/usr/bin/env bash
# A longer day of ui/core/sync.day.test.js: three devices (two shop files
# through the command driver, one IndexedDB) billing through server faults,
# killed drivers, a reload and a restore, then checked against the server.
#
#   scripts/sync-day.sh [BILLS] [SEEDS]     (default 300 bills, seeds 1,2,3)
#
# The command driver must be built (make build). The suite itself runs a
# short day of 90 bills with one seed.
set -euo pipefail
cd "$(dirname "$0")/.."
export TILLVANE_DAY_BILLS="${1:-300}"
export TILLVANE_DAY_SEEDS="${2:-1,2,3}"
exec npx vitest run ui/core/sync.day.test.js
