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
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run through scripts/desktop-session.sh"
  exit 77
fi

work=$(mktemp -d)
report=$work/report.txt
log=$out/tromvale-e2e.log
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- report"; cat "$report" 2>/dev/null || true
  echo "--- program output (tail)"; tail -40 "$log" 2>/dev/null || true
  exit 1
}

# Waits up to $2 seconds for a line matching $1 in the report.
wait_for() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    grep -q -- "$1" "$report" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "tromvale exited early while waiting for '$1'"
    sleep 0.2
  done
  fail "timed out waiting for '$1'"
}

# No accessibility bus in the test session: skip its start-up wait.
NO_AT_BRIDGE=1 TROMVALE_TEST_REPORT=$report "$bin" >"$log" 2>&1 &
pid=$!

wait_for '^started$' 30
# The page's bridge check: a call (whose echo it verifies), then an
# acknowledgement it sends only after the answering event reached it.
wait_for '^ping "probe-' 60
probe=$(sed -n 's/^ping "\(probe-[a-z0-9]*\)"$/\1/p' "$report" | head -1)
[ -n "$probe" ] || fail "no probe value in the first call"
wait_for "^ping {\"ack\":\"$probe\"}\$" 30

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

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ "$(grep -c '^shutdown$' "$report")" -eq 1 ] || fail "the shutdown hook did not run exactly once"
echo "ok: page loaded, call and event crossed the bridge, clean exit; screenshot $out/tromvale-window.png"
