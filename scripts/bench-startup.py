#!/usr/bin/env python3
"""Start-up and footprint of the desktop program side by side with a bare
WebKitGTK window of the same size (bench/bare_window.cpp, built with the
program), run in turns A B A B ... on one private X server. Each run is a
first run: fresh runtime, configuration, cache and data folders.

Per run: the time from the process start to the page's first bridge message
(as each program logs it), then, after `--idle` seconds of rest, the main
process's RSS and threads and the RSS of its web engine processes, and over
the next `--window` seconds the wake-ups per second (context switches of all
threads) of the main process and of the web processes. The first pair after
the X server started is dropped. Prints each run, then the medians and the
median of the pair-by-pair ratios A/B.

Usage (inside a desktop session, for its X server and session bus):
  bash scripts/desktop-session.sh python3 scripts/bench-startup.py \\
      --a build/default/app/tromvale --b build/default/bench/bench_bare_window
Extra environment for A only: --a-env NAME=VALUE (repeatable).
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

READY = re.compile(rb"ms_since_process_start=(\d+)")


def status(pid):
    """The fields of /proc/PID/status as a dict of strings."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def descendants(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        for child in kids.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def rss_kib(pid):
    return int(status(pid).get("VmRSS", "0 kB").split()[0])


def switches(pids):
    """Context switches of every thread of each process, by thread; a
    process or thread that is gone is left out."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                s = status(f"{pid}/task/{tid}")
            except OSError:
                continue
            out[(pid, tid)] = int(s["voluntary_ctxt_switches"]) + int(s["nonvoluntary_ctxt_switches"])
    return out


def wakeups(before, after, seconds):
    """Switches per second of the threads seen at both ends of the window."""
    return sum(after[k] - before[k] for k in before.keys() & after.keys()) / seconds


def one_run(command, extra_env, idle, window):
    home = tempfile.mkdtemp(prefix="bench-startup-")
    env = dict(os.environ)
    for name in ("runtime", "config", "cache", "data"):
        os.mkdir(os.path.join(home, name), 0o700)
    env.update(XDG_RUNTIME_DIR=f"{home}/runtime", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", XDG_DATA_HOME=f"{home}/data", NO_AT_BRIDGE="1")
    env.update(extra_env)
    log_path = os.path.join(home, "log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        ready = None
        deadline = time.monotonic() + 120
        while ready is None and time.monotonic() < deadline and proc.poll() is None:
            with open(log_path, "rb") as f:
                m = READY.search(f.read())
            if m:
                ready = int(m.group(1))
            else:
                time.sleep(0.01)
        if ready is None:
            raise RuntimeError(f"{command[0]}: no ready line; log:\n" + open(log_path, errors="replace").read())
        time.sleep(idle)
        web = descendants(proc.pid)
        main = status(proc.pid)
        result = {
            "ready_ms": ready,
            "main_rss_mib": int(main["VmRSS"].split()[0]) / 1024,
            "main_threads": int(main["Threads"]),
            "web_rss_mib": sum(rss_kib(p) for p in web if os.path.exists(f"/proc/{p}")) / 1024,
            "web_processes": len(web),
        }
        main0, web0 = switches([proc.pid]), switches(web)
        time.sleep(window)
        result["main_wakeups_per_s"] = wakeups(main0, switches([proc.pid]), window)
        result["web_wakeups_per_s"] = wakeups(web0, switches(web), window)
        return result
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--a", required=True, help="the program")
    ap.add_argument("--b", required=True, help="the bare window")
    ap.add_argument("--a-env", action="append", default=[], help="NAME=VALUE for A only")
    ap.add_argument("--pairs", type=int, default=15)
    ap.add_argument("--idle", type=float, default=10)
    ap.add_argument("--window", type=float, default=5)
    args = ap.parse_args()
    a_env = dict(item.split("=", 1) for item in args.a_env)
    print(f"load average at start: {os.getloadavg()}", flush=True)
    runs = {"a": [], "b": []}
    for pair in range(args.pairs + 1):
        for side, command, env in (("a", [args.a], a_env), ("b", [args.b], {})):
            r = one_run(command, env, args.idle, args.window)
            kept = pair > 0  # the first pair after the X server started is dropped
            if kept:
                runs[side].append(r)
            print(f"pair {pair} {side}{'' if kept else ' (dropped)'}: " +
                  " ".join(f"{k}={v:.1f}" if isinstance(v, float) else f"{k}={v}" for k, v in r.items()), flush=True)
    print(f"load average at end: {os.getloadavg()}")
    print(f"{'figure':<20} {'median A':>10} {'median B':>10} {'A/B median':>11} {'A/B min':>8} {'A/B max':>8}")
    for key in runs["a"][0]:
        a = [r[key] for r in runs["a"]]
        b = [r[key] for r in runs["b"]]
        ratios = [x / y for x, y in zip(a, b) if y]
        line = f"{key:<20} {statistics.median(a):>10.1f} {statistics.median(b):>10.1f}"
        if ratios:
            line += f" {statistics.median(ratios):>11.3f} {min(ratios):>8.3f} {max(ratios):>8.3f}"
        print(line)


if __name__ == "__main__":
    sys.exit(main())
