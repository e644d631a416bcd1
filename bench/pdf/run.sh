#!/usr/bin/env bash
# Runs the PDF text benchmark: makes the set of PDFs when missing (LibreOffice, Ghostscript and
# qpdf, through scripts/fixtures/pdf.sh), then runs bench_pdf_text. Needs pdftotext (poppler-utils)
# and GNU time (package time) for the peak memory of each program.
# Usage: run.sh BUILD_DIR   (the build folder holding bench/pdf/bench_pdf_text)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
set_dir=${BRISKLET_PDF_BENCH_SET:-$here/../out/pdf-set}
[ -d "$set_dir" ] || bash "$here/../../scripts/fixtures/pdf.sh" bench "$set_dir"
BRISKLET_PDF_BENCH_SET=$set_dir "$build/bench/pdf/bench_pdf_text"
