#!/usr/bin/env bash
# Runs every benchmark and prints its figures; the services they need are
# started here and stopped at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/services.sh
start_services || { echo "could not start the services"; stop_services; exit 1; }
trap stop_services EXIT

node bench/startup/startup.js
node bench/money/money.js
node bench/store/store.js
node bench/backup/backup.js
node bench/finish/finish.js
node bench/search/search.js
node bench/print/print.js
node bench/bills/bills.js
node bench/reports/reports.js
node bench/import/import.js
node bench/sale/sale.js
node bench/counter/counter.js
node --expose-gc bench/sync/sync.js
