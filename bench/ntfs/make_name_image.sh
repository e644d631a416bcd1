#!/usr/bin/env bash
# Makes the name-index benchmark volume: an NTFS image holding about COUNT records named after
# this machine's /usr (its folders and file names, copied into numbered folders until the
# count is reached), filled through an ntfs-3g mount. Not committed: it is large.
# Usage: make_name_image.sh IMAGE [COUNT]   (root, mkntfs, ntfs-3g, /dev/fuse, python3)
set -euo pipefail
image=${1:?image path}
count=${2:-1000000}
source "$(dirname "$0")/../../scripts/ntfs_mount.sh"

rm -f "$image"
truncate -s $(( count / 1000 * 3 + 200 ))M "$image"
mkntfs --force --fast --quiet --cluster-size 4096 --label names "$image" >/dev/null 2>&1
mount_ntfs "$image"

python3 - "$mount_point" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
tree = []  # (relative path, is folder), parents before children
for top, dirs, files in os.walk("/usr"):
    dirs.sort()
    rel = os.path.relpath(top, "/usr")
    for d in dirs:
        tree.append((os.path.normpath(os.path.join(rel, d)), True))
    for f in sorted(files):
        tree.append((os.path.normpath(os.path.join(rel, f)), False))
made, copy = 0, 0
while made < count:
    base = os.path.join(root, f"usr-{copy:02}")
    os.mkdir(base)
    made += 1
    for rel, folder in tree:
        if made >= count:
            break
        target = os.path.join(base, rel)
        try:
            if folder:
                os.mkdir(target)
            else:
                open(target, "wb").close()
        except OSError:
            continue
        made += 1
        if made % 100000 == 0:
            print(f"{made} records", flush=True)
    copy += 1
PY
unmount_ntfs
ls -l "$image"
