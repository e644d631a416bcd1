#!/usr/bin/env bash
# BLAKE3 on one thread over a 1 GiB file in the page cache: ours per path beside
# `b3sum --num-threads 1 --no-mmap`. Best wall time of three runs each.
# Usage: bench/blake3/run.sh [build-dir]   (BENCH_FILE overrides the file, kept between runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
ours=$build/bench/blake3/bench_blake3_file
file=${BENCH_FILE:-/tmp/brisklet-blake3-1g.bin}
[ -x "$ours" ] || { echo "build bench_blake3_file first ($ours)"; exit 1; }
command -v b3sum >/dev/null || { echo "b3sum is not installed"; exit 1; }
[ -f "$file" ] && [ "$(stat -c %s "$file")" = 1073741824 ] || head -c 1073741824 /dev/urandom > "$file"
cat "$file" > /dev/null

best() {  # best of three wall times, in seconds, of the command given
  local b=999
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N)
    b=$(echo "$t1 - $t0" | bc -l | awk -v b="$b" '{ print ($1 < b) ? $1 : b }')
  done
  echo "$b"
}

want=$(b3sum --no-names --num-threads 1 --no-mmap "$file")
ref=$(best b3sum --num-threads 1 --no-mmap "$file")
printf '%-28s %6.2f GB/s\n' "b3sum (1 thread, no mmap)" "$(echo "1.073741824 / $ref" | bc -l)"
for path in portable sse4.1 avx2; do
  got=$("$ours" "$file" "$path" 2>/dev/null | cut -d' ' -f1) || { echo "$path: not on this CPU"; continue; }
  [ "$got" = "$want" ] || { echo "$path: digest differs from b3sum"; exit 1; }
  t=$(best "$ours" "$file" "$path")
  printf '%-28s %6.2f GB/s  %.2fx b3sum\n' "ours, $path" "$(echo "1.073741824 / $t" | bc -l)" "$(echo "$ref / $t" | bc -l)"
done
