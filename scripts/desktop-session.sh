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
# Inside the session bus. Everything the session creates lives in one
# throw-away folder, removed when the command ends.
session_dir="$(mktemp -d /tmp/tv-session.XXXXXX)"
trap 'rm -rf "$session_dir"' EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
# An unlocked keyring for the Secret Service. Its files go to a private data
# folder: a fresh login keyring made with the password below, so neither an
# existing keyring with another password nor the user's own secrets are ever
# touched by tests. The daemon leaves with the session bus.
if command -v gnome-keyring-daemon >/dev/null; then
  mkdir -m 0700 "$session_dir/data"
  keyring_env="$(printf 'tv-test-keyring\n' |
    XDG_DATA_HOME="$session_dir/data" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$keyring_env"
  export GNOME_KEYRING_CONTROL 2>/dev/null || true
  # Wait (bounded) until our daemon owns the Secret Service name and its
  # default collection (the unlocked login keyring) exists: a store before
  # that asks a prompter to create a keyring, which no one can answer in a
  # test session. Only NameHasOwner is asked until the name is owned: a call
  # to the service itself would have the bus start a second, locked daemon.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
      dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
        grep -q 'object path "/org/freedesktop/secrets/collection/'; then
      break
    fi
    sleep 0.1
  done
fi
"$@"
