#!/usr/bin/env bash
# What `ask` (tarvel_example_commands), the model of a command that talks to a local
# service, costs to take a large reply, against a C client that does the same with blocking
# calls (bench/ask_tools.c).
#
# Builds tarvel_example_commands (Release) into its own build directory and the C helpers of
# bench/ask_tools.c and bench/throughput_tools.c, starts a C server on a Unix socket that
# answers every connection with --bytes bytes, then prints one table: for `ask` and the C
# client, each reading the reply in 64 KiB reads and writing it into a pipe that a splice
# loop drains, the wall time from start to reaped exit and the processor time (user and
# system) of the client alone, medians of --rounds rounds that run each in turn, and the
# ratio to the C client's. Below it, the system calls of one `ask` run by name (strace -f -c),
# fcntl among them, and the machine's load average, which disturbs the wall times more than
# the processor times.
#
# Usage: bench/ask.sh [--build-dir DIR] [--rounds N] [--bytes N]
# Needs CMake, Ninja or make, a C++ and a C compiler, GoogleTest (the example commands are
# built with the tests) and strace.
set -euo pipefail
cd "$(dirname "$0")/.."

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

generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON \
  -DTARVEL_WERROR=OFF >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" --target tarvel_example_commands >/dev/null ||
  cmake --build "$build_dir" --target tarvel_example_commands
program=$build_dir/tests/example_commands/tarvel_example_commands
for helper in ask_tools throughput_tools; do
  if [ ! -x "$build_dir/$helper" ] || [ "bench/$helper.c" -nt "$build_dir/$helper" ] ||
    [ bench/bench_common.h -nt "$build_dir/$helper" ]; then
    "${CC:-cc}" -O2 -o "$build_dir/$helper" "bench/$helper.c"
  fi
done
tools=$build_dir/throughput_tools

scratch=$(mktemp -d)
socket=$scratch/service
"$build_dir/ask_tools" serve "$socket" "$bytes" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 500); do [ -S "$socket" ] && break; sleep 0.01; done

methods=(ask client)
declare -A command=([ask]="$program ask $socket hello" [client]="$build_dir/ask_tools client $socket hello")
declare -A label=([ask]="tarvel ask" [client]="C client, blocking read/write of 64 KiB")

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
milliseconds() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  for method in "${methods[@]}"; do
    "$tools" time "$scratch/$method" -- ${command[$method]} | "$tools" drain
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "| $bytes bytes of reply, $rounds rounds | wall | ratio | processor time | ratio |"
echo "|---|---:|---:|---:|---:|"
client_wall=$(column_median "$scratch/client" 1)
client_cpu=$(column_median "$scratch/client" 2)
for method in "${methods[@]}"; do
  wall=$(column_median "$scratch/$method" 1)
  cpu=$(column_median "$scratch/$method" 2)
  echo "| ${label[$method]} | $(milliseconds "$wall") | $(ratio "$wall" "$client_wall") |" \
    "$(milliseconds "$cpu") | $(ratio "$cpu" "$client_cpu") |"
done
echo
echo "load average (1, 5, 15 min): $load_before before, $load_after after, on $(nproc) processors"
echo
echo "system calls of one \`ask\` run (strace -f -c):"
strace -f -c -o "$scratch/strace" ${command[ask]} >/dev/null
awk 'NR <= 2 || / (read|write|recvfrom|sendto|fcntl|epoll_wait|total)$/' "$scratch/strace"
if ! grep -q ' fcntl$' "$scratch/strace"; then echo "(no fcntl)"; fi
