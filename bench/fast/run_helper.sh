#!/usr/bin/env bash
# Runs the helper-scan benchmark: makes the volume when missing (bench/ntfs/make_image.sh),
# mounts it read-only through ntfs-3g in a mount namespace of its own and scans it through the
# helper and in process.
# Usage: run_helper.sh BUILD_DIR [RUNS]   (root, ntfs-3g, /dev/fuse, setpriv)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
image=${BRISKLET_NTFS_BENCH_IMAGE:-$here/../out/ntfs-bench.img}
mkdir -p "$(dirname "$image")"
[ -f "$image" ] || bash "$here/../ntfs/make_image.sh" "$image" 1000000
exec unshare -m --propagation private bash -c '
  source "$1/../../scripts/ntfs_mount.sh"
  mount_ntfs "$2" ro
  "$3/bench/fast/bench_fast_helper" "$mount_point" "${4:-3}"
' run "$here" "$image" "$build" "${2:-3}"
