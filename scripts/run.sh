#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests and benchmarks: scripts/test.sh
# builds those), and runs it with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Configured once; later builds configure again by themselves when a CMakeLists.txt changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "[run] building the program"
cmake --build build --target brisklet
exec build/app/brisklet "$@"
