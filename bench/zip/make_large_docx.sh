#!/usr/bin/env bash
# Writes a large Word document for the text benchmark: the committed LibreOffice fixture with
# its body repeated into PARAGRAPHS varied paragraphs, a header and footnotes, zipped by `zip`.
# Usage: make_large_docx.sh OUT.docx [PARAGRAPHS]   (needs unzip and zip)
set -euo pipefail
out=$(realpath -m "$1")
paragraphs=${2:-200000}
template=$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/zip/report.docx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
unzip -q "$template"

body_open='<w:p><w:pPr><w:pStyle w:val="TextBody"/><w:spacing w:before="0" w:after="283"/></w:pPr>'
run_open='<w:r><w:rPr><w:lang w:val="en-GB"/></w:rPr><w:t xml:space="preserve">'
paragraphs_xml() {
  awk -v n="$1" -v seed="$2" -v body_open="$body_open" -v run_open="$run_open" 'BEGIN {
    srand(seed)
    split("the of and to in a is that for it as was with be by on not he this are or his from at which " \
          "budget report caf&#233; Z&#252;rich R&amp;D &lt;draft&gt; quarterly revenue north south estimate " \
          "&quot;plan&quot; naïve 東京 office ready meeting customer supplier invoice schedule delivery risk " \
          "approval market growth forecast team project review summary Crème brûlée Ελλάδα Москва", words, " ")
    count = 0; for (w in words) count++
    for (i = 1; i <= n; i++) {
      line = ""
      length_words = 6 + int(rand() * 20)
      for (k = 0; k < length_words; k++) line = line words[int(rand() * count) + 1] " "
      printf "%s%s%s%d</w:t></w:r>%s%s</w:t></w:r></w:p>\n", body_open, run_open, line, int(rand() * 100000), run_open, (i % 5 == 0 ? "<![CDATA[a < b]]>" : "end")
    }
  }'
}

head_part=$(sed 's|<w:body>.*|<w:body>|' word/document.xml)
{ printf '%s' "$head_part"; paragraphs_xml "$paragraphs" 1; printf '<w:sectPr/></w:body></w:document>'; } > word/document.xml
for part in header1 footnotes; do
  { printf '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:%s xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' "$part"
    paragraphs_xml $((paragraphs / 50)) "${#part}"
    printf '</w:%s>' "$part"; } > word/$part.xml
done
rm -f "$out"
zip -q -X -r "$out" '[Content_Types].xml' _rels docProps word
