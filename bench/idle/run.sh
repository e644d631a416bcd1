#!/usr/bin/env bash
# The idle program's processor time (idle_cpu.py), beside a bare WebKitGTK window.
# Usage: run.sh BUILD_DIR [seconds, default 60]
set -euo pipefail
exec bash "$(dirname "$0")/../../tests/support/private_session.sh" /usr/bin/python3 "$(dirname "$0")/idle_cpu.py" "$@"
