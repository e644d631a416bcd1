#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine (run as root): the Debian packages listed
# in scripts/apt/*.txt and, once the front end exists, its npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."
# Several checkouts on one machine may set up at once: apt and npm take turns.
exec 9>/var/lock/brisklet-setup.lock
flock 9

mapfile -t wanted < <(cat scripts/apt/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f ui/package.json ]; then
  # The machine's own Node.js is used when present; Debian's is the fallback.
  if ! command -v npm >/dev/null 2>&1; then
    echo "[setup] installing: nodejs npm"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
  (
    cd ui
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      npm ci --no-audit --no-fund
    fi
    npm run build --silent
  )
fi
