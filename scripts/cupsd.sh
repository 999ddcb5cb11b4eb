# Sourced by scripts/services.sh: a private CUPS scheduler for the printing
# tests, with its configuration, spool and logs under $TILLVANE_SERVICES_DIR.
# It listens only on a socket of its own and holds two raw queues on a small
# "capture" backend that writes each job, byte for byte, to
#   $TILLVANE_CAPTURE_DIR/job-<id>.data   (the job's bytes)
#   $TILLVANE_CAPTURE_DIR/job-<id>.queue  (the queue it was sent to)
#   $TILLVANE_CAPTURE_DIR/job-<id>.title  (the job's title, written last)
# Exports CUPS_SERVER, TILLVANE_CAPTURE_DIR and TILLVANE_CUPS_QUEUES (the
# queue names, separated by spaces, in the order CUPS lists them).

_cupsd_pid=""

start_cupsd() {
  local dir="$TILLVANE_SERVICES_DIR/cups"
  local sbin
  sbin=$(command -v cupsd || echo /usr/sbin/cupsd)
  local lpadmin
  lpadmin=$(command -v lpadmin || echo /usr/sbin/lpadmin)
  [ -x "$sbin" ] && [ -x "$lpadmin" ] || { echo "cupsd or lpadmin is missing (cups-daemon, cups-client)"; return 1; }

  mkdir -p "$dir"/{etc,spool/tmp,cache,state,log,capture,bin/backend}
  chmod 0755 "$dir" "$dir/bin" "$dir/bin/backend"

  # cupsd runs helpers from ServerBin: lend it the system's, plus our backend.
  local sub
  for sub in /usr/lib/cups/*; do
    [ "$(basename "$sub")" = backend ] || ln -s "$sub" "$dir/bin/$(basename "$sub")"
  done
  # Mode 0700: cupsd runs such a backend as the user it runs as itself.
  cat >"$dir/bin/backend/capture" <<'EOF'
#!/bin/sh
# capture backend: DEVICE_URI is capture:FOLDER; argv is job-id user title copies options [file].
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Capture to a folder"'; exit 0; }
folder=${DEVICE_URI#capture:}
umask 022
if [ -n "$6" ]; then cat -- "$6"; else cat; fi >"$folder/job-$1.part" || exit 1
mv -- "$folder/job-$1.part" "$folder/job-$1.data"
printf '%s' "$PRINTER" >"$folder/job-$1.queue"
printf '%s' "$3" >"$folder/job-$1.title"
EOF
  chmod 0700 "$dir/bin/backend/capture"

  cat >"$dir/etc/cupsd.conf" <<EOF
Listen $dir/cups.sock
LogLevel warn
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
MaxJobs 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin $dir/bin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice No
EOF

  "$sbin" -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
  _cupsd_pid=$!
  export CUPS_SERVER="$dir/cups.sock"
  local i
  # Up to 30 s: a busy machine starts it slowly.
  for ((i = 0; i < 300; i++)); do
    [ -S "$CUPS_SERVER" ] && lpstat -r >/dev/null 2>&1 && break
    kill -0 "$_cupsd_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! lpstat -r >/dev/null 2>&1; then
    echo "the private cupsd did not start:"; cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null
    stop_cupsd
    return 1
  fi

  export TILLVANE_CAPTURE_DIR="$dir/capture"
  export TILLVANE_CUPS_QUEUES="Tillvane_Receipts Tillvane_Spare"
  local q
  for q in $TILLVANE_CUPS_QUEUES; do
    "$lpadmin" -p "$q" -E -v "capture:$TILLVANE_CAPTURE_DIR" 2>>"$dir/log/lpadmin.log" \
      || { echo "could not add the queue $q:"; cat "$dir/log/lpadmin.log"; stop_cupsd; return 1; }
  done
  return 0
}

stop_cupsd() {
  if [ -n "$_cupsd_pid" ]; then
    kill "$_cupsd_pid" 2>/dev/null
    wait "$_cupsd_pid" 2>/dev/null
    _cupsd_pid=""
  fi
  unset CUPS_SERVER TILLVANE_CAPTURE_DIR TILLVANE_CUPS_QUEUES
  return 0
}
