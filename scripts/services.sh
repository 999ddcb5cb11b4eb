# Sourced by the test and benchmark scripts: starts what the tests need, on
# this machine only, and stops it again. Exports:
#   DISPLAY                   a private Xvfb screen
#   DBUS_SESSION_BUS_ADDRESS  a private session bus
#   CUPS_SERVER               a private cupsd's socket (scripts/cupsd.sh)
#   TILLVANE_DEVSERVER        the account server, http://127.0.0.1:PORT, in test mode
#   TILLVANE_SERVICES_DIR     a temporary folder for all of their files

_services_pids=()

# Waits of up to 30 s: a busy machine (several test runs at once) starts
# these slowly, and a failed start ends the wait at once where it can tell.
_wait_for() {  # command, tries (tenths of a second)
  local i
  for ((i = 0; i < $2; i++)); do eval "$1" && return 0; sleep 0.1; done
  return 1
}

start_services() {
  TILLVANE_SERVICES_DIR=$(mktemp -d /tmp/tillvane-services.XXXXXX)
  export TILLVANE_SERVICES_DIR

  # Xvfb picks a free display itself and writes its number, so that several
  # test runs on one machine never race for the same one.
  local displayfile="$TILLVANE_SERVICES_DIR/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile" >"$TILLVANE_SERVICES_DIR/xvfb.log" 2>&1 &
  _services_pids+=($!)
  _wait_for "[ -s '$displayfile' ]" 300 || { echo "Xvfb did not start"; return 1; }
  local n
  n=$(tr -d '[:space:]' <"$displayfile")
  export DISPLAY=":$n"
  _wait_for "[ -e /tmp/.X11-unix/X$n ]" 300 || { echo "Xvfb did not start"; return 1; }

  eval "$(dbus-launch --sh-syntax)"
  export DBUS_SESSION_BUS_ADDRESS
  _services_pids+=("$DBUS_SESSION_BUS_PID")

  # An unlocked keyring of its own on that bus for the token store, so that no
  # test meets the desktop's unlock prompt; its files stay in the services folder.
  if command -v gnome-keyring-daemon >/dev/null; then
    local keyring="$TILLVANE_SERVICES_DIR/keyring"
    mkdir -p "$keyring/data" "$keyring/run" && chmod 700 "$keyring/run"
    printf '\n' | HOME="$keyring" XDG_DATA_HOME="$keyring/data" XDG_RUNTIME_DIR="$keyring/run" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >"$TILLVANE_SERVICES_DIR/keyring.log" 2>&1 &
    _services_pids+=($!)
    _wait_for "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true" 300 ||
      { echo "the keyring did not start"; cat "$TILLVANE_SERVICES_DIR/keyring.log"; return 1; }
  fi

  if [ -f scripts/cupsd.sh ]; then
    source scripts/cupsd.sh
    start_cupsd || { echo "cupsd did not start"; return 1; }
  fi

  if [ -f devserver/server.js ]; then
    local log="$TILLVANE_SERVICES_DIR/devserver.log"
    node devserver/server.js --port 0 --test >"$log" 2>&1 &
    _services_pids+=($!)
    _wait_for "grep -q '^listening on ' '$log'" 300 || { echo "the account server did not start"; cat "$log"; return 1; }
    TILLVANE_DEVSERVER=$(sed -n 's/^listening on \(http:[^ ]*\).*/\1/p' "$log" | head -1)
    export TILLVANE_DEVSERVER
  fi
  return 0
}

stop_services() {
  declare -F stop_cupsd >/dev/null && stop_cupsd
  local pid
  for pid in "${_services_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${_services_pids[@]}"; do wait "$pid" 2>/dev/null; done
  _services_pids=()
  [ -n "${TILLVANE_SERVICES_DIR:-}" ] && rm -rf "$TILLVANE_SERVICES_DIR"
  return 0
}
