#!/usr/bin/env bash
# Runs a command inside a private desktop session: a virtual X display when
# none is present, a private D-Bus session bus, and an unlocked keyring so the
# credential store can be tested against a real Secret Service.
set -euo pipefail
if [ -z "${TV_IN_DESKTOP_SESSION:-}" ]; then
  export TV_IN_DESKTOP_SESSION=1
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" "$@"
  fi
  exec dbus-run-session -- bash "$0" "$@"
fi
# Inside the session bus: start an unlocked keyring for the Secret Service.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/tv-runtime.XXXXXX)}"
chmod 0700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf 'tv-test-keyring\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi
exec "$@"
