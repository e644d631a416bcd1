#!/usr/bin/env bash
# Times the program's start on a virtual display with a session bus and a runtime folder of its own:
# once without the accessibility bus, then with one running on that session bus, as every desktop
# session has it. Each time a bare WebKitGTK window (bare_window.cpp) is timed beside the program,
# start by start: the part of the figure that GTK and WebKit take on this machine whatever runs in
# them.
# Usage: run.sh BUILD_DIR [runs, default 10]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-10}
if [ -z "${BRISKLET_STARTUP_SESSION:-}" ]; then
  exec env BRISKLET_STARTUP_SESSION=1 bash "$(dirname "$0")/../../tests/support/private_session.sh" "$(dirname "$0")/../../tests/support/with_xvfb.py" -s "-screen 0 1280x800x24" \
    bash "$0" "$build" "$runs"
fi
bench="$build/bench/startup/bench_startup"
program="$build/app/brisklet"
bare="$build/bench/startup/bench_bare_window"
uptime
"$bench" --beside "$bare" "$program" "$runs"

launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ]; then
  echo "no $launcher (package at-spi2-core): the run with the accessibility bus is skipped"
  exit 0
fi
"$launcher" --launch-immediately &
launcher_pid=$!
trap 'kill "$launcher_pid" 2>/dev/null || true' EXIT
# The launcher owns org.a11y.Bus on the session bus once its bus is up.
for _ in $(seq 100); do
  if gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
"$bench" --accessibility-bus --beside "$bare" "$program" "$runs"
uptime
