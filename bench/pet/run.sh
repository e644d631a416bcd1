#!/usr/bin/env bash
# CPU and memory of the desktop pet: the real program on a virtual display with a compositor,
# 60 s after the pet shows, pointer away; (a) wander off, (b) the defaults; (c) pro mode, tray only.
# Usage: run.sh BUILD_DIR [seconds, default 60]
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../../tests/support/private_session.sh" "$here/../../tests/support/with_xvfb.py" -s "-screen 0 1280x800x24" \
  /usr/bin/python3 "$here/pet_bench.py" "$build/app/brisklet" "${2:-60}"
