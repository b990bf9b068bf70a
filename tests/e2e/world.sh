#!/usr/bin/env bash
# Runs a command inside a private test world: its own mount, network and process namespaces,
# loopback only, the vendor's host names pointed at 127.0.0.1, a test certificate authority
# trusted system-wide (for this world only), an X server with 1 to 3 dummy monitors, openbox,
# a private session bus, and the local HTTPS server that plays the vendor on port 443.
#
#   world.sh [--monitors N | --layout WxH+X+Y,...] [--host NAME]... [--no-vendor] [--one-processor] [--no-window-manager] WORKDIR -- COMMAND [ARG]...
#   world.sh --check       says whether worlds can run on this machine (exit code 0) or why not (1)
#
# WORKDIR holds everything the world makes (certificates, logs, home and XDG folders, the
# vendor server's fixtures and records); it is emptied first if an earlier world left it.
# COMMAND runs with DISPLAY, HOME, TMPDIR, the XDG folders, the session bus and the E2E_*
# variables below set, and without the user's printer choice (PRINTER, LPDEST, CUPS_*). The exit
# code is COMMAND's. SIGTERM or SIGINT stops the command and the world; nothing of the world
# outlives this script.
#
#   E2E_WORKDIR   the work folder           E2E_VENDOR  the vendor server's folder (fixtures, records)
#   E2E_CA        the test authority (PEM)  E2E_LOGS    logs of Xorg, openbox, the bus, the vendor
#   E2E_LAYOUT    the monitors, WxH+X+Y,... with the primary first
#   E2E_ONE_PROCESSOR=yes     (--one-processor) the system reports one processor online
#   E2E_NO_WINDOW_MANAGER=yes (--no-window-manager) no openbox: a bare X session
#
# Exit code 1 with the reason when the world cannot run here (not root, namespaces refused):
# a test that cannot run has failed, it is never skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

usage() {
  sed -n '7,8p' "$0" | sed 's/^#   //' >&2
  exit 2
}

# The layouts for --monitors: the first monitor is the primary one.
layout_for() {
  case "$1" in
    1) echo "1920x1080+0+0" ;;
    2) echo "1920x1080+0+0,1280x1024+1920+0" ;;
    3) echo "1920x1080+0+0,1280x1024+1920+0,1024x768+3200+0" ;;
    *) echo "world.sh: --monitors takes 1, 2 or 3" >&2; exit 2 ;;
  esac
}

# ---------------------------------------------------------------------------------------------
# Inside the namespaces: this process is the world's first process (pid 1).
# ---------------------------------------------------------------------------------------------
inside() {
  local workdir=$1 layout=$2 vendor=$3
  shift 3
  local logs=$workdir/logs run=$workdir/run
  local -a pids=()
  local command_pid=""

  teardown() {
    trap - TERM INT
    [ -n "$command_pid" ] && kill -TERM -- "-$command_pid" 2>/dev/null || true
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
  }
  on_signal() {
    teardown
    exit 143
  }
  trap on_signal TERM INT

  # Network: loopback only. A second loopback address lets GLib's resolver (which asks with
  # AI_ADDRCONFIG) resolve names from the hosts file.
  ip link set lo up
  ip addr add 127.0.0.2/8 dev lo

  # Some containers have no hosts file to mount over: lay a layer over /etc, for this world only.
  if [ ! -e /etc/hosts ]; then
    mkdir -p "$workdir/etc-layer"
    mount -t tmpfs e2e-etc "$workdir/etc-layer"
    mkdir "$workdir/etc-layer/upper" "$workdir/etc-layer/work"
    # Relative folders keep blanks and commas of the work folder out of the mount options.
    (cd "$workdir/etc-layer" && mount -t overlay e2e-etc -o lowerdir=/etc,upperdir=upper,workdir=work /etc)
    touch /etc/hosts
  fi
  mount --bind "$workdir/etc/hosts" /etc/hosts
  mount --bind "$workdir/etc/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
  # Private X socket and compiled-keymap folders, so that worlds running side by side never meet.
  mkdir -p /tmp/.X11-unix /var/lib/xkb
  mount -t tmpfs -o mode=1777 e2e-x11 /tmp/.X11-unix
  mount -t tmpfs e2e-xkb /var/lib/xkb
  mount -t proc proc /proc
  if [ "${E2E_ONE_PROCESSOR:-}" = yes ]; then
    # The C library counts the processors online from this file.
    echo 0 >"$workdir/etc/cpu-online"
    mount --bind "$workdir/etc/cpu-online" /sys/devices/system/cpu/online
  fi

  export HOME=$workdir/home
  export XDG_RUNTIME_DIR=$run XDG_CACHE_HOME=$workdir/home/.cache
  export XDG_CONFIG_HOME=$workdir/home/.config XDG_DATA_HOME=$workdir/home/.local/share
  export TMPDIR=$workdir/tmp DISPLAY=:0 NO_AT_BRIDGE=1
  export E2E_WORKDIR=$workdir E2E_VENDOR=$workdir/vendor E2E_CA=$workdir/ca/ca.pem E2E_LOGS=$logs
  export E2E_LAYOUT=$layout
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY XAUTHORITY
  # The user's printer choice would otherwise decide the default printer the tests see.
  unset PRINTER LPDEST CUPS_SERVER CUPS_ENCRYPTION CUPS_USER IPP_PORT

  local bus_address
  bus_address="unix:path=$(dbus_escaped "$run/bus")"
  dbus-daemon --session --nofork --nopidfile --address="$bus_address" >"$logs/dbus.log" 2>&1 &
  pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS=$bus_address

  Xorg :0 -noreset -nolisten tcp -nolock -novtswitch -sharevts \
    -config "$here/xorg-dummy.conf" -configdir "$workdir/etc/xorg.conf.d" \
    -logfile "$logs/xorg.log" >/dev/null 2>&1 &
  pids+=($!)
  wait_for "the X server" xrandr --current
  configure_monitors "$layout"

  if [ "${E2E_NO_WINDOW_MANAGER:-}" != yes ]; then
    openbox --sm-disable >"$logs/openbox.log" 2>&1 &
    pids+=($!)
    # openbox announces itself before it has loaded its theme, and a window mapped in between is
    # never managed: wait for the theme.
    wait_for "openbox" sh -c 'xprop -root _OB_THEME | grep -q " = "'
  fi

  if [ "$vendor" = yes ]; then
    python3 "$here/vendor_server.py" --folder "$workdir/vendor" \
      --cert "$workdir/ca/server.pem" --key "$workdir/ca/server.key" \
      >"$logs/vendor.log" 2>&1 &
    pids+=($!)
    wait_for "the vendor server" test -e "$workdir/vendor/ready"
  fi
  wait_for "the session bus" test -S "$run/bus"

  # The command gets a process group of its own, so that stopping it stops its children.
  set +e
  setsid "$@" &
  command_pid=$!
  wait "$command_pid"
  local status=$?
  set -e
  command_pid=""
  teardown
  exit "$status"
}

# A value for a D-Bus address: every byte outside [-0-9A-Za-z_/.\*] written as %XX.
dbus_escaped() {
  local LC_ALL=C
  local text=$1 escaped="" char hex i
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    case "$char" in
      [-0-9A-Za-z_/.\\*]) escaped+=$char ;;
      *) printf -v hex '%%%02X' "'$char"; escaped+=$hex ;;
    esac
  done
  printf '%s' "$escaped"
}

wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + 60))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -gt "$deadline" ]; then
      echo "world.sh: $what did not come up; logs are in $E2E_LOGS" >&2
      exit 1
    fi
    sleep 0.01
  done
}

configure_monitors() {
  local -a args=() modes=()
  local index=0 spec size x y
  IFS=',' read -ra specs <<<"$1"
  for spec in "${specs[@]}"; do
    size=${spec%%+*}
    x=${spec#*+}; x=${x%%+*}
    y=${spec##*+}
    modes+=(--addmode "DUMMY$index" "$size")
    args+=(--output "DUMMY$index" --mode "$size" --pos "${x}x${y}")
    [ "$index" = 0 ] && args+=(--primary)
    index=$((index + 1))
  done
  xrandr "${modes[@]}"
  xrandr "${args[@]}"
  # The dummy driver reports the added outputs as connected only after a probe; until then GDK,
  # which reads the current state without probing, sees the first monitor alone.
  xrandr >/dev/null
}

# ---------------------------------------------------------------------------------------------
# Outside: prepare the work folder, then enter the namespaces and forward signals.
# ---------------------------------------------------------------------------------------------
make_certificates() {
  local ca=$1
  shift
  local san="" name
  for name in "$@"; do san+="${san:+,}DNS:$name"; done
  san+=",IP:127.0.0.1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Till E2E Test Authority" -keyout "$ca/ca.key" -out "$ca/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=$1" -keyout "$ca/server.key" -out "$ca/server.csr" 2>/dev/null
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
    -days 2 -out "$ca/server.pem" \
    -extfile <(printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san") \
    2>/dev/null
}

prepare() {
  local workdir=$1
  shift
  if [ -e "$workdir" ]; then
    if [ -e "$workdir/.e2e-world" ]; then
      rm -rf "${workdir:?}"/* "$workdir"/.e2e-world
    elif [ -n "$(ls -A "$workdir")" ]; then
      echo "world.sh: $workdir is not empty and was not made by an earlier world" >&2
      exit 2
    fi
  fi
  mkdir -p "$workdir"/{ca,etc/xorg.conf.d,home,logs,run,tmp,vendor}
  chmod 700 "$workdir/run"
  touch "$workdir/.e2e-world"
  make_certificates "$workdir/ca" "$@"
  {
    echo "127.0.0.1 localhost"
    echo "127.0.0.1 $*"
    echo "::1 localhost"
  } >"$workdir/etc/hosts"
  cat /etc/ssl/certs/ca-certificates.crt "$workdir/ca/ca.pem" >"$workdir/etc/ca-certificates.crt"
}

require_a_world_can_run() {
  local why="world.sh: the end-to-end tests cannot run here"
  if [ "$(id -u)" != 0 ]; then
    echo "$why: they need root (namespaces, bind mounts, port 443), and this is user $(id -un)." >&2
    exit 1
  fi
  local refusal
  if ! refusal=$(unshare --mount --net --pid --fork true 2>&1); then
    echo "$why: this machine refuses new mount, network and process namespaces (${refusal:-unshare failed})." >&2
    exit 1
  fi
}

main() {
  local layout vendor=yes
  layout=$(layout_for 3)
  local -a hosts=(www.vantrelo.io vantrelo.io evil.vantrelo.io other.example)
  while [ $# -gt 0 ]; do
    case "$1" in
      --monitors) layout=$(layout_for "${2:?}"); shift 2 ;;
      --layout) layout=${2:?}; shift 2 ;;
      --host) hosts+=("${2:?}"); shift 2 ;;
      --no-vendor) vendor=no; shift ;;
      --one-processor) export E2E_ONE_PROCESSOR=yes; shift ;;
      --no-window-manager) export E2E_NO_WINDOW_MANAGER=yes; shift ;;
      --inside) shift; inside "$@" ;;
      --check) require_a_world_can_run; exit 0 ;;
      -h|--help) usage ;;
      -*) usage ;;
      *) break ;;
    esac
  done
  [ $# -ge 3 ] && [ "$2" = "--" ] || usage
  require_a_world_can_run
  local workdir
  workdir=$(realpath -m "$1")
  shift 2
  prepare "$workdir" "${hosts[@]}"

  # unshare does not pass signals on to the world, so forward them to its first process;
  # --kill-child ends the world should this script itself be killed.
  unshare --mount --net --pid --fork --kill-child \
    "$BASH" "$0" --inside "$workdir" "$layout" "$vendor" "$@" &
  local unshare_pid=$!
  forward() {
    local child
    child=$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)
    [ -n "$child" ] && kill -TERM $child 2>/dev/null || true
  }
  trap forward TERM INT
  local status=0
  while :; do
    wait "$unshare_pid" && status=0 || status=$?
    # A trapped signal interrupts wait; keep waiting for the world to finish its teardown.
    kill -0 "$unshare_pid" 2>/dev/null || break
  done
  exit "$status"
}

main "$@"
