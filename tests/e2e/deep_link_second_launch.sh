#!/usr/bin/env bash
# A tromvale:// link opened through the desktop ends in the running program:
# the install step's desktop entry is registered in a private data folder,
# the first instance starts, `gio open` starts a second launch with a meeting
# link, which hands the link to the first instance and ends; the page of the
# first instance then receives the meeting link as its event. The link's
# token reaches no log.
# Usage: deep_link_second_launch.sh <tromvale binary> <register program> <output folder>
set -euo pipefail
bin=$1
register=$2
out=$3
log=$out/tromvale-deep-link.log
. "$(dirname "$0")/lib.sh"
command -v gio >/dev/null || { echo "gio is not installed"; exit 77; }

export XDG_DATA_HOME=$work/data
mkdir -p "$XDG_DATA_HOME"
"$register" "$XDG_DATA_HOME" "$(readlink -f "$bin")" || fail "the install step could not register the URL scheme"
gio mime x-scheme-handler/tromvale >"$out/tromvale-deep-link-handler.txt" 2>&1 || true
grep -q 'tromvale.desktop' "$out/tromvale-deep-link-handler.txt" || fail "the desktop does not know the tromvale:// handler"

start_tromvale
wait_for '^started$' "$report" 60
# The page listens once it answered the bridge check.
wait_for '^ping {"ack":"probe-' "$report" 60

secret="mtg-$RANDOM$RANDOM"
second_log=$out/tromvale-deep-link-second.log
gio open "tromvale://meet/e2e-linked?meeting_id=42&token=$secret" >"$second_log" 2>&1 ||
  fail "gio could not open the link: $(cat "$second_log")"
wait_for '^ping {"deeplink":"e2e-linked","meeting_id":"42","has_token":true}$' "$report" 60
kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the second launch"

stop_tromvale
if grep -q -- "$secret" "$log" "$second_log"; then fail "the link's token reached a log"; fi
echo "ok: the link opened through the desktop reached the running instance's page"
