#!/usr/bin/env bash
# Installs the Debian packages a set needs. Usage: scripts/install-deps.sh [run|test]
# "run": what building and running the program needs (scripts/run.sh).
# "test" (the default): that, and the tests' peers, benchmarks and fuzzing
#   (scripts/test.sh).
# Idempotent: only missing packages are installed, and the package lists are
# refreshed only when something is missing. A peer that the tests start
# themselves (nginx, PulseAudio, the keyring daemon) is left as the install
# found the machine: no service of a package installed here is started, and
# none stays enabled to start at boot or login.
set -euo pipefail
set_name="${1:-test}"

RUN_PKGS=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the linker: several times faster than the default one on the test programs
  lld
  # found when the build is configured, which declares the tests and benchmarks too
  libgtest-dev libgmock-dev libbenchmark-dev
  # network, crypto, text
  libcurl4-openssl-dev libssl-dev openssl libboost1.81-dev libboost-url1.81-dev
  libre2-dev libpsl-dev media-types libicu-dev
  # media
  libpng-dev libjpeg-dev libgif-dev libwebp-dev libsndfile1-dev libpulse-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev libnotify-dev
  # registering the tromvale:// handler: the desktop database and xdg-mime
  desktop-file-utils xdg-utils
)

TEST_PKGS=(
  # clang and its runtime for the libFuzzer targets (fuzz preset)
  clang libclang-rt-14-dev
  # benchmark-only: the JSON benchmark compares against these two DOMs
  nlohmann-json3-dev libboost-json1.81-dev
  # loopback peers of the network tests: an independent HTTP/2 and WebDAV server
  nginx curl
  # the Debian package: cpack's dependency lookup (dpkg-shlibdeps)
  dpkg-dev
  # headless desktop session for end-to-end tests
  xvfb xauth dbus dbus-x11 gnome-keyring x11-apps imagemagick
  # drag and drop driven through the X test extension
  libxtst-dev
  # a scriptable notification server for the notifier tests
  python3-dbusmock
  # the audio tests' private sound server and its recorder (parec)
  pulseaudio pulseaudio-utils
  # independent image encoders for the notification avatar tests
  webp python3-pil
  # the update tests' own manifest signer (Ed25519)
  python3-cryptography
  # the notification cable's loopback peer: a real ActionCable server on puma
  ruby-actioncable puma
)

case "$set_name" in
  run) PKGS=("${RUN_PKGS[@]}") ;;
  test) PKGS=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
installed() { dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | sed -n 's/^installed //p' | sort; }
before=$(installed)

# While apt installs, starting services is refused: Debian's maintainer
# scripts ask /usr/sbin/policy-rc.d (through invoke-rc.d and
# deb-systemd-invoke) before they start one, and 101 means "not allowed".
# A policy the machine already has is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved_policy=""
restore_policy() {
  if [ -n "$saved_policy" ]; then
    $SUDO mv -f "$saved_policy" "$policy"
  else
    $SUDO rm -f "$policy"
  fi
}
if [ -e "$policy" ]; then
  saved_policy=$(mktemp -u "$policy.install-deps.XXXXXX")
  $SUDO mv "$policy" "$saved_policy"
fi
trap restore_policy EXIT
printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts while it installs.\nexit 101\n' |
  $SUDO tee "$policy" >/dev/null
$SUDO chmod 0755 "$policy"

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
restore_policy
trap - EXIT

# The packages new on this machine (those asked for and what they pulled in)
# had no service before: whatever they enabled is disabled again, and
# stopped should it run all the same (systemd units, system-wide and for
# every user's session, and System V init scripts).
new_packages=$(comm -13 <(echo "$before") <(installed))
systemd_running=false
if [ -d /run/systemd/system ]; then systemd_running=true; fi
for pkg in $new_packages; do
  while IFS= read -r file; do
    unit=${file##*/}
    case "$file" in
      /lib/systemd/system/* | /usr/lib/systemd/system/*)
        command -v systemctl >/dev/null || continue
        if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ]; then
          echo "install-deps: disabling $unit (installed with $pkg)" >&2
          $SUDO systemctl disable --quiet "$unit" || true
        fi
        if $systemd_running && systemctl is-active --quiet "$unit"; then
          echo "install-deps: stopping $unit (installed with $pkg)" >&2
          $SUDO systemctl stop "$unit" || true
        fi
        ;;
      /usr/lib/systemd/user/* | /lib/systemd/user/*)
        command -v systemctl >/dev/null || continue
        if [ "$(systemctl --global is-enabled "$unit" 2>/dev/null)" = enabled ]; then
          echo "install-deps: disabling $unit for user sessions (installed with $pkg)" >&2
          $SUDO systemctl --global disable --quiet "$unit" || true
        fi
        ;;
      /etc/init.d/*)
        if ! $systemd_running && command -v update-rc.d >/dev/null; then
          echo "install-deps: disabling the init script $unit (installed with $pkg)" >&2
          $SUDO update-rc.d "$unit" disable >/dev/null 2>&1 || true
          if [ -x /usr/sbin/service ] && $SUDO service "$unit" status >/dev/null 2>&1; then
            $SUDO service "$unit" stop >/dev/null 2>&1 || true
          fi
        fi
        ;;
    esac
  done < <(dpkg-query -L "$pkg" 2>/dev/null |
    grep -E '^((/usr)?/lib/systemd/(system|user)/[^/]+\.(service|socket|timer|path)|/etc/init\.d/[^/]+)$' || true)
done
