#!/usr/bin/env bash
# A private CUPS server for tests, all of it in a folder of the caller's: its configuration, a
# socket to listen on (clients find it through CUPS_SERVER=DIR/cups.sock) and a "capture"
# backend. A queue whose device URI is capture:/NAME delivers each job, byte for byte, to
# DIR/out/NAME/job-<id> and its title to DIR/out/NAME/title-<id> (the folder is made when
# needed); the URI holds no path of this machine, so DIR may hold blanks.
#   private_cups.sh serve DIR        set DIR up and run the server in the foreground
#   private_cups.sh run DIR CMD...   set DIR up, run CMD against the server, stop the server;
#                                    exits with CMD's exit code
set -euo pipefail
mode=$1
dir=$(cd "$2" && pwd)
shift 2

set_up() {
  # The server reads the folder as another user; the backend runs as root because only root
  # may run it, so it can write into the folder.
  chmod 755 "$dir"
  mkdir -p "$dir"/{root,bin/backend,bin/daemon,state,cache,spool,tmp,log,out}
  ln -sf /usr/lib/cups/daemon/cups-exec "$dir/bin/daemon/cups-exec"
  {
    echo '#!/bin/sh'
    echo 'if [ $# -eq 0 ]; then echo '"'"'direct capture "Unknown" "Job capture"'"'"'; exit 0; fi'
    # The folder in single quotes, each of its own quotes written as '\''.
    printf "out='%s'/\"\${DEVICE_URI#capture:/}\"\n" "${dir//\'/\'\\\'\'}/out"
    echo 'mkdir -p "$out"'
    echo 'printf '"'"'%s'"'"' "$3" > "$out/title-$1"'
    echo 'if [ -n "$6" ]; then cat "$6"; else cat; fi > "$out/.job-$1" && mv "$out/.job-$1" "$out/job-$1"'
  } >"$dir/bin/backend/capture"
  chmod 700 "$dir/bin/backend/capture"
  cat >"$dir/root/cupsd.conf" <<EOF
Listen $dir/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
AccessLogLevel all
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF
  cat >"$dir/root/cups-files.conf" <<EOF
ServerRoot $dir/root
ServerBin $dir/bin
StateDir $dir/state
CacheDir $dir/cache
RequestRoot $dir/spool
TempDir $dir/tmp
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
FileDevice Yes
EOF
}

server=(/usr/sbin/cupsd -f -c "$dir/root/cupsd.conf" -s "$dir/root/cups-files.conf")

case $mode in
  serve)
    set_up
    exec "${server[@]}"
    ;;
  run)
    set_up
    "${server[@]}" &
    pid=$!
    trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
    for _ in $(seq 3000); do
      [ -S "$dir/cups.sock" ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.01
    done
    if [ ! -S "$dir/cups.sock" ]; then
      echo "the private CUPS server did not start:" >&2
      cat "$dir/log/error_log" >&2 || true
      exit 1
    fi
    # No personal lpoptions, no destination from the caller's environment.
    status=0
    env -u PRINTER -u LPDEST CUPS_SERVER="$dir/cups.sock" HOME="$dir" "$@" || status=$?
    exit $status
    ;;
  *)
    echo "usage: $0 serve|run DIR [CMD...]" >&2
    exit 2
    ;;
esac
