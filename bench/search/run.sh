#!/usr/bin/env bash
# Name search with fast mode off, through brisklet-index-helper and the desktop index (Tracker 3),
# beside plocate -b -i -l 301 and fdfind on the same 200,000 generated files (made once under
# bench/out, never committed), a query per keystroke.
#
# The indexer runs on a session bus of its own, with its own configuration and data folders
# under the output folder: it indexes only the tree, with monitors off and no throttling, and
# with nothing on the bus to start its content extractor, so that it records names and file
# attributes only. Its index is kept for the next run. The benchmark waits, showing progress,
# until the indexer reports that it is idle and the index holds the whole tree.
# Usage: run.sh BUILD_DIR   (the build folder holding app/brisklet-index-helper and bench/search;
#        tracker-miner-fs, plocate and fd-find installed; BRISKLET_INDEX_HELPER times another helper)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --on-private-bus ]; then
  # Second half, on the private bus. The indexer is started here rather than by the bus, which
  # would give up on it after 25 s while it creates a new index on a busy machine.
  build=$2
  state="$out/state"
  "$miner" --initial-sleep 0 >"$state/indexer.log" 2>&1 &
  indexer=$!
  stop_indexer() {  # a clean stop, so that the next run needs no new crawl
    kill -TERM "$indexer" 2>/dev/null || true
    wait "$indexer" 2>/dev/null || true
  }
  trap stop_indexer EXIT

  call() {  # one method of the indexer's org.freedesktop.Tracker3.Miner interface
    gdbus call --session -d org.freedesktop.Tracker3.Miner.Files -o /org/freedesktop/Tracker3/Miner/Files \
      -m "org.freedesktop.Tracker3.Miner.$1" 2>/dev/null
  }
  count() {  # files and folders in the index
    tracker3 sparql -b org.freedesktop.Tracker3.Miner.Files \
      -q "SELECT (COUNT(?f) AS ?n) WHERE { GRAPH tracker:FileSystem { ?f a nfo:FileDataObject } }" 2>/dev/null |
      grep -Eo '[0-9]+' | tail -1
  }
  want=$(find "$tree" | wc -l)
  limit=${BRISKLET_SEARCH_BENCH_WAIT:-3600}
  start=$(date +%s)
  echo "waiting for the index to hold $want files and folders (at most $limit s) ..."
  while :; do
    elapsed=$(( $(date +%s) - start ))
    if ! kill -0 "$indexer" 2>/dev/null; then
      echo "the indexer ended; its log:" >&2
      tail -20 "$state/indexer.log" >&2
      exit 1
    fi
    status=$(call GetStatus | sed -E "s/^\('(.*)',\)$/\1/" || true)
    progress=$(call GetProgress | grep -Eo '[0-9.]+' | head -1 || true)
    n=$(count || true)
    printf '[%4d s] %s (progress %s), %s of %s indexed\n' "$elapsed" "${status:-starting}" "${progress:--}" \
      "${n:-0}" "$want"
    [ "$status" = Idle ] && [ "${n:-0}" -ge "$want" ] && break
    if [ "$elapsed" -ge "$limit" ]; then
      echo "the index was not complete after $limit s" >&2
      exit 1
    fi
    sleep 10
  done
  echo "indexed in $(( $(date +%s) - start )) s; load: $(uptime)"
  # The indexer runs as an idle task (SCHED_IDLE, idle I/O class), so on a machine whose cores
  # are all taken it answers a query only when some core falls idle. The timed part gives it
  # normal scheduling, as a desktop with a free core does; BRISKLET_SEARCH_BENCH_IDLE_INDEXER=1
  # times it as it schedules itself.
  if [ -z "${BRISKLET_SEARCH_BENCH_IDLE_INDEXER:-}" ]; then
    for task in /proc/"$indexer"/task/*; do
      chrt -o -p 0 "${task##*/}" 2>/dev/null || echo "could not give the indexer normal scheduling" >&2
      ionice -c 2 -n 4 -p "${task##*/}" 2>/dev/null || true
    done
  fi

  updatedb -U "$tree" -o "$out/tree.plocate.db" -l no --prunepaths '' --prunefs '' --prunenames ''
  "$build/bench/search/bench_search" "${BRISKLET_INDEX_HELPER:-$build/app/brisklet-index-helper}" \
    "$out/tree.plocate.db" "$tree" 3 $WORDS
  echo "load: $(uptime)"
  exit 0
fi

build=$(cd "${1:?build folder}" && pwd)
export out=${BRISKLET_SEARCH_BENCH_DIR:-$here/../out/search}
export tree="$out/home/tree"
export miner=${TRACKER_MINER_FS:-/usr/libexec/tracker-miner-fs-3}
# Words typed a letter at a time: names the tree holds, and some it does not.
export WORDS="report invoice summary budget archive 2023 qwerty nomatch zebra"
for tool in "$miner" tracker3 gdbus dbus-run-session plocate updatedb fdfind; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [ ! -d "$tree" ]; then
  echo "making $tree ..."
  rm -rf "$out/state"  # an index of another tree
  python3 - "$tree.part" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(7)
words = ["report", "data", "photo", "invoice", "summary", "notes", "budget", "draft", "final", "plan",
         "letter", "scan", "backup", "music", "video", "archive", "slides", "sheet", "memo", "log"]
n = 0
for a in range(200):
    for b in range(20):
        d = os.path.join(root, "dir%03d" % a, "%s-%02d" % (random.choice(words), b))
        os.makedirs(d, exist_ok=True)
        for f in range(50):
            name = "%s_%s_%d.%s" % (random.choice(words), random.choice(words), 2015 + n % 10,
                                    random.choice(["txt", "pdf", "jpg", "docx", "csv"]))
            open(os.path.join(d, "%d-%s" % (n, name)), "w").close()
            n += 1
print(n, "files")
PY
  mv "$tree.part" "$tree"
fi

state="$out/state"
mkdir -p "$state/config/glib-2.0/settings" "$state/data" "$state/cache" "$state/runtime" "$state/services"
chmod 700 "$state/runtime"
# The indexer's settings, read through GLib's keyfile backend from the private configuration.
cat > "$state/config/glib-2.0/settings/keyfile" <<KEYS
[org/freedesktop/tracker/miner/files]
initial-sleep=0
throttle=0
enable-monitors=false
index-recursive-directories=['$tree']
index-single-directories=@as []
index-applications=false
index-removable-devices=false
index-optical-discs=false
index-on-battery=true
index-on-battery-first-time=true
low-disk-space-limit=-1
KEYS
# A session bus that starts nothing by itself: its only service folder is empty.
cat > "$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$state/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$state/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export HOME="$out/home" XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache"
export XDG_RUNTIME_DIR="$state/runtime" TMPDIR="$state/runtime" GSETTINGS_BACKEND=keyfile
echo "load: $(uptime)"
exec dbus-run-session --config-file="$state/bus.conf" -- bash "$here/run.sh" --on-private-bus "$build"
