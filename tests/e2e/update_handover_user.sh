#!/usr/bin/env bash
# The user's half of update_handover.sh, in a desktop session of the user's
# own: the program downloads the update, hands it over and quits, and the
# shim installs it through the stand-in for pkexec and starts the program
# again. Reads from the environment: TV_APP (the installed program), TV_LOG
# (its output), TV_UPDATE_HOST, TV_VERSION, and the test hooks the program
# and its shim take.
set -euo pipefail
bin=$TV_APP
log=$TV_LOG
version=$TV_VERSION

. "$(dirname "$0")/lib.sh"

# The restarted program is no child of this script: it is found by its
# path, which is this test's own.
stop_restarted() {
  local again
  again=$(pgrep -f -x "$bin" || true)
  for p in $again; do kill -TERM "$p" 2>/dev/null || true; done
  local deadline=$((SECONDS + 20))
  for p in $again; do
    while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $((deadline + 5)) ]; do
      [ $SECONDS -lt $deadline ] || { kill -KILL "$p" 2>/dev/null || true; }
      sleep 0.1
    done
  done
}
trap 'stop_restarted; cleanup' EXIT
export XDG_CACHE_HOME=$work/cache

# Many desktops give each user a private group and this umask.
umask 0002
# pkexec hands the step as root its caller's process state, and the caller
# here hands it a careless one: a file-size limit below the package's size
# (bash counts 1024-byte blocks; 1 MiB leaves room for what a sanitizer's
# runtime writes when a program starts; the soft limit, which is what cuts a write
# short: raising a lowered hard one needs a capability that a container's
# root may lack), interrupt, quit and stop signals ignored, a umask that
# closes new files to everyone else and a lowered priority. The shim starts
# pkexec with every signal at its default, so the state is set where pkexec
# starts: in the program the shim runs in pkexec's place, which records its
# session for root's half and becomes pkexec.
shared=$(cd "$(dirname "$0")" && pwd)
cat >"$work/pkexec-caller" <<SH
#!/bin/bash
ulimit -S -f 1024
trap '' INT QUIT TSTP
umask 077
echo "sid=\$(ps -o sid= -p \$\$ | tr -d ' ')" >'$shared/caller.txt'
exec nice -n 10 '$TROMVALE_TEST_AUTHORIZER' "\$@"
SH
chmod 700 "$work/pkexec-caller"
export TROMVALE_TEST_AUTHORIZER=$work/pkexec-caller
start_tromvale
first=$pid
wait_for '^started$' "$report" 120
wait_for '"e2e":"update-status","status":"available"' "$report" 60
wait_for '"e2e":"update-downloaded","file":"tromvale_0.0.45-beta_' "$report" 60
# The hand-over quits the program: it ends by itself, cleanly.
deadline=$((SECONDS + 60))
while kill -0 "$first" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the program did not quit after the hand-over"
  sleep 0.2
done
status=0
wait "$first" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after the hand-over"
grep -q '"e2e":"update-failed"' "$report" && fail "the update failed: $(grep update-failed "$report")"

# The shim's run, then the program a second time.
shim_log=$XDG_CACHE_HOME/Tromvale/update-shim.log
deadline=$((SECONDS + 120))
until [ "$(grep -c '^started$' "$report")" -ge 2 ] && grep -q 'update-shim completed successfully' "$shim_log" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { cat "$shim_log" 2>/dev/null; fail "the shim did not install and restart the program"; }
  sleep 0.2
done
package=$XDG_CACHE_HOME/Tromvale/updates/0.0.45-beta/tromvale_0.0.45-beta_$(dpkg --print-architecture).deb
[ -f "$package" ] || fail "no verified package at $package"
for f in "$package" "$package.manifest.json"; do
  [ "$(stat -c '%U %a' "$f")" = "$(id -un) 600" ] || fail "not the user's alone: $f $(stat -c '%U %a' "$f")"
done
grep -q '"manifest_signature"' "$package.manifest.json" || fail "the kept manifest is not the signed one"
# The step as root reports "installing" only once the manifest's signature
# and the digest of its own copy checked out: what was installed is the
# signed release.
digest=$(sha256sum "$package" | cut -d' ' -f1)
for line in "update-shim start pid=$first package=\"$package\" app=\"$bin\" version=\"$version\" restart=true os=linux" \
            "target pid $first has exited" "running linux installer silently" \
            "installer: installing tromvale 0.0.45~beta $digest" "installer: installed" \
            "restarting app: $bin" "update-shim completed successfully"; do
  grep -qF -- "$line" "$shim_log" || { cat "$shim_log"; fail "the shim's log lacks: $line"; }
done
again=$(pgrep -f -x "$bin" || true)
[ -n "$again" ] || fail "the restarted program is not running"
[ "$(ps -o sid= -p "$again" | tr -d ' ')" = "$again" ] || fail "the restarted program has no session of its own"
[ "$(ps -o user= -p "$again" | tr -d ' ')" = "$(id -un)" ] || fail "the restarted program is not the user's"
echo "ok: installed and restarted as pid $again"
