#!/usr/bin/env bash
# Builds the desktop program and starts it. Arguments are passed to tromvale.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tromvale update-shim register-url-scheme
# tromvale:// links reach this program through the desktop entry registered
# here (idempotent; a desktop without the helper tools only gets a note).
./build/default/cmd/register-url-scheme/register-url-scheme "${XDG_DATA_HOME:-$HOME/.local/share}" \
  "$PWD/build/default/app/tromvale" || echo "note: tromvale:// links are not registered with this desktop"
exec ./build/default/app/tromvale "$@"
