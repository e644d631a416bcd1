#!/usr/bin/env bash
# Time to shown of a 6 MP JPEG, a 100 MiB padded JPEG and a 200 MiB PNG in the real program's
# preview beside gdk-pixbuf-thumbnailer -s 1024 (picture_shown.py; the pictures are made here).
# With LOAD=N, N loops of sha256sum /dev/zero run beside it, ended when it ends.
# Usage: run.sh BUILD_DIR [rounds, default 5]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common/load.sh
source "$here/../common/load.sh"
bench_under_load "$here/picture_shown.py" "${1:-}" "${2:-5}"
