#!/usr/bin/env bash
# Builds everything and runs every test once. Usage: scripts/test.sh [preset]
# (default: "default"; "debug" for ASan/UBSan, "tsan" for the concurrency tests).
# The sanitizer presets carry the suppressions for the desktop libraries
# (fontconfig, JavaScriptCore, GLib and the rest of GTK's stack), which are
# not built with the sanitizers; reports from the program's own code still
# fail the test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
preset="${1:-default}"
# Tests talk to loopback servers only: a proxy from the environment must not
# intercept them.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
exec bash scripts/desktop-session.sh ctest --preset "$preset" -j "$(nproc)"
