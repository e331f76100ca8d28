#!/usr/bin/env bash
# Quitting while the realtime socket is stuck ends the program at once. A
# signed-in program (a test build, against the scripted account service)
# dials its chat host, which the fixture serves the way a broken network
# does: first a server that accepts TCP and never answers TLS, then (after a
# restart that finds the stored session) one that completes the upgrade and
# then stays silent. Each time the program is asked to end (SIGTERM) while
# its socket is stuck, and must exit with status 0 well before the 45 s of
# the dial limit, its shutdown run once and no sanitizer report.
# Usage: quit_while_realtime_stalls.sh <tromvale_e2e binary> <signin_fixture binary> <output folder>
set -euo pipefail
bin=$1
fixture_bin=$2
out=$3
log=$out/tromvale-quit-stall.log

# A private session bus and keyring: the session stored by the first start is
# read by the second, and by no other test.
if [ -z "${TV_QUIT_STALL_PRIVATE_SESSION:-}" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "no display: run through scripts/desktop-session.sh"
    exit 77
  fi
  export TV_QUIT_STALL_PRIVATE_SESSION=1
  unset TV_IN_DESKTOP_SESSION
  exec bash "$(dirname "$0")/../../scripts/desktop-session.sh" bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

auth_host=auth.tromvale.example
chat_host=chat.tromvale.example
journal=$work/journal.txt
export TROMVALE_TEST_DRIVE=$work/drive.json
start_stalling_fixture() {  # <mode>
  : >"$journal"
  start_fixture ca "$fixture_bin" "$auth_host" "$journal" "$chat_host" "$1"
  export TROMVALE_TEST_CA_FILE=$(fixture_value ca)
  export TROMVALE_TEST_CONNECT_TO="$auth_host:443=127.0.0.1:$(fixture_value port),$chat_host:443=127.0.0.1:$(fixture_value chat_port)"
}

# Quits while the socket is stuck and checks the exit.
quit_quickly() {  # <what>
  sleep 0.5  # stuck for a moment, not just arrived
  stop_tromvale
  echo "$1: exit took ${quit_ms} ms"
  # A missed cancellation holds the exit for the dial's 45 s limit. The rest
  # of the exit (window and web engine teardown, the web engine's helper
  # processes) is CPU-bound: about 1 s here, but over 5 s while the machine
  # runs many test programs at once. The bound sits well below the dial
  # limit, not at a typical exit time, so it tells the two apart under load.
  [ "$quit_ms" -lt 20000 ] || fail "$1: the exit took ${quit_ms} ms"
}

# --- first start: sign in; the realtime dial meets a server that never speaks TLS
start_stalling_fixture stall-tls
cat >"$TROMVALE_TEST_DRIVE" <<JSON
{"email":"ada@example.com","password":"correct horse battery staple","code":"246810","steps":["sign-in","code"]}
JSON
start_tromvale
wait_for '^started$' "$report" 120
wait_for '"e2e":"step","step":"code","ok":true' "$report" 60
wait_for '^realtime tcp_accepted=[1-9]' "$journal" 30
wait_for 'dial attempt=' "$log" 10
quit_quickly "TLS never answered"
stop_fixture

# --- second start: the stored session dials a server that goes silent after the upgrade
start_stalling_fixture stall-after-upgrade
cat >"$TROMVALE_TEST_DRIVE" <<JSON
{"steps":["expect-signed-in"]}
JSON
: >"$report"
start_tromvale
wait_for '^started$' "$report" 120
wait_for '^realtime tcp_accepted=[1-9][0-9]* upgraded=[1-9]' "$journal" 60
wait_for 'sent authenticated websocket handshake' "$log" 10
quit_quickly "silent after the upgrade"
echo "ok: quit ends a stuck TLS handshake and a silent realtime connection at once"
