#!/usr/bin/env bash
# Our disk walk beside gdu, ncdu and du, warm cache, on a generated tree (about 1,000,000 files
# in 100,000 folders; made once under bench/out, never committed) and on /usr.
# Usage: run.sh BUILD_DIR   (the build folder holding bench/disk_walk/bench_disk_walk)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
walk="$build/bench/disk_walk/bench_disk_walk"
tree=${BRISKLET_WALK_BENCH_TREE:-$here/../out/walk-tree}

make_tree() {
  # 100 x 1,000 folders of 10 files: empty files of varied logical size (no blocks), one in a
  # thousand with 2 MiB allocated, so some files are listed one by one.
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
n = 0
for a in range(100):
    for b in range(1000):
        d = os.path.join(root, "d%03d" % a, "e%04d" % b)
        os.makedirs(d, exist_ok=True)
        for f in range(10):
            path = os.path.join(d, "file-%d.dat" % f)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
            if n % 1000 == 0:
                os.posix_fallocate(fd, 0, 2 * 1024 * 1024)
            else:
                os.ftruncate(fd, (n * 7919) % 65536)
            os.close(fd)
            n += 1
PY
}
[ -d "$tree" ] || { echo "making $tree ..."; make_tree "$tree.part"; mv "$tree.part" "$tree"; }

seconds() {  # wall seconds of a command, output dropped
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
  python3 -c "print(f'{$t1 - $t0:.2f}')"
}

for place in "$tree" /usr; do
  echo "== $place"
  du -sx "$place" >/dev/null 2>&1 || true  # warm the cache
  for threads in 1 2 4 0; do "$walk" "$place" "$threads"; done
  # After an earlier walk left one read per processor held for good (a stopped drive).
  "$walk" "$place" 0 "$(nproc)"
  echo "gdu -n -p -x: $(seconds gdu -n -p -x "$place") s"
  echo "ncdu -0 -x -o /dev/null: $(seconds ncdu -0 -x -o /dev/null "$place") s"
  echo "du -sx: $(seconds du -sx "$place") s"
done
