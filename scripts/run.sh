#!/usr/bin/env bash
# Builds the desktop program and starts it. Arguments are passed to tromvale.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tromvale update-shim register-url-scheme
# The service hosts are build settings; left at their reserved ".example"
# defaults the program reaches no service (signing in cannot work).
if grep -Eq '^TV_[A-Z_]+_HOST:STRING=[^#]*\.example$' build/default/CMakeCache.txt; then
  echo "note: the service hosts are placeholders (*.example); to reach real services, configure the -DTV_*_HOST build settings (list: cmake -LH build/default | grep -B1 '^TV_.*_HOST')"
fi
# tromvale:// links reach this program through the desktop entry registered
# here (idempotent; a desktop without the helper tools only gets a note).
./build/default/cmd/register-url-scheme/register-url-scheme "${XDG_DATA_HOME:-$HOME/.local/share}" \
  "$PWD/build/default/app/tromvale" || echo "note: tromvale:// links are not registered with this desktop"
exec ./build/default/app/tromvale "$@"
