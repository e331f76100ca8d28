#!/usr/bin/env bash
# Starts the real tromvale with the application service, lets its start-up
# hook run (session load, deep links of the command line, background tasks),
# then ends it the way a desktop session does (SIGTERM) and checks that the
# shutdown ran once and the exit status is 0. A deep link on the command line
# must not disturb the start. The web engine's folders (named after the
# program) are closed to other users, under the umask many desktops give.
# Usage: start_then_quit.sh <tromvale binary> <output folder>
set -euo pipefail
bin=$1
out=$2
log=$out/tromvale-start-quit.log
. "$(dirname "$0")/lib.sh"

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
umask 0002
start_tromvale "tromvale://meet/e2e-room?meeting_id=1"

wait_for '^started$' "$report" 60
wait_for 'app startup' "$log" 10

# A second launch hands its command line to this instance and ends with 0.
second=0
timeout 30 "$bin" "tromvale://meet/second" \
  >"$out/tromvale-second-launch.log" 2>&1 || second=$?
[ "$second" -eq 0 ] || fail "second launch ended with status $second"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the second launch"

stop_tromvale
for folder in "$XDG_DATA_HOME/$(basename "$bin")" "$XDG_CACHE_HOME/$(basename "$bin")"; do
  [ "$(stat -c %a "$folder" 2>/dev/null)" = 700 ] ||
    fail "the web engine's folder $folder is $(stat -c %a "$folder" 2>&1), not 700"
done
echo "ok: started, ran its start-up, shut down once and exited 0; the web engine's folders are 0700"
