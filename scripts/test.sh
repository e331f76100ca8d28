#!/usr/bin/env bash
# Builds and runs every test of a preset once. Usage: scripts/test.sh [preset]
# "default" (the default): everything, optimised.
# "debug": ASan/UBSan over the tests labelled asan (parsers, the network
#   layer, the platform layer and its bridge), building only their programs.
# "tsan": ThreadSanitizer over the tests labelled concurrency, building only
#   their programs.
# The sanitizer presets carry the suppressions for the desktop libraries
# (fontconfig, JavaScriptCore, GLib and the rest of GTK's stack), which are
# not built with the sanitizers; reports from the program's own code still
# fail the test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
preset="${1:-default}"
# Tests talk to loopback servers only: a proxy from the environment must not
# intercept them.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake --preset "$preset" >/dev/null
case "$preset" in
  debug) cmake --build --preset "$preset" --target tests_asan ;;
  tsan) cmake --build --preset "$preset" --target tests_concurrency ;;
  *) cmake --build --preset "$preset" ;;
esac
exec bash scripts/desktop-session.sh ctest --preset "$preset" -j "$(nproc)"
