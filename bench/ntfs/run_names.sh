#!/usr/bin/env bash
# Runs the name-index benchmark: makes the volume when missing (make_name_image.sh), mounts it
# through ntfs-3g and runs bench_ntfs_names beside updatedb and plocate (package plocate).
# Usage: run_names.sh BUILD_DIR   (root, ntfs-3g, /dev/fuse, plocate)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
image=${BRISKLET_NAMES_BENCH_IMAGE:-$here/../out/names-bench.img}
mkdir -p "$(dirname "$image")"
[ -f "$image" ] || bash "$here/make_name_image.sh" "$image" 1000000

work=$(mktemp -d)
mount_point="$work/mnt"
mkdir "$mount_point"
cleanup() {
  mountpoint -q "$mount_point" && umount "$mount_point" || true
  rm -rf "$work"
}
trap cleanup EXIT
ntfs-3g -o no_detach "$image" "$mount_point" >/dev/null 2>&1 &
for _ in $(seq 50); do mountpoint -q "$mount_point" && break; sleep 0.1; done
"$build/bench/ntfs/bench_ntfs_names" "$image" "$mount_point" "$work"
