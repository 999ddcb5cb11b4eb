#!/usr/bin/env bash
# Starts the development account server (127.0.0.1 only, its data kept under
# the user's data folder), prints the demo shop's sign-in, opens Tillvane, and
# stops the server again when the window closes. `make run` builds first.
#   TILLVANE_DEVSERVER_PORT   the server's port (8787)
set -euo pipefail
cd "$(dirname "$0")/.."

port="${TILLVANE_DEVSERVER_PORT:-8787}"
data="${XDG_DATA_HOME:-$HOME/.local/share}/com.tillvane.desktop-devserver"
app=build/tillvane
[ -x "$app" ] || { echo "$app is missing: run 'make run' (or scripts/build.sh) first" >&2; exit 1; }
mkdir -p -m 700 "$data"
log="$data/devserver.log"

node devserver/server.js --port "$port" --data "$data" >"$log" 2>&1 &
server=$!
# The server may have ended before the window closes (stopped by hand, or
# failed): that is no failure of this run, so neither step may fail here.
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
trap "exit 130" INT TERM

# Up to 30 s: the first start makes the demo shop.
for _ in $(seq 300); do
  grep -q '^demo shop: ' "$log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "The account server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^demo shop: ' "$log" || { echo "The account server did not answer in time; see $log" >&2; exit 1; }

url=$(sed -n 's/^listening on \(http:[^ ]*\).*/\1/p' "$log" | head -1)
# Last, after the build's output, so that they are in sight when the window opens.
echo
echo "The account server runs at $url and keeps its data in $data."
echo "It stops when the Tillvane window is closed."
echo
echo "On Tillvane's sign-in screen, type the web address as shown here: $url"
sed -n 's/^demo shop: /Demo shop: /p' "$log" | head -1
echo

export TILLVANE_DEVSERVER="$url"
"$app" "$@"
