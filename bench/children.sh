#!/usr/bin/env bash
# The cost of running a program through `run` (tarvel_example_commands), the model of a
# command that wraps one, and how fast the frame ends children when a signal ends the run.
#
# Builds tarvel_example_commands (Release, linked statically as `tarvel` is) into its own
# build directory and the C helpers of bench/children_tools.c (static too), then prints two
# tables:
#   run true      `run true` against a C program that runs `true` with posix_spawnp and
#                 waitpid: the instructions of the parent process alone (callgrind, which
#                 does not follow the child; the median of 11 runs), and the wall time from
#                 start to reaped exit, child included, median and p99 over --rounds rounds
#                 that run each in turn;
#                 the same for each program's start-up alone (`-V`, and the helper doing
#                 nothing), so that what running a child costs stands out.
#   SIGTERM       the time from SIGTERM to the reaped exit of `run sleep 100`, once tarvel
#                 waits for the sleep: the sleep ends on SIGTERM, tarvel reaps it and
#                 reports; against `sleep 100` alone, the child's own exit. Then `run --grace
#                 0.5` of a sleep that ignores SIGTERM, which SIGKILL ends when the grace is
#                 over. Minimum, median, p99 and maximum over --signal-runs runs (fewer for
#                 the grace, whose every run takes half a second).
#
# Usage: bench/children.sh [--build-dir DIR] [--rounds N] [--signal-runs N]
# Needs CMake, Ninja or make, a C++ and a C compiler with static C libraries, GoogleTest
# (the example commands are built with the tests) and valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/children-bench
rounds=500
signal_runs=200
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --signal-runs) signal_runs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "children.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir" -DCMAKE_EXE_LINKER_FLAGS=-static
program=$build_dir/tests/example_commands/tarvel_example_commands
tools=$build_dir/children_tools
build_tool children_tools "$build_dir" -static

# The median of 11 runs: tarvel's race draws its first contender at random, and the two
# orders differ by a few thousand instructions.
instructions() {
  for _ in $(seq 11); do
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : //p'
  done | sort -n | sed -n 6p
}

read -r run_med run_p99 c_med c_p99 < <("$tools" wall "$rounds" -- "$program" run true -- "$tools" spawn true)
read -r v_med v_p99 noop_med noop_p99 < <("$tools" wall "$rounds" -- "$program" -V -- "$tools" noop)
echo "| path, $rounds rounds | instructions (parent) | wall median | wall p99 |"
echo "|---|---:|---:|---:|"
echo "| tarvel run true | $(instructions "$program" run true) | $run_med µs | $run_p99 µs |"
echo "| C: posix_spawnp and waitpid of true | $(instructions "$tools" spawn true) | $c_med µs | $c_p99 µs |"
echo "| tarvel -V (its start-up alone) | $(instructions "$program" -V) | $v_med µs | $v_p99 µs |"
echo "| C helper doing nothing | $(instructions "$tools" noop) | $noop_med µs | $noop_p99 µs |"
echo

grace_runs=$(( signal_runs < 40 ? signal_runs : 40 ))
echo "| SIGTERM to reaped exit | runs | min | median | p99 | max | expected endings |"
echo "|---|---:|---:|---:|---:|---:|---:|"
row() {
  local label=$1 runs=$2; shift 2
  read -r min med p99 max expected < <("$tools" sigterm "$runs" -- "$@")
  echo "| $label | $runs | $min µs | $med µs | $p99 µs | $max µs | $expected |"
}
row "tarvel run sleep 100 (the sleep ends on SIGTERM)" "$signal_runs" "$program" run sleep 100
row "sleep 100 alone: the child's own exit" "$signal_runs" sleep 100
row "tarvel run --grace 0.5 of a sleep ignoring SIGTERM" "$grace_runs" \
  "$program" run --grace 0.5 sh -c "trap '' TERM; exec sleep 100"
