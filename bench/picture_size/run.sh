#!/usr/bin/env bash
# bench_picture_size timed and counted: Google Benchmark wall times with the ratio ours/peer per
# picture (the two take turns, in random order, within one run), then instructions per call from
# callgrind (needs valgrind), which a loaded machine does not change.
# Usage: bench/picture_size/run.sh [build-dir]   (BENCH_REPETITIONS: 9 by default; CALLS: calls
# counted per reader and picture, 20 by default; NO_CALLGRIND=1 skips the counts)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bench/picture_size/bench_picture_size
[ -x "$bench" ] || { echo "build bench_picture_size first ($bench)"; exit 1; }
out=$(mktemp -d /tmp/brisklet-picture-size-run-XXXXXX)
trap 'rm -rf "$out"' EXIT

echo "load before: $(cat /proc/loadavg)"
"$bench" --benchmark_repetitions="${BENCH_REPETITIONS:-9}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/times.json" --benchmark_out_format=json
echo "load after:  $(cat /proc/loadavg)"
echo
echo "median wall time per call, ours/peer:"
jq -r '[.benchmarks[] | select(.aggregate_name == "median")
        | {who: (.run_name | split("/")[0]), picture: (.run_name | split("/")[1]), ns: .real_time}]
       | group_by(.picture)[] | (map({(.who): .ns}) | add) as $t
       | "\(.[0].picture)\t\($t.ours | floor) ns\t\($t.peer | floor) ns\t\($t.ours / $t.peer * 1000 | round / 1000)"' \
  "$out/times.json" | column -t -s $'\t'

[ "${NO_CALLGRIND:-0}" = 1 ] && exit 0
command -v valgrind >/dev/null || { echo "valgrind is not installed: no instruction counts"; exit 0; }
calls=${CALLS:-20}
"$bench" --make "$out/pictures"
cat "$out"/pictures/* > /dev/null
echo
echo "instructions per call (callgrind, $calls calls after one uncounted):"
printf '%-14s %12s %12s\n' picture ours peer
for file in camera.jpg padded.jpg still.png still.gif animated.gif icon.ico picture.tif; do
  line=$(printf '%-14s' "$file")
  for who in ours peer; do
    valgrind --tool=callgrind --toggle-collect=counted_calls --callgrind-out-file="$out/cg.out" \
      "$bench" --calls "$calls" "$who" "$out/pictures/$file" > /dev/null 2>&1
    total=$(awk '/^totals:/ { print $2 }' "$out/cg.out")
    line+=$(printf ' %12d' $((total / calls)))
  done
  echo "$line"
done
