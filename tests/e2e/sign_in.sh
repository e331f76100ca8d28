#!/usr/bin/env bash
# Signs a user in through the stand-in page of the real program (a test
# build with its end-to-end hooks) against a scripted loopback account
# service: e-mail and password, then the two-factor code through the
# multi-factor operations, then one multi-factor operation while signed in.
# The program is restarted and must find the session in the credential
# store (refresh, profile, trusted-device cookie), then signs out; a third
# start finds nothing stored. The session's tokens must never reach the page
# or the program's output.
# Usage: sign_in.sh <tromvale_e2e binary> <signin_fixture binary> <output folder>
set -euo pipefail
bin=$1
fixture_bin=$2
out=$3
log=$out/tromvale-sign-in.log

# A private session bus and keyring of its own, so no other test's program
# reads or writes this session's stored entries.
if [ -z "${TV_SIGN_IN_PRIVATE_SESSION:-}" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "no display: run through scripts/desktop-session.sh"
    exit 77
  fi
  export TV_SIGN_IN_PRIVATE_SESSION=1
  unset TV_IN_DESKTOP_SESSION
  exec bash "$(dirname "$0")/../../scripts/desktop-session.sh" bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

auth_host=auth.tromvale.example
journal=$work/journal.txt
: >"$journal"
start_fixture ca "$fixture_bin" "$auth_host" "$journal"
port=$(fixture_value port)
export TROMVALE_TEST_CA_FILE=$(fixture_value ca)
export TROMVALE_TEST_CONNECT_TO="$auth_host:443=127.0.0.1:$port"
export TROMVALE_TEST_DRIVE=$work/drive.json

email=ada@example.com
password='correct horse battery staple'

# The report lines the page sends through Demo.Ping (after the bridge check).
expect() {  # <pattern> <seconds>
  wait_for "$1" "$report" "$2"
}
journal_has() {  # <pattern>
  grep -q -- "$1" "$journal" || { echo "--- journal"; cat "$journal"; fail "the account service never saw: $1"; }
}
journal_count() {  # <pattern>
  grep -c -- "$1" "$journal" || true
}
no_leak() {
  grep -q '"e2e":"token-leak"' "$report" && fail "a session token reached the page"
  # The tokens are JSON Web Tokens: no header of one may reach the output.
  grep -q 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9' "$log" && fail "a token reached the program's output"
  return 0
}

# --- first start: password, code, a multi-factor operation ---------------------
cat >"$TROMVALE_TEST_DRIVE" <<JSON
{"email":"$email","password":"$password","code":"246810","steps":["sign-in","code","mfa-settings"]}
JSON
start_tromvale
expect '^started$' 120
expect '"e2e":"account","signed_in":false' 60
expect '"e2e":"code-step"' 30
expect '"e2e":"step","step":"sign-in","ok":true' 30
expect '"e2e":"step","step":"code","ok":true' 30
expect '"e2e":"account","signed_in":true,"user":"ada@example.com"' 30
expect '"e2e":"mfa-settings","status":200,"token_key":false' 30
expect '"e2e":"done"' 30
no_leak
journal_has '^POST /v1/auth/login status=201 bearer=none .* identity=2 device=yes'
journal_has '^POST /v1/auth/tfa_send status=200 bearer=tfa tfa_session=yes'
journal_has '^POST /v1/auth/tfa_check status=200 bearer=tfa tfa_session=yes'
journal_has '^GET /v1/mfa status=200 bearer=access1 .* cookie=yes'
stop_tromvale
no_leak

# --- second start: the stored session comes back, then the user signs out ------
refreshes_before=$(journal_count '^POST /v1/auth/refresh')
cat >"$TROMVALE_TEST_DRIVE" <<JSON
{"steps":["expect-signed-in","sign-out"]}
JSON
: >"$report"
start_tromvale
expect '^started$' 120
expect '"e2e":"account","signed_in":true,"user":"ada@example.com"' 60
expect '"e2e":"step","step":"sign-out","ok":true' 30
expect '"e2e":"event","name":"auth_logged_out"' 30
expect '"e2e":"done"' 30
no_leak
[ "$(journal_count '^POST /v1/auth/refresh status=200')" -gt "$refreshes_before" ] || fail "the restored session was not refreshed"
journal_has '^POST /v1/auth/refresh status=200 bearer=none .* cookie=yes'
journal_has '^GET /v1/profile/me status=200 bearer=access2'
deadline=$((SECONDS + 15))
until grep -q '^POST /v1/auth/logout status=204 bearer=access2' "$journal"; do
  [ $SECONDS -lt $deadline ] || fail "the account service never saw the sign-out"
  sleep 0.2
done
stop_tromvale

# --- third start: nothing stored, nothing refreshed ---------------------------
requests_before=$(wc -l <"$journal")
cat >"$TROMVALE_TEST_DRIVE" <<JSON
{"steps":[]}
JSON
: >"$report"
start_tromvale
expect '^started$' 120
expect '"e2e":"account","signed_in":false' 60
expect '"e2e":"done"' 30
stop_tromvale
no_leak
[ "$(wc -l <"$journal")" -eq "$requests_before" ] || { cat "$journal"; fail "a signed-out start still called the account service"; }
echo "ok: signed in with password and code, multi-factor operation, session restored after restart, signed out"
