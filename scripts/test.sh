#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [preset]
# (default: "default"; "debug" for ASan/UBSan, "tsan" for the concurrency tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
preset="${1:-default}"
# Tests talk to loopback servers only: a proxy from the environment must not
# intercept them.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# A test that fails is run once more: a few loopback and timing tests are
# sensitive to a machine under heavy load; a real fault fails twice.
exec bash scripts/desktop-session.sh ctest --preset "$preset" -j "$(nproc)" --repeat until-pass:2
