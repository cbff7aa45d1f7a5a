#!/usr/bin/env bash
# What `parallel` (tarvel_example_commands), the model of a command that runs many programs
# in one task scope, costs against xargs -P: `parallel --jobs J true` and `xargs -P J -n 1
# true` over the same LINES input lines, in turn for --rounds rounds.
#
# Builds tarvel_example_commands (Release, linked statically as `tarvel` is) into its own
# build directory and the timer of bench/throughput_tools.c, then prints the wall time from
# start to reaped exit and the processor time of each (its children's included), medians of
# the rounds, and the ratio to xargs; the machine's load average beside them, since
# starting a thousand processes is what a loaded machine slows most.
#
# Usage: bench/parallel.sh [--build-dir DIR] [--rounds N] [--lines N] [--jobs N]
# Needs CMake, Ninja or make, a C++ and a C compiler with static C libraries, GoogleTest (the
# example commands are built with the tests) and GNU xargs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/parallel-bench
rounds=21
lines=1000
jobs=8
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "parallel.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir" -DCMAKE_EXE_LINKER_FLAGS=-static
program=$build_dir/tests/example_commands/tarvel_example_commands
tools=$build_dir/throughput_tools
build_tool throughput_tools "$build_dir" -static
true_program=$(type -P true)
xargs_program=$(type -P xargs)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
seq "$lines" >"$scratch/lines"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
milliseconds() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  "$tools" time "$scratch/tarvel" -- "$program" parallel --jobs "$jobs" "$true_program" \
    <"$scratch/lines" >/dev/null
  "$tools" time "$scratch/xargs" -- "$xargs_program" -P "$jobs" -n 1 "$true_program" \
    <"$scratch/lines" >/dev/null
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

xargs_wall=$(column_median "$scratch/xargs" 1)
xargs_cpu=$(column_median "$scratch/xargs" 2)
echo "| $lines lines, --jobs $jobs, $rounds rounds | wall | ratio | processor time | ratio |"
echo "|---|---:|---:|---:|---:|"
for method in tarvel xargs; do
  wall=$(column_median "$scratch/$method" 1)
  cpu=$(column_median "$scratch/$method" 2)
  case $method in
    tarvel) label="tarvel parallel --jobs $jobs true" ;;
    xargs) label="xargs -P $jobs -n 1 true" ;;
  esac
  echo "| $label | $(milliseconds "$wall") | $(ratio "$wall" "$xargs_wall") |" \
    "$(milliseconds "$cpu") | $(ratio "$cpu" "$xargs_cpu") |"
done
echo
echo "load average (1, 5, 15 min): $load_before before, $load_after after, on $(nproc) processors"
