#!/usr/bin/env bash
# Moves into the home trash, one call per file, beside trash-put and gio trash given the same
# small files on the same drive in one command each; best wall time of three runs each. A move of ours
# writes its record's stages (each fsynced) in the data folder, as the others write their info
# file. Usage: bench/trash/run.sh [build-dir]   (BENCH_COUNT: files per run, 200 by default;
# BENCH_DIR: where the files and the trash go, a fresh folder by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
ours=${BENCH_OURS:-$build/bench/trash/bench_trash_moves}
count=${BENCH_COUNT:-200}
[ -x "$ours" ] || { echo "build bench_trash_moves first ($ours)"; exit 1; }
work=${BENCH_DIR:-$(mktemp -d)}
export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

best() {
  local b=999999999999999
  for _ in 1 2 3; do
    rm -rf "$XDG_DATA_HOME/Trash" "$work/files"
    mkdir -p "$work/files"
    for i in $(seq 1 "$count"); do echo "bench $i" > "$work/files/f$i"; done
    local t0 t1
    t0=$(date +%s%N); "$@" > /dev/null 2>&1 || true; t1=$(date +%s%N)
    b=$(( (t1 - t0) < b ? (t1 - t0) : b ))
  done
  awk -v ns="$b" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
all_files() { "$@" "$work"/files/f*; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %8s s\n' "ours" "$(best "$ours" "$work/files")"
command -v trash-put > /dev/null && printf '%-24s %8s s\n' "trash-put" "$(best all_files trash-put)"
command -v gio > /dev/null && printf '%-24s %8s s\n' "gio trash" "$(best all_files gio trash)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
