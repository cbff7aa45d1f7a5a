#!/usr/bin/env bash
# What becomes of `run`'s child (tarvel_example_commands) when tarvel is signalled early or
# killed outright, counted over many runs.
#
#   early SIGTERM   `run sleep N` gets SIGTERM at a random moment 0 to 5 ms after it starts,
#                   and, in a second series, the moment its child exists (found in
#                   /proc/PID/task/PID/children). Each run must exit 3 with the report, or
#                   have died by SIGTERM's default action before any child existed; the
#                   table counts each ending and the processes left (a child found running
#                   once tarvel has exited).
#   killed          tarvel killed while its child runs: kill -9, timeout -s KILL,
#                   killpg(SIGKILL) of the caller's group (tarvel under setsid), SIGQUIT,
#                   SIGSEGV, SIGABRT. The time from tarvel's end to its child's death (a
#                   zombie counts as dead: init reaps it in its own time), and how many
#                   children are still running 100 ms after tarvel's end.
#
# Usage: bench/children_fate.sh [--build-dir DIR] [--runs N] [--kill-runs N]
# (--runs 0 leaves out the early SIGTERM, --kill-runs 0 the killing)
# Needs the build of bench/children.sh (made here if missing), python3, timeout and setsid.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/children-bench
runs=1000
kill_runs=100
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --kill-runs) kill_runs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "children_fate.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

program=$build_dir/tests/example_commands/tarvel_example_commands
if [ ! -x "$program" ]; then
  generator=()
  if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON \
    -DTARVEL_WERROR=OFF -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
  cmake --build "$build_dir" --target tarvel_example_commands >/dev/null
fi

python3 - "$program" "$runs" "$kill_runs" <<'PY'
import os, random, resource, signal, subprocess, sys, time

program, runs, kill_runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
# A shell starts its background jobs with SIGINT and SIGQUIT ignored, and an ignored signal
# stays ignored across exec: tarvel must meet each signal's default action.
for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, signal.SIG_DFL)

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []

def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"

def marked(token):
    """Processes whose command line holds the token: what a run left behind."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if token.encode() in f.read() and running(int(entry)):
                    found.append(int(entry))
        except OSError:
            pass
    return found

def early(mode):
    endings = {}
    left = 0
    for run in range(runs):
        # A sleep of its own length, so that what this run left is told apart.
        length = f"100.{run:06d}{random.randrange(10**6):06d}"
        started = time.monotonic()
        p = subprocess.Popen([program, "run", "sleep", length], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        if mode == "random":
            delay = random.uniform(0, 0.005) - (time.monotonic() - started)
            if delay > 0:
                time.sleep(delay)
        else:
            while not children(p.pid) and p.poll() is None:
                pass
        child_existed = bool(children(p.pid))
        p.send_signal(signal.SIGTERM)
        # A child left behind holds standard error: read no further than tarvel's exit.
        code = p.wait()
        err = b""
        os.set_blocking(p.stderr.fileno(), False)
        try:
            err = p.stderr.read() or b""
        except BlockingIOError:
            pass
        p.stderr.close()
        if code == 3 and err == b"tarvel: terminated by SIGTERM\n":
            key = "exit 3 with the report"
        elif code == -signal.SIGTERM:
            key = "killed by SIGTERM, a child existed" if child_existed else \
                  "killed by SIGTERM before any child existed"
        else:
            key = f"other: {code} {err!r}"
        endings[key] = endings.get(key, 0) + 1
        time.sleep(0.002)
        stray = marked(length)
        left += len(stray)
        for pid in stray:
            os.kill(pid, signal.SIGKILL)
    return endings, left

if runs:
    print("| early SIGTERM to `run sleep` | runs | endings | processes left |")
    print("|---|---:|---|---:|")
for mode, label in (("random", "at random 0 to 5 ms after the start"),
                    ("child", "the moment the child exists")) if runs else ():
    endings, left = early(mode)
    text = "; ".join(f"{k}: {v}" for k, v in sorted(endings.items()))
    print(f"| {label} | {runs} | {text} | {left} |")
if runs:
    print()

ways = [
    ("kill -9", "signal", signal.SIGKILL),
    ("timeout -s KILL", "timeout", signal.SIGKILL),
    ("killpg(SIGKILL) of the caller's group", "group", signal.SIGKILL),
    ("SIGQUIT", "signal", signal.SIGQUIT),
    ("SIGSEGV", "signal", signal.SIGSEGV),
    ("SIGABRT", "signal", signal.SIGABRT),
]
if kill_runs:
    print("| tarvel killed | runs | child dead after: median | p99 | max | running at 100 ms |")
    print("|---|---:|---:|---:|---:|---:|")
for label, how, number in ways if kill_runs else ():
    delays = []
    left = 0
    for _ in range(kill_runs):
        command = [program, "run", "sh", "-c", "echo $$; exec sleep 100"]
        if how == "timeout":
            command = ["timeout", "-s", "KILL", "0.2"] + command
        elif how == "group":
            command = ["setsid"] + command
        p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        child = int(p.stdout.readline())
        if how == "signal":
            os.kill(p.pid, number)
        elif how == "group":
            os.killpg(p.pid, number)
        p.wait()
        ended = time.monotonic()
        while running(child) and time.monotonic() - ended < 0.1:
            pass
        if running(child):
            left += 1
            os.kill(child, signal.SIGKILL)
        else:
            delays.append((time.monotonic() - ended) * 1e6)
        p.stdout.close()
    delays.sort()
    def at(q):
        return f"{delays[min(len(delays) - 1, int(q * len(delays)))]:.0f} µs" if delays else "-"
    print(f"| {label} | {kill_runs} | {at(0.5)} | {at(0.99)} | "
          f"{(f'{delays[-1]:.0f} µs' if delays else '-')} | {left} |")
PY
