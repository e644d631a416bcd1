#!/usr/bin/env bash
# Times the program's start on a virtual display with a session bus of its own.
# Usage: run.sh BUILD_DIR [runs, default 10]
set -euo pipefail
build=${1:?build folder}
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/bench/startup/bench_startup" "$build/app/brisklet" "${2:-10}"
