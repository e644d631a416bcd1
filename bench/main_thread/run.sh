#!/usr/bin/env bash
# The main loop's time per app command and module method on this machine's data, beside peers
# (ss -tanp; df, which waits on the stopped mount until its timeout): a home with a large
# browser profile and autostart entries, 10,000 loopback sockets, MOUNTS extra local file
# systems and, with STUCK=1, one NTFS mount whose daemon is stopped. Root; runs in a mount namespace of its own, so that no mount is seen outside.
# Usage: run.sh BUILD_DIR [repeats, default 5]   (MOUNTS=40 STUCK=1 by default)
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
repeats=${2:-5}
if [ -z "${BRISKLET_BENCH_INSIDE:-}" ]; then
  exec env BRISKLET_BENCH_INSIDE=1 unshare -m --propagation private "$0" "$build" "$repeats"
fi
mounts=${MOUNTS:-40}
work=$(mktemp -d /tmp/brisklet-main-thread-XXXXXX)
stopped=
cleanup() {
  [ -n "$stopped" ] && kill -CONT "$stopped" 2>/dev/null || true
  [ -n "${sockets_pid:-}" ] && { exec 3>&- || true; wait "$sockets_pid" 2>/dev/null || true; }
  for m in "$work"/mnt/*; do umount -l "$m" 2>/dev/null || true; done
  [ -n "$stopped" ] && kill "$stopped" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Brisklet"
python3 "$here/make_home.py" "$HOME"

# Extra local file systems: small ext2 images on loop devices.
mkdir -p "$work/mnt" "$work/img"
for i in $(seq "$mounts"); do
  truncate -s 2M "$work/img/$i.img"
  mkfs.ext2 -q -F "$work/img/$i.img"
  mkdir "$work/mnt/d$i"
  mount -o loop "$work/img/$i.img" "$work/mnt/d$i"
done
if [ "${STUCK:-1}" = 1 ]; then
  truncate -s 8M "$work/img/stuck.img"
  mkntfs -q -F -f "$work/img/stuck.img" >/dev/null
  mkdir "$work/mnt/stuck"
  ntfs-3g -o no_detach "$work/img/stuck.img" "$work/mnt/stuck" &
  stopped=$!
  for _ in $(seq 50); do mountpoint -q "$work/mnt/stuck" && break; sleep 0.1; done
  kill -STOP "$stopped"
fi
echo "mounts: $(grep -c . /proc/self/mountinfo) lines in the mount table, stopped NTFS mount: ${STUCK:-1}"

# 10,000 loopback sockets held while the benchmark runs.
exec 3> >(python3 "$here/../ports/open_sockets.py" 5000 20 > "$work/sockets.txt")
sockets_pid=$!
for _ in $(seq 600); do grep -q ready "$work/sockets.txt" 2>/dev/null && break; sleep 0.1; done

echo "load: $(uptime)"
peer() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N); echo "peer $*: $(echo "($end - $start) * 1000" | bc) ms"; }
peer ss -tanp
peer timeout 5 df -x tmpfs
peer timeout 5 df -x tmpfs -x fuse
"$build/bench/main_thread/bench_main_thread" "$repeats"
