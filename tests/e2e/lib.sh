# Shared steps of the end-to-end scripts: sourced after `bin`, `out` and
# `log` are set (and `shipped=1` for the shipped program, which has no test
# hooks and writes no report). Gives a private work folder and runtime folder, the report
# file the program writes under TROMVALE_TEST_REPORT, and helpers to start,
# wait for and stop the program.
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run through scripts/desktop-session.sh"
  exit 77
fi

work=$(mktemp -d)
report=$work/report.txt
pid=
fixture_pid=
cleanup() {
  stop_fixture
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- report"; cat "$report" 2>/dev/null || true
  echo "--- program output (tail)"; tail -40 "$log" 2>/dev/null || true
  exit 1
}

# Waits up to <seconds> for a line matching <pattern> in <file>; fails when
# the program ends first.
wait_for() {  # <pattern> <file> <seconds>
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -q -- "$1" "$2" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "tromvale exited early while waiting for '$1'"
    sleep 0.2
  done
  fail "timed out waiting for '$1'"
}

# A scripted service of the test's own in the background: its standard
# output goes to $work/fixture.out, and the start waits until the fixture
# wrote the line "<key>=..." (the last of what it reports). fixture_value
# reads a reported value; the fixture is stopped by stop_fixture or at exit.
start_fixture() {  # <key> <program> [<argument>...]
  local key=$1
  shift
  : >"$work/fixture.out"
  "$@" >"$work/fixture.out" 2>"$work/fixture.err" &
  fixture_pid=$!
  local deadline=$((SECONDS + 30))
  until grep -q "^$key=" "$work/fixture.out" 2>/dev/null; do
    kill -0 "$fixture_pid" 2>/dev/null || fail "the fixture did not start: $(cat "$work/fixture.err")"
    [ $SECONDS -lt $deadline ] || fail "the fixture did not report its ports"
    sleep 0.1
  done
}
fixture_value() {  # <key>
  sed -n "s/^$1=//p" "$work/fixture.out"
}
stop_fixture() {
  if [ -n "$fixture_pid" ]; then kill -TERM "$fixture_pid" 2>/dev/null || true; wait "$fixture_pid" 2>/dev/null || true; fi
  fixture_pid=
}

# Under a ThreadSanitizer build, the desktop libraries' own locking is not
# the program's: suppress reports that lie wholly inside them. Ignored by
# other builds.
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$e2e_dir/tsan-desktop-libraries.supp report_mutex_bugs=0 detect_deadlocks=0"
# Under an AddressSanitizer build, the same for what the desktop libraries
# hold until exit (font caches, the JavaScript engine).
export LSAN_OPTIONS="${LSAN_OPTIONS:-} suppressions=$e2e_dir/lsan-desktop-libraries.supp print_suppressions=0"
# And UBSan's type checks on the JavaScript engine's objects.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-} suppressions=$e2e_dir/ubsan-desktop-libraries.supp"

# A runtime folder of its own, so the single-instance channel of another
# test's program cannot turn this one into a second launch. No accessibility
# bus in the test session: skip its start-up wait.
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime NO_AT_BRIDGE=1
# Desktop settings the program or its install step write (the default
# handler of tromvale:// links) stay in the test's own folder.
mkdir -p "$work/config"
export XDG_CONFIG_HOME=$work/config

# Starts the program in the background with the given arguments.
start_tromvale() {
  TROMVALE_TEST_REPORT=$report "$bin" "$@" >"$log" 2>&1 &
  pid=$!
}

# Asks the program to end as a desktop session does (SIGTERM) and checks a
# clean exit: status 0, the shutdown hook run once (test builds report it),
# no sanitizer report. Sets quit_ms to how long the exit took.
stop_tromvale() {
  local t0 t1
  t0=$(date +%s%N)
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  t1=$(date +%s%N)
  quit_ms=$(( (t1 - t0) / 1000000 ))
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  if [ "${shipped:-0}" -eq 0 ]; then
    [ "$(grep -c '^shutdown$' "$report")" -eq 1 ] || fail "the shutdown hook did not run exactly once"
  fi
  if grep -E 'ERROR: (Address|Thread|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$log" >/dev/null; then
    fail "sanitizer report in the program output"
  fi
}
