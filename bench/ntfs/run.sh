#!/usr/bin/env bash
# Runs the NTFS benchmark: makes the volume when missing, mounts it read-only through ntfs-3g
# for the walk, runs bench_ntfs_mft and prints the ratios.
# Usage: run.sh BUILD_DIR   (the build folder holding bench/ntfs/bench_ntfs_mft)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
image=${BRISKLET_NTFS_BENCH_IMAGE:-$here/../out/ntfs-bench.img}
mkdir -p "$(dirname "$image")"
[ -f "$image" ] || bash "$here/make_image.sh" "$image" 1000000

source "$here/../../scripts/ntfs_mount.sh"
mount_ntfs "$image" ro

out=$(mktemp)
BRISKLET_NTFS_BENCH_IMAGE=$image BRISKLET_NTFS_BENCH_MOUNT=$mount_point \
  "$build/bench/ntfs/bench_ntfs_mft" --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(prefix):
    for name, b in runs.items():
        if name.startswith(prefix):
            return b["real_time"]
one = ms("BM_ReadVolumeMft/workers:1/readers:1")
four = ms("BM_ReadVolumeMft/workers:4/readers:4")
tree = ms("BM_ScanWholeVolume")
ntfsls = ms("BM_NtfslsRecursive/long:0")
ntfsls_long = ms("BM_NtfslsRecursive/long:1")
walk = ms("BM_MountedWalk")
print(f"table read, 1 worker: {one:.0f} ms; 4 workers: {four:.0f} ms; whole tree, 4 workers: {tree:.0f} ms")
if ntfsls: print(f"ntfsls -R (names only): {ntfsls:.0f} ms = {ntfsls / four:.2f}x the 4-worker read, {ntfsls / tree:.2f}x the tree scan")
if ntfsls_long: print(f"ntfsls -R -l (sizes too): {ntfsls_long:.0f} ms = {ntfsls_long / four:.1f}x the 4-worker read, {ntfsls_long / tree:.1f}x the tree scan")
if walk: print(f"mounted walk: {walk:.0f} ms = {walk / four:.1f}x the 4-worker read, {walk / tree:.1f}x the tree scan")
PY
rm -f "$out"
