#!/usr/bin/env bash
# `tromvale --version` and `tromvale --help` print and end without a window:
# run where no display exists, where starting the program fails, they still
# answer with status 0 and print nothing else. As any later argument, and as
# the first one when it is something else, they are no such question.
# Usage: version_and_help.sh <tromvale binary> <version> <commit> <work folder>
set -euo pipefail
bin=$1 version=$2 commit=$3
work=$(mktemp -d "$4/version-help.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -m 0700 "$work/runtime"
# No display, and folders of its own: nothing reaches a desktop or another
# instance.
run() {  # <argument>...; sets out, err, status
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
    timeout 60 "$bin" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}

run --version
[ "$status" -eq 0 ] || fail "--version: status $status, $err"
[[ $out == "Tromvale $version (commit $commit, "*" channel)" ]] || fail "--version printed: $out"
[ -z "$err" ] || fail "--version wrote to standard error: $err"

run --help
[ "$status" -eq 0 ] || fail "--help: status $status, $err"
grep -q '^Usage: tromvale \[tromvale://LINK\]$' <<<"$out" || fail "--help printed: $out"
grep -qE '^  --version ' <<<"$out" || fail "--help does not name --version: $out"
[ -z "$err" ] || fail "--help wrote to standard error: $err"

# Anything else starts the program, which cannot open its window here.
for args in "tromvale://meet/x?meeting_id=1 --version" "--versions"; do
  read -ra argv <<<"$args"
  run "${argv[@]}"
  [ "$status" -ne 0 ] || fail "'$args' ended with status 0: $out"
  if grep -q 'Usage: \|^Tromvale v' <<<"$out"; then fail "'$args' was answered as a question: $out"; fi
done
echo "ok: --version and --help answered without a window"
