#!/usr/bin/env bash
# Every language of the pages has a font on this machine: without one the page shows empty boxes.
set -u
failed=0
for lang in ja ko zh-cn; do
  found=$(fc-list ":lang=$lang" family | head -n 1)
  if [ -z "$found" ]; then
    echo "no font for :lang=$lang (scripts/setup.sh installs fonts-noto-cjk)"
    failed=1
  else
    echo ":lang=$lang -> $found"
  fi
done
exit "$failed"
