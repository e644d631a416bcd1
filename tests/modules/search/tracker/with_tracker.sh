#!/bin/bash
# with_tracker.sh <folder> <program> [args]: runs the program on a session bus of its own, with a
# home folder under <folder> whose only indexed folder is <folder>/home/fixture. The indexer is
# started by the bus when first asked and takes the bus's environment, so everything is set here.
set -euo pipefail
root="$1"
shift
rm -rf "$root"
mkdir -p "$root/home/fixture" "$root/config/glib-2.0/settings" "$root/data" "$root/cache" "$root/tmp"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
# The indexer skips everything below the temporary folder: a checkout under /tmp would go unindexed.
export TMPDIR="$root/tmp"
export GSETTINGS_BACKEND=keyfile
export TRACKER_FIXTURE="$root/home/fixture"
cat > "$root/config/glib-2.0/settings/keyfile" <<KEYS
[org/freedesktop/tracker/miner/files]
initial-sleep=0
index-recursive-directories=['$TRACKER_FIXTURE']
index-single-directories=@as []
index-applications=false
KEYS
exec dbus-run-session -- "$@"
