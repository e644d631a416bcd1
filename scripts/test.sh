#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests,
# then each fuzzer briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"

if [ -n "$(find fuzz -mindepth 2 -name CMakeLists.txt -print -quit)" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRISKLET_FUZZ=ON -DBRISKLET_BENCH=OFF -DBRISKLET_APP=OFF >/dev/null
  cmake --build build-fuzz
  ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
fi
