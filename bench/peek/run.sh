#!/usr/bin/env bash
# Page 1 of generated PDFs in the real program's preview beside pdftoppm (pdf_first_page.py).
# With LOAD=N, N loops of sha256sum /dev/zero run beside it, ended when it ends.
# Usage: run.sh BUILD_DIR [rounds, default 3]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common/load.sh
source "$here/../common/load.sh"
bench_under_load "$here/pdf_first_page.py" "${1:-}" "${2:-3}"
