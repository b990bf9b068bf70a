#!/usr/bin/env bash
# Runs a Windows program under Wine against a private CUPS server (private_cups.sh):
#   wine_cups_driver.sh default|no-default -- COMMAND...
# default:    queues Receipt (the default), Kitchen, and Closed, which refuses jobs;
# no-default: queues Counter and Bar, and no default.
# The program finds the queues' capture folder (a path of this machine) in
# TILL_CUPS_CAPTURE_FOLDER. Exits with the program's exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "$1" = --with-server ]; then
  # Inside the running server: make the queues, then become the program.
  queues=$2
  shift 2
  device=capture:$TILL_CUPS_CAPTURE_FOLDER
  case $queues in
    default)
      for queue in Receipt Kitchen Closed; do lpadmin -p "$queue" -E -v "$device"; done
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
trap 'rm -rf "$dir"' EXIT
status=0
TILL_CUPS_CAPTURE_FOLDER=$dir/out \
  bash "$here/private_cups.sh" run "$dir" bash "$here/wine_cups_driver.sh" --with-server "$queues" "$@" ||
  status=$?
exit $status
