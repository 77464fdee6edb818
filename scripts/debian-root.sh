#!/usr/bin/env bash
# Debian bookworm root file systems for the package and image tests.
#
#   debian-root.sh make ROOT CACHE [PACKAGE|./file.deb ...]
#       A fresh minimal bookworm (the base of bookworm-slim) in ROOT, with the
#       given packages installed by apt-get (dependencies resolved from Debian).
#       The base is built once with mmdebstrap and kept as CACHE/bookworm-minbase.tar,
#       so every test of a run extracts the same tarball.
#   debian-root.sh base CACHE
#       Only builds (or finds) the cached base tarball; prints its path.
#   debian-root.sh run ROOT COMMAND...
#       Runs COMMAND inside ROOT (chroot in a private mount namespace with its
#       own /proc and /dev; the network is the host's, loopback included).
#   debian-root.sh check
#       Exits 0 when roots can be made here; otherwise prints why and exits 1.
set -euo pipefail

SUITE=bookworm
MIRROR=${VX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

check() {
  if [ "$(id -u)" -ne 0 ]; then echo "needs root (chroot and mounts)"; return 1; fi
  command -v mmdebstrap >/dev/null || { echo "mmdebstrap is not installed"; return 1; }
  command -v unshare >/dev/null || { echo "unshare is not installed"; return 1; }
  unshare --mount true 2>/dev/null || { echo "cannot make a mount namespace here"; return 1; }
  return 0
}

base() {
  local cache=$1 tar=$1/$SUITE-minbase.tar
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  # A base older than a week is made again, so apt does not fetch half the archive.
  if [ -s "$tar" ] && [ -z "$(find "$tar" -mtime +7)" ]; then
    echo "$tar"
    return
  fi
  # mmdebstrap picks the format from the name: keep ".tar" at the end.
  rm -rf "$cache/building.tar"
  mmdebstrap --variant=minbase --mode=root --quiet --include=ca-certificates \
    --aptopt='Acquire::Retries "3"' "$SUITE" "$cache/building.tar" "$MIRROR" >&2
  mv "$cache/building.tar" "$tar"
  echo "$tar"
}

run() {
  local root=$1
  shift
  # The mounts live and die with the namespace: nothing is left mounted.
  # /dev is a tmpfs of its own with the few nodes programs expect, never the
  # host's /dev: a package script that replaces a node must not reach it.
  # --kill-child passes a SIGTERM of ours on to the command.
  ${RUN_EXEC:-} unshare --mount --propagation private --fork --kill-child=SIGTERM -- sh -ec '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=0755,size=1m vxdev "$root/dev"
    for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
      IFS=: read name major minor <<EOT
$n
EOT
      mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$root" "$@"' sh "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "$@"
}

make_root() {
  local root=$1 cache=$2
  shift 2
  local tar
  tar=$(base "$cache")
  mkdir -p "$root"
  tar -C "$root" -xf "$tar"
  [ $# -eq 0 ] && return
  local args=()
  for p in "$@"; do
    case "$p" in
      *.deb) mkdir -p "$root/tmp/debs"; cp "$p" "$root/tmp/debs/"; args+=("/tmp/debs/$(basename "$p")") ;;
      *) args+=("$p") ;;
    esac
  done
  run "$root" apt-get -q -o Acquire::Retries=3 update >/dev/null
  run "$root" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Acquire::Retries=3 --no-install-recommends \
    install "${args[@]}"
  run "$root" apt-get clean
}

cmd=${1:-}
shift || true
case "$cmd" in
  check) check ;;
  base) check >&2 && base "$@" ;;
  make) check >&2 && make_root "$@" ;;
  run) RUN_EXEC=exec run "$@" ;;
  *) sed -n '2,18p' "$0" >&2; exit 2 ;;
esac
