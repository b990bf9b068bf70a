#!/usr/bin/env bash
# Prints how many compile jobs to run at once: one per processor, but no more than the memory now
# available holds. The heaviest compile of any of our builds (a test file of the sanitizer build)
# peaks at about 0.95 GiB; 1.25 GiB per job leaves room for the linker and the rest of the machine.
set -euo pipefail
# TILL_JOBS, when set, is the number asked for.
if [ -n "${TILL_JOBS:-}" ]; then
  echo "$TILL_JOBS"
  exit 0
fi
per_job_kib=$((1280 * 1024))
available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
jobs=$((available_kib / per_job_kib))
processors=$(nproc)
[ "$jobs" -le "$processors" ] || jobs=$processors
[ "$jobs" -ge 1 ] || jobs=1
echo "$jobs"
