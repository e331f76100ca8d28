#!/usr/bin/env bash
# Starts the real tromvale: the window loads the embedded page, the page calls
# a bound operation through the bridge and answers the event it gets back,
# then the program is asked to end (SIGTERM, as at logout) and must run its
# shutdown hook and exit with status 0. A screenshot of the screen is left in
# the build folder (tromvale-window.png) for a person to look at.
# Usage: desktop_window_bridge.sh <tromvale binary> <output folder>
set -euo pipefail
bin=$1
out=$2
log=$out/tromvale-e2e.log
. "$(dirname "$0")/lib.sh"

start_tromvale

wait_for '^started$' "$report" 30
# The page's bridge check: a call (whose echo it verifies), then an
# acknowledgement it sends only after the answering event reached it.
wait_for '^ping "probe-' "$report" 60
probe=$(sed -n 's/^ping "\(probe-[a-z0-9]*\)"$/\1/p' "$report" | head -1)
[ -n "$probe" ] || fail "no probe value in the first call"
wait_for "^ping {\"ack\":\"$probe\"}\$" "$report" 30

# The page may paint a moment after it answered: take screenshots until one
# shows more than a plain window (bounded; a blank one is still kept).
shot=$out/tromvale-window.png
deadline=$((SECONDS + 15))
while :; do
  import -window root "$shot" 2>/dev/null || { echo "screenshot failed (not fatal)"; break; }
  colours=$(convert "$shot" -format %k info: 2>/dev/null || echo 0)
  [ "$colours" -gt 32 ] && break
  [ $SECONDS -lt $deadline ] || { echo "the window still looks blank (colours=$colours)"; break; }
  sleep 0.5
done

stop_tromvale
echo "ok: page loaded, call and event crossed the bridge, clean exit; screenshot $out/tromvale-window.png"
