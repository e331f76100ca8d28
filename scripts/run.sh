#!/usr/bin/env bash
# Builds the desktop program and starts it. Arguments are passed to tromvale.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tromvale update-shim
exec ./build/default/app/tromvale "$@"
