#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine: the Debian packages listed in scripts/apt/*.txt
# (which needs root) and the front end's npm packages, then builds the front end into ui/dist.
# Says in a few lines what it checked and what it did; a build's own output is shown only when it
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "[setup] $*"; }

mapfile -t wanted < <(cat scripts/apt/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ -f ui/package.json ] && ! command -v npm >/dev/null 2>&1; then
  # The machine's own Node.js is used when present; Debian's is the fallback.
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  say "Debian packages: all ${#wanted[@]} listed in scripts/apt/ are installed"
elif [ "$(id -u)" -ne 0 ]; then
  say "Debian packages missing (${#missing[@]}): ${missing[*]}"
  say "installing them needs root: run  sudo bash $0  and then this command again"
  exit 1
else
  # Several checkouts on one machine may set up at once: apt takes turns. The lock file is only
  # ever opened for reading once it exists, so that one left by root never blocks a later run.
  lock=/var/lock/brisklet-setup.lock
  [ -e "$lock" ] || : > "$lock"
  exec 9< "$lock"
  flock 9
  say "Debian packages: installing ${#missing[@]}: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_log=$(mktemp)
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } > "$apt_log" 2>&1; then
    cat "$apt_log"
    rm -f "$apt_log"
    say "installing the Debian packages failed (above)"
    exit 1
  fi
  rm -f "$apt_log"
  exec 9<&-
  say "Debian packages: installed"
fi

[ -f ui/package.json ] || exit 0
# Runs a step quietly; its output is shown when it fails.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" > "$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    say "failed: $*"
    exit 1
  fi
  rm -f "$log"
}
cd ui
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  quiet npm ci --no-audit --no-fund
  say "npm packages: installed from ui/package-lock.json"
else
  say "npm packages: up to date"
fi

# The pages are built aside and only files whose bytes changed are written into dist/: an unchanged
# front end leaves dist/ as it was, so the program's build does not embed it again.
staged=$(mktemp -d)
trap 'rm -rf "$staged"' EXIT
BRISKLET_UI_OUT=$staged quiet npm run build --silent
changed=0
while IFS= read -r -d '' file; do
  name=${file#"$staged"/}
  if ! cmp -s "$file" "dist/$name"; then
    mkdir -p "dist/$(dirname "$name")"
    cp "$file" "dist/$name"
    changed=$((changed + 1))
  fi
done < <(find "$staged" -type f -print0)
removed=0
if [ -d dist ]; then
  while IFS= read -r -d '' file; do
    name=${file#dist/}
    if [ ! -e "$staged/$name" ]; then
      rm -f "$file"
      removed=$((removed + 1))
    fi
  done < <(find dist -type f -print0)
  find dist -mindepth 1 -type d -empty -delete
fi
if [ $((changed + removed)) -eq 0 ]; then
  say "pages: built, ui/dist unchanged"
else
  say "pages: built, ui/dist updated ($changed written, $removed removed)"
fi
