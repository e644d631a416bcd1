#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x build/app/brisklet ]; then
  exec build/app/brisklet "$@"
fi
echo "The program is not there yet: the libraries and tests are built, the shell is not."
