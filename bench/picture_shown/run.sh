#!/usr/bin/env bash
# Time to shown of a 6 MP JPEG, a 100 MiB padded JPEG and a 200 MiB PNG in the real program's
# preview beside gdk-pixbuf-thumbnailer -s 1024 (picture_shown.py; the pictures are made here).
# With LOAD=N, N loops of sha256sum /dev/zero run beside it, ended when it ends.
# Usage: run.sh BUILD_DIR [rounds, default 5]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
loops=()
stop() { for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop EXIT
for _ in $(seq "${LOAD:-0}"); do
  sha256sum /dev/zero >/dev/null &
  loops+=($!)
done
[ "${LOAD:-0}" -gt 0 ] && sleep 20
echo "load: $(uptime)"
python3 "$here/picture_shown.py" "$build/app/brisklet" "${2:-5}"
echo "load: $(uptime)"
