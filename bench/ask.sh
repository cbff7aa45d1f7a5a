#!/usr/bin/env bash
# What `ask` (tarvel_example_commands), the model of a command that talks to a local
# service, costs to take a large reply, against a C client that does the same with blocking
# calls (bench/ask_tools.c).
#
# Builds tarvel_example_commands (Release, linked statically as `tarvel` is) into its own
# build directory and the C helpers of bench/ask_tools.c and bench/throughput_tools.c (static
# too), starts C servers on Unix sockets that answer every connection with --bytes bytes and
# with one byte, then prints one table: for `ask` and the C client, each reading the reply in
# 64 KiB reads and writing it into a pipe that a splice loop drains, the wall time from start
# to reaped exit and the processor time (user and system) of the client alone, medians of
# --rounds rounds that run each in turn, and the ratio to the C client's. The one-byte reply
# shows what starting and connecting cost alone, which the large reply's figures include.
# Below it, the machine's load average, which disturbs the wall times more than the processor
# times, and the system calls of one `ask` run by name (strace -f -c), fcntl among them.
#
# Usage: bench/ask.sh [--build-dir DIR] [--rounds N] [--bytes N]
# Needs CMake, Ninja or make, a C++ and a C compiler with static C libraries, GoogleTest (the
# example commands are built with the tests) and strace.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/ask-bench
rounds=21
bytes=100000000
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "ask.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir" -DCMAKE_EXE_LINKER_FLAGS=-static
program=$build_dir/tests/example_commands/tarvel_example_commands
build_tool ask_tools "$build_dir" -static
build_tool throughput_tools "$build_dir" -static
tools=$build_dir/throughput_tools

scratch=$(mktemp -d)
servers=()
trap 'kill "${servers[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
# The large reply, and a reply of one byte: what starting and connecting cost alone.
sizes=("$bytes" 1)
for size in "${sizes[@]}"; do
  "$build_dir/ask_tools" serve "$scratch/service-$size" "$size" &
  servers+=($!)
done
for size in "${sizes[@]}"; do
  for _ in $(seq 500); do [ -S "$scratch/service-$size" ] && break; sleep 0.01; done
done

methods=(ask client)
declare -A label=([ask]="tarvel ask" [client]="C client, blocking read/write of 64 KiB")
command_of() {
  case $1 in
    ask) echo "$program ask $scratch/service-$2 hello" ;;
    client) echo "$build_dir/ask_tools client $scratch/service-$2 hello" ;;
  esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
milliseconds() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  for size in "${sizes[@]}"; do
    for method in "${methods[@]}"; do
      "$tools" time "$scratch/$method.$size" -- $(command_of "$method" "$size") | "$tools" drain
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "| reply, $rounds rounds | wall | ratio | processor time | ratio |"
echo "|---|---:|---:|---:|---:|"
for size in "${sizes[@]}"; do
  client_wall=$(column_median "$scratch/client.$size" 1)
  client_cpu=$(column_median "$scratch/client.$size" 2)
  for method in "${methods[@]}"; do
    wall=$(column_median "$scratch/$method.$size" 1)
    cpu=$(column_median "$scratch/$method.$size" 2)
    echo "| ${label[$method]}, $size bytes | $(milliseconds "$wall") | $(ratio "$wall" "$client_wall") |" \
      "$(milliseconds "$cpu") | $(ratio "$cpu" "$client_cpu") |"
  done
done
echo
echo "load average (1, 5, 15 min): $load_before before, $load_after after, on $(nproc) processors"
echo
echo "system calls of one \`ask\` run (strace -f -c):"
strace -f -c -o "$scratch/strace" $(command_of ask "$bytes") >/dev/null
awk 'NR <= 2 || / (read|write|recvfrom|sendto|fcntl|epoll_wait|total)$/' "$scratch/strace"
if ! grep -q ' fcntl$' "$scratch/strace"; then echo "(no fcntl)"; fi
