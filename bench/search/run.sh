#!/usr/bin/env bash
# Name search through the desktop index (fast mode off) beside fdfind -F and find -iname, warm,
# on 200,000 generated files (made once under bench/out, never committed), 20 queries in one run.
# Usage: run.sh BUILD_DIR   (the build folder holding app/brisklet-index-helper and bench/search)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
out=${BRISKLET_SEARCH_BENCH_DIR:-$here/../out/search}
tree="$out/home/tree"
queries=(a e q x z re an report data photo invoice summary notes budget draft zzzz nomatch qwerty 2023 final)

if [ ! -d "$tree" ]; then
  echo "making $tree ..."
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

mkdir -p "$out/config/glib-2.0/settings" "$out/data" "$out/cache"
cat > "$out/config/glib-2.0/settings/keyfile" <<KEYS
[org/freedesktop/tracker/miner/files]
initial-sleep=0
index-recursive-directories=['$tree']
index-single-directories=@as []
index-applications=false
KEYS
export HOME="$out/home" XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
export GSETTINGS_BACKEND=keyfile BUILD="$build" TREE="$tree"
export QUERIES="${queries[*]}"

dbus-run-session -- bash -c '
count() { tracker3 sparql -b org.freedesktop.Tracker3.Miner.Files -q "SELECT (COUNT(?f) AS ?n) WHERE { ?f a nfo:FileDataObject }" 2>/dev/null | grep -Eo "[0-9]+" | tail -1; }
echo "waiting for the index ..."
last=-1
while :; do
  n=$(count || echo 0); n=${n:-0}
  [ "$n" -ge 204000 ] && [ "$n" = "$last" ] && break
  last=$n; sleep 5
done
echo "indexed: $n entries"
"$BUILD/bench/search/bench_search" "$BUILD/app/brisklet-index-helper" 3 $QUERIES
stats() {  # name, then a command with {} for the query: p50 and p95 over three rounds of every query
  local name=$1; shift
  python3 - "$name" "$@" <<PY
import subprocess, sys, time, os
name, cmd = sys.argv[1], sys.argv[2:]
times = []
for q in os.environ["QUERIES"].split():
    for _ in range(3):
        t = time.monotonic()
        subprocess.run([a.replace("{}", q) for a in cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.monotonic() - t) * 1000)
times.sort()
pick = lambda p: times[min(len(times) - 1, int(p * (len(times) - 1) + 0.5))]
print(f"{name}: p50_ms={pick(0.5):.1f} p95_ms={pick(0.95):.1f}")
PY
}
find "$TREE" >/dev/null
stats "fdfind -F" fdfind -F {} "$TREE"
stats "find -iname" find "$TREE" -iname "*{}*"
'
