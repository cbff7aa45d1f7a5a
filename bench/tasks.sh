#!/usr/bin/env bash
# The cost of many tasks in one command: `crowd` (tarvel_example_commands) passes a
# program's output on beside IDLE tasks of its scope that sleep on timers.
#
# Builds tarvel_example_commands (Release, linked statically as `tarvel` is) into its own
# build directory and the helper of bench/tasks_tools.c, then prints three tables:
#   wake          one child's 5,000 writes, each waited for by its reader (so each is one
#                 wake of the command), passed on beside 0, 1, 255 and 10,000 idle tasks:
#                 tarvel's own processor time (user and system, not the child's) over the
#                 relay, as `crowd` measures it with getrusage once every task has started,
#                 median of --runs runs; per wake; and against the run with no idle task.
#   memory        peak resident memory of `crowd N 0 true` for N = 0 and 10,000 tasks
#                 asleep on timers, and the difference per task (coroutine frames included).
#   SIGTERM       the time from SIGTERM to the reaped exit of `crowd 10000 100 sleep 100`
#                 (10,000 tasks, 101 children, which end on SIGTERM), against `run sleep
#                 100`, through bench/children_tools.c.
#
# Usage: bench/tasks.sh [--build-dir DIR] [--runs N] [--signal-runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/children-bench
runs=21
signal_runs=20
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --signal-runs) signal_runs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "tasks.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir" -DCMAKE_EXE_LINKER_FLAGS=-static
program=$build_dir/tests/example_commands/tarvel_example_commands
writer=$build_dir/tasks_tools
build_tool tasks_tools "$build_dir" -static
children_tools=$build_dir/children_tools
build_tool children_tools "$build_dir" -static

# The verdict's figures: "Relayed B bytes in R reads beside N idle tasks in C us ...; peak
# memory M KiB."
verdict_field() { sed -n "s/.*$1.*/\\1/p"; }

median_cpu() {
  local idle=$1
  for _ in $(seq "$runs"); do
    "$program" crowd "$idle" 0 "$writer" lines 5000 | tail -n 1 |
      verdict_field 'in \([0-9]*\) us of processor'
  done | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

echo "| idle tasks beside the relay, $runs runs | tarvel CPU (median) | per wake | against none |"
echo "|---:|---:|---:|---:|"
base=
for idle in 0 1 255 10000; do
  cpu=$(median_cpu "$idle")
  [ -n "$base" ] || base=$cpu
  awk -v n="$idle" -v c="$cpu" -v b="$base" \
    'BEGIN { printf "| %d | %.1f ms | %.2f µs | %.2fx |\n", n, c / 1000, c / 5000, c / b }'
done
echo

peak() { "$program" crowd "$1" 0 true | tail -n 1 | verdict_field 'peak memory \([0-9]*\) KiB'; }
none=$(peak 0)
many=$(peak 10000)
echo "| tasks asleep on timers | peak memory | per task |"
echo "|---:|---:|---:|"
echo "| 0 | $none KiB | |"
awk -v a="$none" -v b="$many" \
  'BEGIN { printf "| 10000 | %d KiB | %.0f bytes |\n", b, (b - a) * 1024 / 10000 }'
echo

echo "| SIGTERM to reaped exit | runs | min | median | p99 | max | expected endings |"
echo "|---|---:|---:|---:|---:|---:|---:|"
row() {
  local label=$1; shift
  read -r min med p99 max expected < <("$children_tools" sigterm "$signal_runs" -- "$@")
  echo "| $label | $signal_runs | $min µs | $med µs | $p99 µs | $max µs | $expected |"
}
row "tarvel crowd 10000 100 sleep 100" "$program" crowd 10000 100 sleep 100
row "tarvel run sleep 100" "$program" run sleep 100
