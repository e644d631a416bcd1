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

source "$here/../../scripts/ntfs_mount.sh"
mount_ntfs "$image"
"$build/bench/ntfs/bench_ntfs_names" "$image" "$mount_point" "$work"
