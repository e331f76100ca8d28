#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the linker: several times faster than the default one on the test programs
  lld
  # tests and benchmarks; clang and its runtime for the libFuzzer targets (fuzz preset)
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # benchmark-only: the JSON benchmark compares against these two DOMs
  nlohmann-json3-dev libboost-json1.81-dev
  # loopback peers of the network tests: an independent HTTP/2 and WebDAV server
  nginx curl
  # network, crypto, text
  libcurl4-openssl-dev libssl-dev openssl libboost1.81-dev libboost-url1.81-dev
  libre2-dev libpsl-dev media-types libicu-dev
  # media
  libpng-dev libjpeg-dev libgif-dev libwebp-dev libsndfile1-dev libpulse-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev libnotify-dev
  # the Debian package: cpack's dependency lookup (dpkg-shlibdeps)
  dpkg-dev
  # registering the tromvale:// handler: the desktop database and xdg-mime
  desktop-file-utils xdg-utils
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
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
