#!/usr/bin/env bash
# The self-updater from end to end, as an ordinary user of an installed
# program: an account made for this test (and removed after it), under a
# umask that opens new files to the group, runs the program (a test build
# trusting the test's signing key) in a desktop session of its own. The
# program checks a signed manifest on a private nginx, downloads and verifies
# a real Debian package, and hands it to the update shim beside it, then
# quits; the shim waits for the program to end and asks the stand-in for
# pkexec to run its step as root, which reads the manifest and the package
# the shim sends, checks them with the test key and runs the stand-in for
# apt-get on its own copy; then the shim starts the program again, which
# outlives it. This half runs as root: the account, the installed program,
# the feed and the stand-in for pkexec, installed setuid root (pkexec_standin.cpp).
# update_handover_user.sh is the user's half.
# Usage: update_handover.sh <tromvale_e2e> <update-shim test build> <update_feed_fixture> <pkexec_standin> <output folder>
set -euo pipefail
built=$1
shim_bin=$2
fixture_bin=$3
standin_bin=$4
out=$5
log=$out/tromvale-update.log
here=$(cd "$(dirname "$0")" && pwd)

. "$here/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

# The test makes an account and installs a setuid program.
[ "$(id -u)" -eq 0 ] || { echo "the hand-over test needs root"; exit 77; }

update_host=updates.tromvale.example
version=v0.0.45-beta
user=tvupdate$$
broker=
remove_account() {
  if id "$user" >/dev/null 2>&1; then
    pkill -KILL -u "$user" 2>/dev/null || true
    for _ in $(seq 1 50); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
    userdel "$user" 2>/dev/null || true
  fi
  if [ -n "$broker" ]; then rm -rf "$broker"; fi
}
trap 'remove_account; cleanup' EXIT
useradd --no-create-home --home-dir "$work/home" --shell /bin/sh --user-group "$user"
chmod 755 "$work"
install -d -o "$user" -g "$user" -m 700 "$work/home"
# What the user's half and this one both reach.
install -d -o "$user" -g "$user" -m 755 "$work/shared"
: >"$log"
chown "$user:$user" "$log"

# The release: a real package whose control file names the program, the
# signed version and this machine's architecture, with 1.25 MiB that do not
# compress: more than the file-size limit the user's half gives pkexec's
# caller.
mkdir -p "$work/deb/DEBIAN" "$work/deb/usr/share/tromvale"
head -c 1310720 /dev/urandom >"$work/deb/usr/share/tromvale/filler"
printf 'Package: tromvale\nVersion: 0.0.45~beta\nArchitecture: %s\nMaintainer: Test <t@example.invalid>\nDescription: test\n' \
  "$(dpkg --print-architecture)" >"$work/deb/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/deb" "$work/release.deb" >/dev/null
start_fixture keys "$fixture_bin" "$update_host" "$version" "$work/release.deb"
install -m 644 "$(fixture_value ca)" "$work/shared/ca.pem"
keys=$(fixture_value keys)

# The installed program: root's, the test build and the shim side by side.
install -d -m 755 "$work/app"
install -m 755 "$built" "$work/app/tromvale"
install -m 755 "$shim_bin" "$work/app/update-shim"

# Root's own: the stand-in for apt-get (it records its command line, what
# it was asked to install and the process state it runs with, and ends the
# scripted drive so the restarted program only starts), its private folder
# and an empty package database.
install -d -m 700 "$work/root" "$work/root/work" "$work/root/dpkg"
: >"$work/root/dpkg/status"
cat >"$work/root/fake-installer" <<SH
#!/bin/sh
printf '%s\n' "\$@" > '$work/root/installed.txt'
for a in "\$@"; do last=\$a; done
{ stat -c '%U %a' "\$last"; dpkg-deb -f "\$last" Package Version; } > '$work/root/installed-copy.txt'
printf 'fsize=%s umask=%s nice=%s\nignored=%s\nsid=%s\n' "\$(ulimit -f)" "\$(umask)" "\$(ps -o ni= -p \$\$ | tr -d ' ')" \
  "\$(sed -n 's/^SigIgn:\t//p' /proc/\$\$/status)" "\$(ps -o sid= -p \$\$ | tr -d ' ')" > '$work/root/installer-state.txt'
rm -f '$work/shared/drive.json'
SH
chmod 755 "$work/root/fake-installer"

# The stand-in for pkexec: setuid root, in a folder of its own on a mount
# that honours that, beside its root-owned settings: the one program it
# runs, its log and the test hooks of the step as root. The user's
# environment gives it nothing.
for base in "$work" /var/tmp "$out"; do
  if ! findmnt -n -o OPTIONS -T "$base" | tr ',' '\n' | grep -qx nosuid; then
    broker=$(mktemp -d "$base/tromvale-pkexec.XXXXXX")
    break
  fi
done
[ -n "$broker" ] || fail "no folder here is on a mount that runs setuid programs"
chmod 755 "$broker"
install -o root -g root -m 4755 "$standin_bin" "$broker/pkexec"
printf '%s\n' "program=$work/app/update-shim" "log=$work/root/pkexec.log" \
  "TROMVALE_TEST_INSTALLER=$work/root/fake-installer" "TROMVALE_TEST_ROOT_WORK=$work/root/work" \
  "TROMVALE_TEST_MANIFEST_KEYS=$keys" "TROMVALE_TEST_DPKG_ADMINDIR=$work/root/dpkg" >"$broker/pkexec.conf"
chmod 600 "$broker/pkexec.conf"

# The user's half, in a desktop session of its own.
install -m 644 "$here/lib.sh" "$here/update_handover_user.sh" "$here"/*.supp "$work/shared/"
echo '{"steps":["update"]}' >"$work/shared/drive.json"
chown "$user:$user" "$work/shared/drive.json"
status=0
setpriv --reuid="$user" --regid="$user" --init-groups -- env -i HOME="$work/home" PATH=/usr/bin:/bin \
  TV_APP="$work/app/tromvale" TV_LOG="$log" TV_UPDATE_HOST="$update_host" TV_VERSION="$version" \
  TROMVALE_TEST_CA_FILE="$work/shared/ca.pem" TROMVALE_TEST_MANIFEST_KEYS="$keys" \
  TROMVALE_TEST_CONNECT_TO="$update_host:443=127.0.0.1:$(fixture_value port)" \
  TROMVALE_TEST_DRIVE="$work/shared/drive.json" TROMVALE_TEST_AUTHORIZER="$broker/pkexec" \
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$work/shared/update_handover_user.sh" ||
  status=$?
[ "$status" -eq 0 ] || fail "the user's half failed (status $status)"

# What root was asked for and did: the step as root alone, for the user, on
# a root-owned copy of the package that was released. The step replaced the
# stand-in, as it replaces pkexec: how it ended is in the shim's log.
uid=$(id -u "$user")
[ "$(cat "$work/root/pkexec.log")" = "uid=$uid argv=[\"$work/app/update-shim\", \"--install-as-root\"]" ] ||
  fail "pkexec was asked: $(cat "$work/root/pkexec.log")"
got=$(tr '\n' ' ' <"$work/root/installed.txt" | sed 's/ $//')
case $got in
  "/usr/bin/apt-get install --no-remove -y -o DPkg::Lock::Timeout=120 -o APT::Get::allow-downgrades=false -o Dir::Bin::dpkg=/usr/bin/dpkg -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold $work/root/work/tromvale-update."*/update.deb) ;;
  *) fail "the installer ran as: $got" ;;
esac
[ "$(cat "$work/root/installed-copy.txt")" = "$(printf 'root 600\nPackage: tromvale\nVersion: 0.0.45~beta')" ] ||
  fail "installed: $(cat "$work/root/installed-copy.txt")"
# The step's lock stays in the work folder; its private folder does not.
left=$(ls -A "$work/root/work" | grep -vx 'tromvale-install.lock' || true)
[ -z "$left" ] || fail "the private copy was left behind: $left"
# The step left its caller's state behind: the installer ran with no
# file-size limit, root's usual umask and priority, none of signals 1 to 31
# ignored (glibc's posix_spawn leaves its own two internal real-time signals
# ignored in every child), and in a session that is not the caller's.
state=$(sed -n 1p "$work/root/installer-state.txt")
[ "$state" = "fsize=unlimited umask=0022 nice=0" ] || fail "the installer ran with: $state"
ignored=$(sed -n 's/^ignored=//p' "$work/root/installer-state.txt")
[ -n "$ignored" ] && (( (16#$ignored & 16#7fffffff) == 0 )) || fail "the installer ignores signals: SigIgn $ignored"
caller_sid=$(sed -n 's/^sid=//p' "$work/shared/caller.txt")
installer_sid=$(sed -n 's/^sid=//p' "$work/root/installer-state.txt")
[ -n "$caller_sid" ] && [ -n "$installer_sid" ] && [ "$installer_sid" != "$caller_sid" ] ||
  fail "the installer ran in session '$installer_sid', its caller in '$caller_sid'"
echo "ok: installed for $user and restarted"
