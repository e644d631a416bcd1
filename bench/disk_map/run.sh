#!/usr/bin/env bash
# The Disk map's drawing in headless Chromium (30,000 tiles, 1600 x 1000, device pixel ratio 2).
# Needs ui/node_modules (scripts/setup.sh) and Debian's chromium. Usage: run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../ui"
node "$here/map_bench.mjs"
