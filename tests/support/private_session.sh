#!/usr/bin/env bash
# Runs a command on a session bus of its own with a runtime folder of its own, so that the
# accessibility bus this session starts keeps its socket apart from every other session's
# (without XDG_RUNTIME_DIR they would all share ~/.cache/at-spi/bus and remove each other's).
set -euo pipefail
runtime=$(mktemp -d /tmp/brisklet-session-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
dbus-run-session -- "$@"
