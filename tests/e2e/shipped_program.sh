#!/usr/bin/env bash
# The shipped tromvale carries no test hooks: its page calls only what the
# program binds, so a first run logs no refused call, and the report file a
# test build would write never appears. Its log says once how long after the
# process started the front end was ready. It then ends the way a desktop
# session ends it (SIGTERM), with status 0.
# Usage: shipped_program.sh <tromvale binary> <output folder>
set -euo pipefail
bin=$1
out=$2
log=$out/tromvale-shipped.log
shipped=1
. "$(dirname "$0")/lib.sh"

start_tromvale
wait_for '\[startup\] front end ready ms_since_process_start=[0-9][0-9]*$' "$log" 60
# The page's messages reach the program in order: a call its scripts made
# while loading was dispatched (or refused) before its ready message.
wait_for 'app startup' "$log" 10
stop_tromvale
[ "$(grep -c 'front end ready' "$log")" -eq 1 ] || fail "the ready line was not logged exactly once"
[ ! -e "$report" ] || fail "the shipped program wrote a test report"
grep -q 'call refused' "$log" && fail "the page called what the program does not bind: $(grep 'call refused' "$log")"
ready=$(sed -n 's/.*\[startup\] front end ready ms_since_process_start=//p' "$log")
echo "ok: no refused call, no report, front end ready ${ready} ms after the process started, clean exit"
