#!/usr/bin/env bash
# Starts the real tromvale with the application service, lets its start-up
# hook run (session load, deep links of the command line, background tasks),
# then ends it the way a desktop session does (SIGTERM) and checks that the
# shutdown ran once and the exit status is 0. A deep link on the command line
# must not disturb the start.
# Usage: start_then_quit.sh <tromvale binary> <output folder>
set -euo pipefail
bin=$1
out=$2
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run through scripts/desktop-session.sh"
  exit 77
fi

work=$(mktemp -d)
report=$work/report.txt
log=$out/tromvale-start-quit.log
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

wait_for() {  # <pattern> <file> <seconds>
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -q -- "$1" "$2" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "tromvale exited early while waiting for '$1'"
    sleep 0.2
  done
  fail "timed out waiting for '$1'"
}

# Under a ThreadSanitizer build, the desktop libraries' own locking is not
# the program's: suppress reports that lie wholly inside them. Ignored by
# other builds.
here=$(cd "$(dirname "$0")" && pwd)
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$here/tsan-desktop-libraries.supp report_mutex_bugs=0 detect_deadlocks=0"

# A runtime folder of its own, so the single-instance channel of another
# test's program cannot turn this one into a second launch.
mkdir -m 0700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime NO_AT_BRIDGE=1 TROMVALE_TEST_REPORT=$report \
  "$bin" "tromvale://meet/e2e-room?meeting_id=1" >"$log" 2>&1 &
pid=$!

wait_for '^started$' "$report" 60
wait_for 'app startup' "$log" 10

# A second launch hands its command line to this instance and ends with 0.
second=0
XDG_RUNTIME_DIR=$work/runtime NO_AT_BRIDGE=1 timeout 30 "$bin" "tromvale://meet/second" \
  >"$out/tromvale-second-launch.log" 2>&1 || second=$?
[ "$second" -eq 0 ] || fail "second launch ended with status $second"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the second launch"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ "$(grep -c '^shutdown$' "$report")" -eq 1 ] || fail "the shutdown hook did not run exactly once"
if grep -E 'ERROR: (Address|Thread|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$log" >/dev/null; then
  fail "sanitizer report in the program output"
fi
echo "ok: started, ran its start-up, shut down once and exited 0"
