#!/usr/bin/env bash
# Page 1 of generated PDFs in the real program's preview beside pdftoppm (pdf_first_page.py).
# With LOAD=N, N loops of sha256sum /dev/zero run beside it, ended when it ends.
# Usage: run.sh BUILD_DIR [rounds, default 3]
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
python3 "$here/pdf_first_page.py" "$build/app/brisklet" "${2:-3}"
echo "load: $(uptime)"
