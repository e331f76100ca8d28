#!/usr/bin/env bash
# A tromvale:// link opened with xdg-open on a desktop xdg-utils does not
# recognise (a bare window manager, or a browser handing back an outside
# sign-in's link): xdg-open then reads the registered desktop entry itself,
# runs the Exec line's first word as the program and passes the link. The
# second launch hands the link to the running instance, whose page receives
# it, and says nothing about the web view's hardware acceleration: it never
# shows a window.
# Usage: link_through_xdg_open.sh <tromvale binary> <register program> <output folder>
set -euo pipefail
bin=$1
register=$2
out=$3
log=$out/tromvale-xdg-open.log
. "$(dirname "$0")/lib.sh"
command -v xdg-open >/dev/null || { echo "xdg-open is not installed"; exit 77; }
program=$(readlink -f "$bin")
case $program in
  *[[:space:]\"\'\\\$\`\;\&\|\<\>\~\*\?\#\(\)]*)
    # Such a path is quoted in the entry, which xdg-open's own reader cannot run.
    echo "the program's path needs quoting: $program"
    exit 77
    ;;
esac

# Nothing by which xdg-utils would tell a desktop (the test session's bus has
# no GNOME session manager either), so xdg-open and xdg-mime use their
# generic mode. Software GL makes the first instance log its acceleration
# choice, which the second launch must not repeat.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION \
  GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID LXQT_SESSION_CONFIG DESKTOP BROWSER \
  TROMVALE_HARDWARE_ACCELERATION
export LIBGL_ALWAYS_SOFTWARE=1
export XDG_DATA_HOME=$work/data
mkdir -p "$XDG_DATA_HOME"
"$register" "$XDG_DATA_HOME" "$program" || fail "the install step could not register the URL scheme"
grep -qx "Exec=$program %u" "$XDG_DATA_HOME/applications/tromvale.desktop" ||
  fail "the Exec line is not the bare program path: $(cat "$XDG_DATA_HOME/applications/tromvale.desktop")"

start_tromvale
wait_for '^started$' "$report" 60
wait_for '^ping {"ack":"probe-' "$report" 60
grep -q 'hardware acceleration off' "$log" || fail "the first instance did not log its acceleration choice"

secret="xdg-$RANDOM$RANDOM"
second_log=$out/tromvale-xdg-open-second.log
# In its generic mode xdg-open runs the handler in the foreground: the second
# launch's output lands here and its status is xdg-open's.
status=0
xdg-open "tromvale://meet/e2e-xdg-open?meeting_id=7&token=$secret" >"$second_log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "xdg-open exited with status $status: $(cat "$second_log")"
wait_for '^ping {"deeplink":"e2e-xdg-open","meeting_id":"7","has_token":true}$' "$report" 60
kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the second launch"
if grep -q 'hardware acceleration' "$second_log"; then
  fail "the second launch logged the acceleration choice: $(cat "$second_log")"
fi

stop_tromvale
if grep -q -- "$secret" "$log" "$second_log"; then fail "the link's token reached a log"; fi
echo "ok: xdg-open in its generic mode handed the link to the running instance"
