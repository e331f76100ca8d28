#!/usr/bin/env bash
# The self-updater from end to end: the program (a test build trusting the
# test's signing key), under a umask that opens new files to the group,
# checks a signed manifest on a private nginx, downloads and verifies a real
# Debian package, and hands it to the update shim beside it, then quits; the
# shim waits for the program to end, asks the stand-in for pkexec to run
# itself as root, which copies and checks the package and runs the stand-in
# for apt-get on the copy, and starts the program again, which outlives the
# shim.
# Usage: update_handover.sh <tromvale_e2e> <update-shim test build> <update_feed_fixture> <output folder>
set -euo pipefail
built=$1
shim_bin=$2
fixture_bin=$3
out=$4
log=$out/tromvale-update.log

. "$(dirname "$0")/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

# The step as root refuses to run as anyone else.
[ "$(id -u)" -eq 0 ] || { echo "the install step needs root"; exit 77; }

update_host=updates.tromvale.example
version=v0.0.45-beta
# The restarted program is no child of this script: it is found by its
# path, which is this test's own.
stop_restarted() {
  local again
  again=$(pgrep -f -x "$work/app/tromvale" || true)
  for p in $again; do kill -TERM "$p" 2>/dev/null || true; done
  # It writes into the work folder until it has gone; the folder is removed after.
  local deadline=$((SECONDS + 20))
  for p in $again; do
    while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $((deadline + 5)) ]; do
      [ $SECONDS -lt $deadline ] || { kill -KILL "$p" 2>/dev/null || true; }
      sleep 0.1
    done
  done
}
trap 'stop_restarted; cleanup' EXIT

# The release: a real package whose control file names the program.
mkdir -p "$work/deb/DEBIAN"
printf 'Package: tromvale\nVersion: 0.0.45~beta\nArchitecture: %s\nMaintainer: Test <t@example.invalid>\nDescription: test\n' \
  "$(dpkg --print-architecture)" >"$work/deb/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/deb" "$work/release.deb" >/dev/null

start_fixture keys "$fixture_bin" "$update_host" "$version" "$work/release.deb"
export TROMVALE_TEST_CA_FILE=$(fixture_value ca)
export TROMVALE_TEST_MANIFEST_KEYS=$(fixture_value keys)
export TROMVALE_TEST_CONNECT_TO="$update_host:443=127.0.0.1:$(fixture_value port)"
export XDG_CACHE_HOME=$work/cache

# The installed program: the test build and the shim side by side.
mkdir -p "$work/app"
cp "$built" "$work/app/tromvale"
cp "$shim_bin" "$work/app/update-shim"
bin=$work/app/tromvale

# The stand-in for pkexec consents and runs what it was given; the one for
# apt-get records its command line and what it was asked to install;
# "installing" also ends the scripted drive, so the restarted program only
# starts.
export TROMVALE_TEST_DRIVE=$work/drive.json
echo '{"steps":["update"]}' >"$TROMVALE_TEST_DRIVE"
export TROMVALE_TEST_AUTHORIZER=$work/pkexec
cat >"$TROMVALE_TEST_AUTHORIZER" <<SH
#!/bin/sh
printf '%s\n' "\$@" > '$work/pkexec.txt'
exec "\$@"
SH
export TROMVALE_TEST_INSTALLER=$work/fake-installer
cat >"$TROMVALE_TEST_INSTALLER" <<SH
#!/bin/sh
printf '%s\n' "\$@" > '$work/installed.txt'
for a in "\$@"; do last=\$a; done
{ stat -c '%U %a' "\$last"; dpkg-deb -f "\$last" Package; } > '$work/installed-copy.txt'
rm -f '$TROMVALE_TEST_DRIVE'
SH
chmod 755 "$TROMVALE_TEST_AUTHORIZER" "$TROMVALE_TEST_INSTALLER"
export TROMVALE_TEST_ROOT_WORK=$work/root-work
mkdir -m 700 "$TROMVALE_TEST_ROOT_WORK"

# Many desktops give each user a private group and this umask.
umask 0002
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
grep -q 'applying unsigned update' "$log" && fail "a signed update was applied as unsigned"

# The shim's run, then the program a second time.
shim_log=$XDG_CACHE_HOME/Tromvale/update-shim.log
deadline=$((SECONDS + 120))
until [ "$(grep -c '^started$' "$report")" -ge 2 ] && grep -q 'update-shim completed successfully' "$shim_log" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { cat "$shim_log" 2>/dev/null; fail "the shim did not install and restart the program"; }
  sleep 0.2
done
package=$XDG_CACHE_HOME/Tromvale/updates/0.0.45-beta/tromvale_0.0.45-beta_$(dpkg --print-architecture).deb
[ -f "$package" ] || fail "no verified package at $package"
[ "$(stat -c %a "$package")" = 600 ] || fail "the package is not owner-only: $(stat -c %a "$package")"
cmp -s "$package" "$work/release.deb" || fail "the package differs from the release"
want="$work/app/update-shim --install-as-root"
got=$(tr '\n' ' ' <"$work/pkexec.txt" | sed 's/ $//')
[ "$got" = "$want" ] || fail "pkexec ran: $got"
got=$(tr '\n' ' ' <"$work/installed.txt" | sed 's/ $//')
case $got in
  "/usr/bin/apt-get install --no-remove -y -o DPkg::Lock::Timeout=120 -o Dir::Bin::dpkg=/usr/bin/dpkg -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold $TROMVALE_TEST_ROOT_WORK/tromvale-update."*/update.deb) ;;
  *) fail "the installer ran as: $got" ;;
esac
[ "$(cat "$work/installed-copy.txt")" = "$(printf 'root 600\ntromvale')" ] || fail "installed: $(cat "$work/installed-copy.txt")"
[ -z "$(ls -A "$TROMVALE_TEST_ROOT_WORK")" ] || fail "the private copy was left behind"
for line in "update-shim start pid=$first package=\"$package\" app=\"$bin\" version=\"$version\" restart=true os=linux" \
            "target pid $first has exited" "running linux installer silently" "installer: installed" \
            "restarting app: $bin" "update-shim completed successfully"; do
  grep -qF -- "$line" "$shim_log" || { cat "$shim_log"; fail "the shim's log lacks: $line"; }
done
again=$(pgrep -f -x "$bin" || true)
[ -n "$again" ] || fail "the restarted program is not running"
[ "$(ps -o sid= -p "$again" | tr -d ' ')" = "$again" ] || fail "the restarted program has no session of its own"
echo "ok: installed and restarted as pid $again"
