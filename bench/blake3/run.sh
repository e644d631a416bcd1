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

best() {  # best of three wall times, in nanoseconds, of the command given
  local b=999999999999
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N)
    b=$(( (t1 - t0) < b ? (t1 - t0) : b ))
  done
  echo "$b"
}
rate() { awk -v ns="$1" 'BEGIN { printf "%.2f", 1073741824 / ns }'; }

want=$(b3sum --no-names --num-threads 1 --no-mmap "$file")
ref=$(best b3sum --num-threads 1 --no-mmap "$file")
printf '%-28s %6s GB/s\n' "b3sum (1 thread, no mmap)" "$(rate "$ref")"
for path in portable sse4.1 avx2; do
  got=$("$ours" "$file" "$path" 2>/dev/null | cut -d' ' -f1) || { echo "$path: not on this CPU"; continue; }
  [ "$got" = "$want" ] || { echo "$path: digest differs from b3sum"; exit 1; }
  t=$(best "$ours" "$file" "$path")
  printf '%-28s %6s GB/s  %sx b3sum\n' "ours, $path" "$(rate "$t")" "$(awk -v r="$ref" -v t="$t" 'BEGIN { printf "%.2f", r / t }')"
done
