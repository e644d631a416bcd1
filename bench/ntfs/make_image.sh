#!/usr/bin/env bash
# Makes the benchmark volume: an NTFS image (4096-byte clusters) holding about COUNT files in
# folders of 1000, filled through an ntfs-3g mount. Not committed: it is large.
# Usage: make_image.sh IMAGE [COUNT]   (root, mkntfs, ntfs-3g, /dev/fuse, python3)
set -euo pipefail
image=${1:?image path}
count=${2:-1000000}
source "$(dirname "$0")/../../scripts/ntfs_mount.sh"

rm -f "$image"
truncate -s $(( (count / 1000 + 2) * 3 ))M "$image"
mkntfs --force --fast --quiet --cluster-size 4096 --label bench "$image" >/dev/null 2>&1
mount_ntfs "$image" big_writes

python3 - "$mount_point" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
per_folder = 1000
payload = b"b" * 5000
for start in range(0, count, per_folder):
    folder = os.path.join(root, f"f{start // per_folder // 100:03}", f"g{start // per_folder:05}")
    os.makedirs(folder, exist_ok=True)
    for i in range(start, min(start + per_folder, count)):
        with open(os.path.join(folder, f"file-{i:07}.dat"), "wb") as f:
            if i % 50 == 0:
                f.write(payload)  # some files hold data outside their record
    if start % 100000 == 0:
        print(f"{start} files", flush=True)
PY
unmount_ntfs
ls -l "$image"
