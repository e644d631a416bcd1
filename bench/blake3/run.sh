#!/usr/bin/env bash
# BLAKE3 on one thread over a 1 GiB file in the page cache: ours per path (and with 1 MiB reads, the
# size read before 64 KiB) beside `b3sum --num-threads 1 --no-mmap`. The tools take turns within
# each round, so a noisy machine
# slows them alike; each figure is the median wall time of the rounds.
# Usage: bench/blake3/run.sh [build-dir]   (BENCH_FILE overrides the file, kept between runs;
# BENCH_ROUNDS: rounds, 7 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
ours=$build/bench/blake3/bench_blake3_file
file=${BENCH_FILE:-/tmp/brisklet-blake3-1g.bin}
rounds=${BENCH_ROUNDS:-7}
[ -x "$ours" ] || { echo "build bench_blake3_file first ($ours)"; exit 1; }
command -v b3sum >/dev/null || { echo "b3sum is not installed"; exit 1; }
[ -f "$file" ] && [ "$(stat -c %s "$file")" = 1073741824 ] || head -c 1073741824 /dev/urandom > "$file"
cat "$file" > /dev/null

wall() {  # wall time in nanoseconds of the command given
  local t0 t1
  t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N)
  echo $((t1 - t0))
}
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rate() { awk -v ns="$1" 'BEGIN { printf "%.2f", 1073741824 / ns }'; }

want=$(b3sum --no-names --num-threads 1 --no-mmap "$file")
paths=()
for path in portable sse4.1 avx2 avx512; do
  got=$("$ours" "$file" "$path" 2>/dev/null | cut -d' ' -f1) || { echo "$path: not on this CPU"; continue; }
  [ "$got" = "$want" ] || { echo "$path: digest differs from b3sum"; exit 1; }
  paths+=("$path")
done
echo "load before: $(uptime | sed 's/.*load average: //')"
declare -A times=()
for _ in $(seq "$rounds"); do
  times[b3sum]+=" $(wall b3sum --num-threads 1 --no-mmap "$file")"
  times[chosen]+=" $(wall "$ours" "$file")"
  times[chosen_1m]+=" $(BENCH_READ_KIB=1024 wall "$ours" "$file")"
  for path in "${paths[@]}"; do times[$path]+=" $(wall "$ours" "$file" "$path")"; done
done
echo "load after:  $(uptime | sed 's/.*load average: //')"
ref=$(echo ${times[b3sum]} | median)
printf '%-30s %6s GB/s  (median of %s)\n' "b3sum (1 thread, no mmap)" "$(rate "$ref")" "$rounds"
for name in chosen chosen_1m "${paths[@]}"; do
  t=$(echo ${times[$name]} | median)
  label="ours, $name"
  [ "$name" = chosen ] && label="ours, chosen ($("$ours" "$file" | awk '{ print $2 }'))"
  [ "$name" = chosen_1m ] && label="ours, chosen, 1 MiB reads"
  printf '%-30s %6s GB/s  %sx b3sum\n' "$label" "$(rate "$t")" "$(awk -v r="$ref" -v t="$t" 'BEGIN { printf "%.2f", r / t }')"
done
