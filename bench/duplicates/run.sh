#!/usr/bin/env bash
# The duplicate search beside jdupes -r, rdfind -dryrun true and fdupes -r over one tree in the
# page cache: every file at least 1 MiB; same-size files that differ in their last or a middle
# block; groups of two to five copies; no hard links. Best wall time of three runs each.
# Usage: bench/duplicates/run.sh [build-dir]   (BENCH_DIR: where the tree goes, kept between runs;
# BENCH_GROUPS: number of content groups, 300 by default, about 1.3 GiB)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
ours=$build/bench/duplicates/bench_duplicates_search
tree=${BENCH_DIR:-/tmp/brisklet-dupes-bench}
groups=${BENCH_GROUPS:-300}
[ -x "$ours" ] || { echo "build bench_duplicates_search first ($ours)"; exit 1; }

if [ ! -f "$tree/.done-$groups" ]; then
  rm -rf "$tree"
  for g in $(seq 0 16); do mkdir -p "$tree/g$g"; done
  for i in $(seq 1 "$groups"); do
    d=$tree/g$((i % 17))
    size=$(( (1 + i % 3) * 1024 ))                       # KiB: 1, 2 or 3 MiB
    dd if=/dev/urandom of="$d/f$i" bs=1024 count=$size status=none
    for c in $(seq 2 $((2 + i % 4))); do cp "$d/f$i" "$tree/g$(((i + c) % 17))/f$i-copy$c"; done
    cp "$d/f$i" "$d/f$i-last";   dd if=/dev/urandom of="$d/f$i-last" bs=1024 seek=$((size - 1)) count=1 conv=notrunc status=none
    cp "$d/f$i" "$d/f$i-middle"; dd if=/dev/urandom of="$d/f$i-middle" bs=1024 seek=$((size / 2)) count=1 conv=notrunc status=none
  done
  touch "$tree/.done-$groups"
fi
echo "tree: $(find "$tree" -type f -size +1023k | wc -l) files, $(du -sh "$tree" | cut -f1)"
find "$tree" -type f -exec cat {} + > /dev/null

best() {
  local b=999999999999999
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N); "$@" > /dev/null 2>&1 || true; t1=$(date +%s%N)
    b=$(( (t1 - t0) < b ? (t1 - t0) : b ))
  done
  awk -v ns="$b" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# rdfind writes results.txt into the current folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$ours" "$tree"
printf '%-28s %8s s\n' "ours (search only)" "$(best "$ours" "$tree")"
for tool in "jdupes -r -q" "rdfind -dryrun true" "fdupes -r -q"; do
  command -v ${tool%% *} > /dev/null || { echo "${tool%% *}: not installed"; continue; }
  printf '%-28s %8s s\n' "$tool" "$(best $tool "$tree")"
done
