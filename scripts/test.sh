#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests,
# then each fuzzer briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
jobs=$(nproc)
# HTTPS requests of the program under test go to a closed loopback port, never outside;
# the tests' own local servers on loopback are reached directly.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
# Every test decides by conditions, never by the machine's speed: the suite passes on its first pass.
# A failing test leaves the fuzzers still to build and run; the command fails at the end.
status=0
ctest --test-dir build --output-on-failure -j"$jobs" || status=$?

if [ -n "$(find fuzz -mindepth 2 -name CMakeLists.txt -print -quit)" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRISKLET_FUZZ=ON -DBRISKLET_BENCH=OFF -DBRISKLET_APP=OFF >/dev/null
  cmake --build build-fuzz
  ctest --test-dir build-fuzz --output-on-failure -j"$jobs" || status=$?
fi
exit "$status"
