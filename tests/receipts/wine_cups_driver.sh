#!/usr/bin/env bash
# Runs a Windows program under Wine against a private CUPS server (tests/peers/private_cups.sh):
#   wine_cups_driver.sh default|no-default -- COMMAND...
# default:    queues Receipt (the default), Kitchen, Küche-厨房 (a name in other scripts, as a
#             shop's printer may have), and Closed, which refuses jobs;
# no-default: queues Counter and Bar, and no default.
# The program finds the queues' capture folder (a path of this machine) in
# TILL_CUPS_CAPTURE_FOLDER. Exits with the program's exit code.
#
# The program runs in a Wine prefix of its own, made afresh: Wine's spooler reads the printers
# from CUPS only in the first process of a prefix that loads it while no other such process
# runs, so in the shared prefix another test's program (with no private server) could leave it
# no printers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "$1" = --with-server ]; then
  # Inside the running server: make the queues, then become the program.
  queues=$2
  shift 2
  device=capture:/jobs
  case $queues in
    default)
      for queue in Receipt Kitchen Küche-厨房 Closed; do lpadmin -p "$queue" -E -v "$device"; done
      cupsreject Closed
      lpadmin -d Receipt
      ;;
    no-default)
      for queue in Counter Bar; do lpadmin -p "$queue" -E -v "$device"; done
      ;;
  esac
  exec "$@"
fi

queues=$1
shift
[ "${1:-}" = -- ] && shift
dir=$(mktemp -d /tmp/till-wine-cups-XXXXXX)
export WINEPREFIX=$dir/wine-prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; rm -rf "$dir"' EXIT
# Booted before the program runs: a boot still under way when the run ends could leave one of its
# processes starting without a server, holding the caller's output open.
bash "$here/../../scripts/wine-prefix.sh" start "$WINEPREFIX" >/dev/null 2>&1
status=0
mkdir -p "$dir/out/jobs"
TILL_CUPS_CAPTURE_FOLDER=$dir/out/jobs \
  bash "$here/../peers/private_cups.sh" run "$dir" bash "$here/wine_cups_driver.sh" --with-server "$queues" "$@" ||
  status=$?
exit $status
