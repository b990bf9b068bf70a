#!/usr/bin/env bash
# Tries each of the README's commands as a new user would, each as the first command on a fresh
# Debian 12 machine of its own: a minimal root made with debootstrap (nothing but git and
# ca-certificates added, and an /etc/hosts as every install has) with a clone of this repository's
# current commit in a folder with a blank, copied anew for each command and run as root with
# /proc, /sys, /dev and a new /tmp mounted. Slow (each installs and builds from nothing) and needs
# root and the network; not part of the test command.
#
#   bash scripts/fresh-machine-check.sh [--keep] [--only NAME[,NAME]...] [RESULTS]
#
# The commands, each on its own copy of the fresh root:
#   tests     bash scripts/test.sh, in a clone that belongs to an ordinary user; afterwards that
#             user runs bash scripts/run-till.sh --virtual in the same clone
#   till      bash scripts/run-till.sh --virtual till.png
#   windows   bash scripts/build-windows.sh build/windows, then its tests under Wine
#   fuzz      the README's fuzzing lines, each target for a few seconds
#
# RESULTS (default build/fresh-machine/<date-time>) gets each command's log, the screenshots,
# what each command installed (packages and size) and summary.txt; the roots are removed at the
# end unless --keep is given. --only runs the named commands alone. Exit code 0 when every command
# that ran passed.
set -euo pipefail

keep=no
only=tests,till,windows,fuzz
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=yes; shift ;;
    --only) only=$2; shift 2 ;;
    *) break ;;
  esac
done
wanted() { [[ ",$only," == *",$1,"* ]]; }
repository=$(cd "$(dirname "$0")/.." && pwd)
results=$(realpath -m -- "${1:-$repository/build/fresh-machine/$(date -u +%Y%m%d-%H%M%S)}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# A folder with a blank, so that the clone's path is quoted everywhere or fails.
clone="/home/shopdev/vantrelo till"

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
pristine=$results/pristine

say() { echo "$(date -u +%H:%M:%S) $*" | tee -a "$results/summary.txt"; }

say "making a fresh Debian 12 root (minbase, git, ca-certificates) in $pristine"
debootstrap --variant=minbase --include=git,ca-certificates bookworm "$pristine" "$mirror" \
  >"$results/debootstrap.log" 2>&1
printf '127.0.0.1\tlocalhost\n127.0.1.1\tfreshmachine\n\n::1\tlocalhost ip6-localhost ip6-loopback\nff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n' \
  >"$pristine/etc/hosts"
echo freshmachine >"$pristine/etc/hostname"
cp /etc/resolv.conf "$pristine/etc/resolv.conf"
chroot "$pristine" useradd --create-home --user-group shopdev
git clone --quiet --no-hardlinks "$repository" "$pristine$clone"
git -C "$pristine$clone" checkout --quiet --detach "$commit"
chroot "$pristine" chown -R shopdev:shopdev "$clone"
say "cloned $commit into $clone"

# Runs a command line (its arguments as $1, ...) in ROOT, with the environment of a login of USER
# (root or shopdev), in a mount namespace of its own so that no mount outlives it.
in_root() {
  local root=$1 user=$2
  shift 2
  unshare --mount --propagation private -- "$BASH" -c '
    root=$1 user=$2
    shift 2
    # On a machine the root folder is a mount of its own, and new namespaces rely on that.
    mount --bind "$root" "$root"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    home=/root
    [ "$user" = root ] || home=/home/$user
    exec chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" USER="$user" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
      /bin/bash -c "$1" root-shell "${@:2}"' in_root "$root" "$user" "$@"
}

# What the packages of ROOT take: their count and installed size in MiB.
installed() {
  chroot "$1" dpkg-query -W -f '${Installed-Size}\n' | awk '{ size += $1; n++ } END { printf "%d packages, %d MiB", n, size / 1024 }'
}

passed=yes
# check NAME COMMAND-LINE: runs COMMAND-LINE as root in the clone, on a fresh copy of the root.
check() {
  local name=$1 command=$2 root=$results/$1-root started=$SECONDS before
  cp -a "$pristine" "$root"
  before=$(installed "$root")
  if in_root "$root" root 'cd "$1" && '"$command" "$clone" >"$results/$name.log" 2>&1; then
    say "$name: passed in $((SECONDS - started)) s: $command"
  else
    passed=no
    say "$name: FAILED after $((SECONDS - started)) s: $command (see $name.log)"
  fi
  echo "$name: installed before $before, after $(installed "$root")" >>"$results/installed.txt"
}

# Removes a root unless --keep was given.
remove_root() {
  [ "$keep" = no ] || return 0
  if grep -qF " $1/" /proc/mounts; then
    say "$1 is left in place: something is still mounted in it"
  else
    rm -rf --one-file-system "$1"
  fi
}

if wanted tests; then
  check tests 'bash scripts/test.sh'
  say "tests: $(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$results/tests.log" | tail -1 || echo 'no count line')"
  [ -d "$results/tests-root$clone/build/test/tests/e2e/worlds" ] &&
    cp -r "$results/tests-root$clone/build/test/tests/e2e/worlds" "$results/worlds" 2>/dev/null || true
  # The clone's owner builds and runs the till after root's test run there.
  if in_root "$results/tests-root" shopdev 'cd "$1" && bash scripts/run-till.sh --virtual owner.png' "$clone" \
       >"$results/owner-run-till.log" 2>&1 && [ -s "$results/tests-root$clone/owner.png" ]; then
    cp "$results/tests-root$clone/owner.png" "$results/owner.png"
    say "tests: the clone's owner ran the till after root's test run"
  else
    passed=no
    say "tests: the clone's owner could NOT run the till after root's test run (see owner-run-till.log)"
  fi
  remove_root "$results/tests-root"
fi

if wanted till; then
  check till 'bash scripts/run-till.sh --virtual till.png && test -s till.png'
  cp "$results/till-root$clone/till.png" "$results/till.png" 2>/dev/null || true
  remove_root "$results/till-root"
fi

if wanted windows; then
  check windows 'bash scripts/build-windows.sh build/windows && ctest --test-dir build/windows --output-on-failure'
  remove_root "$results/windows-root"
fi

if wanted fuzz; then
  check fuzz "$(sed -n '/^    bash scripts\/setup.sh fuzz$/,/^$/p' "$repository/README.md" | sed 's/^    //; s/-max_total_time=[0-9]*/-max_total_time=5/' |
    sed -z 's/\\\n//g; s/\n\+$//; s/\n/ \&\& /g')"
  remove_root "$results/fuzz-root"
fi
remove_root "$pristine"

if [ "$passed" = yes ]; then say "PASSED"; else say "FAILED"; fi
[ "$passed" = yes ]
