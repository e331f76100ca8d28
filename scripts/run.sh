#!/usr/bin/env bash
# Builds the desktop program and starts it. Arguments are passed to tromvale.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default --target tromvale update-shim register-url-scheme
# The service hosts are build settings; left at their reserved ".example"
# defaults the program reaches no service (signing in cannot work).
if grep -Eq '^TV_[A-Z_]+_HOST:STRING=[^#]*\.example$' build/default/CMakeCache.txt; then
  echo "note: the service hosts are placeholders (*.example); to reach real services, configure the -DTV_*_HOST build settings (list: cmake -LH build/default | grep -B1 '^TV_.*_HOST')"
fi
# tromvale:// links reach this program through the desktop entry registered
# here (idempotent; a desktop without the helper tools only gets a note). It
# is the development build's own entry, "tromvale-dev.desktop", so an
# installed package's entry stays as it is.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
program=$PWD/build/default/app/tromvale
./build/default/cmd/register-url-scheme/register-url-scheme --development "$data_home" "$program" ||
  echo "note: tromvale:// links are not registered with this desktop"
# Earlier run commands wrote it under the installed program's name: an
# entry of that name that starts this build is theirs.
old_entry=$data_home/applications/tromvale.desktop
if [ -f "$old_entry" ] && grep -qxF -e "Exec=\"$program\" %u" -e "Exec=$program %u" "$old_entry"; then
  rm -f "$old_entry"
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data_home/applications" || true; fi
fi
exec ./build/default/app/tromvale "$@"
