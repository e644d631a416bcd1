#!/usr/bin/env bash
# Through the real program on a virtual display: the main page starts against the native side,
# the first-start dialog is answered from the keyboard, and turning off a switch in the settings
# list reaches config.toml. Run under tests/support/with_xvfb.py; $1 is the program.
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=
finish() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 TZ=America/Chicago LANG=C.UTF-8
# The program's own HTTPS requests go to a closed loopback port: tests never reach outside.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
config=$XDG_CONFIG_HOME/Brisklet/config.toml

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$config" ]; then echo "--- config.toml" >&2; cat "$config" >&2; fi
  if [ -f "$work/program.log" ]; then echo "--- program output" >&2; tail -n 30 "$work/program.log" >&2; fi
  exit 1
}

# Polls (tenths of a second) until the settings file holds a line matching the pattern.
config_has() {
  local pattern=$1 tenths=$2
  for _ in $(seq "$tenths"); do
    grep -qE "$pattern" "$config" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Polls (tenths of a second) until every "x y #RRGGBB" given is the main window's colour there.
window_shows() {
  local tenths=$1 spot x y colour shown
  shift
  for _ in $(seq "$tenths"); do
    shown=1
    for spot in "$@"; do
      read -r x y colour <<<"$spot"
      [ "$(import -window "$window" -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null | tail -n1 | awk '{print $3}')" = "$colour" ] ||
        { shown=; break; }
    done
    [ -n "$shown" ] && return 0
    sleep 0.1
  done
  return 1
}

"$program" >"$work/program.log" 2>&1 &
pid=$!
# Searched again until it shows: a search fails whole when a window goes while it walks the tree.
window=
for _ in $(seq 900); do
  window=$(xdotool search --onlyvisible --name '^Brisklet$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no main window"
xdotool windowfocus --sync "$window"

# The dialog focuses its own buttons: agree, then finish. Keys sent before the page has drawn the
# dialog are lost, so keep pressing until the answers are stored.
for _ in $(seq 180); do
  config_has '^notice_version = 10$' 5 && break
  xdotool key Return
done
config_has '^mode = "companion"$' 1 || fail "onboarding did not finish"

# The page goes on to the Disk tab, whose tab takes the focus the dialog held; four tabs on to
# Settings, and once its module
# list shows (the first module's switch and its first toggle on), from there the language, three
# appearance and two mode buttons, the first module's information button and its switch, and its
# first toggle (disk.usage: duplicates).
page=#F6F1E8 selected_tab=#DEDFE6 switch_on=#3A6FD8
window_shows 900 "35 18 $selected_tab" "700 26 $page" || fail "the Disk tab does not show"
xdotool key --delay 40 Tab Tab Tab Tab Return
window_shows 900 "35 18 $page" "805 527 $switch_on" "805 574 $switch_on" || fail "the settings list does not show"
xdotool key --delay 40 Tab Tab Tab Tab Tab Tab Tab Tab Tab space
config_has '^duplicates = false$' 900 || fail "the switch did not reach config.toml"
grep -q '^\[modules\."disk.usage"\.toggles\]$' "$config" || fail "the toggle is not under disk.usage"
kill -0 "$pid" || fail "the program ended"
echo "1 passed, 0 failed"
