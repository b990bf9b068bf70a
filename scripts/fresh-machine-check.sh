#!/usr/bin/env bash
# Tries the README's two commands as a new user would, as the first commands on a fresh Debian 12
# machine: a minimal root made with debootstrap (nothing but git and ca-certificates added, and an
# /etc/hosts as every install has), a clone of this repository's current commit in it, run as
# root with /proc, /sys, /dev and a new /tmp mounted. Slow (it installs and builds everything from
# nothing) and needs root and the network; not part of the test command.
#
#   bash scripts/fresh-machine-check.sh [--keep] [RESULTS]
#
# RESULTS (default build/fresh-machine/<date-time>) gets the logs of both commands (test.log,
# run-till.log), the screenshot of `run-till.sh --virtual` (till.png), and the root itself
# (root/), which is removed at the end unless --keep is given. Exit code 0 when every test passed
# and the virtual run left a screenshot.
set -euo pipefail

keep=no
if [ "${1:-}" = "--keep" ]; then keep=yes; shift; fi
repository=$(cd "$(dirname "$0")/.." && pwd)
results=$(realpath -m -- "${1:-$repository/build/fresh-machine/$(date -u +%Y%m%d-%H%M%S)}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# A folder with a blank, so that the clone's path is quoted everywhere or fails.
clone="/root/vantrelo till"

[ "$(id -u)" = 0 ] || { echo "fresh-machine-check.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
commit=$(git -C "$repository" rev-parse HEAD)
if [ -n "$(git -C "$repository" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-machine-check.sh: note: changes not committed are not part of the check (it clones $commit)" >&2
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    debootstrap >/dev/null
fi
if [ -e "$results" ] && [ -n "$(ls -A "$results")" ]; then
  echo "fresh-machine-check.sh: $results is not empty" >&2
  exit 2
fi
mkdir -p "$results"
root=$results/root

say() { echo "$(date -u +%H:%M:%S) $*" | tee -a "$results/summary.txt"; }

say "making a fresh Debian 12 root (minbase, git, ca-certificates) in $root"
debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" \
  >"$results/debootstrap.log" 2>&1
printf '127.0.0.1\tlocalhost\n127.0.1.1\tfreshmachine\n\n::1\tlocalhost ip6-localhost ip6-loopback\nff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n' \
  >"$root/etc/hosts"
echo freshmachine >"$root/etc/hostname"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks "$repository" "$root$clone"
git -C "$root$clone" checkout --quiet --detach "$commit"
say "cloned $commit into $clone"

# Runs a command line (its arguments as $1, ...) as root inside the fresh root, with the
# environment of a root login, in a mount namespace of its own so that no mount outlives it.
in_root() {
  unshare --mount --propagation private -- "$BASH" -c '
    root=$1
    shift
    # On a machine the root folder is a mount of its own, and new namespaces rely on that.
    mount --bind "$root" "$root"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      TERM=dumb /bin/bash -c "$1" root-shell "${@:2}"' in_root "$root" "$@"
}

passed=yes
started=$SECONDS
if in_root 'cd "$1" && bash scripts/test.sh' "$clone" >"$results/test.log" 2>&1; then
  say "bash scripts/test.sh passed in $((SECONDS - started)) s: $(grep -E 'tests passed' "$results/test.log" | tail -1)"
else
  passed=no
  say "bash scripts/test.sh FAILED after $((SECONDS - started)) s: $(grep -E 'tests passed|tests failed' "$results/test.log" | tail -1)"
  cp -r "$root$clone/build/test/tests/e2e/worlds" "$results/worlds" 2>/dev/null || true
fi

started=$SECONDS
if in_root 'cd "$1" && bash scripts/run-till.sh --virtual till.png' "$clone" >"$results/run-till.log" 2>&1 &&
  [ -s "$root$clone/till.png" ]; then
  cp "$root$clone/till.png" "$results/till.png"
  say "bash scripts/run-till.sh --virtual till.png left a screenshot in $((SECONDS - started)) s: $results/till.png"
else
  passed=no
  say "bash scripts/run-till.sh --virtual till.png FAILED after $((SECONDS - started)) s (see run-till.log)"
fi

if [ "$keep" = no ]; then
  if grep -qF " $root/" /proc/mounts; then
    say "the root is left in place: something is still mounted in it"
  else
    rm -rf --one-file-system "$root"
  fi
fi
if [ "$passed" = yes ]; then say "PASSED"; else say "FAILED"; fi
[ "$passed" = yes ]
