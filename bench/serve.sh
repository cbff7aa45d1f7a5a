#!/usr/bin/env bash
# What `serve` (tarvel_example_commands), the model of a command that serves a Unix socket
# with a task per client, costs per round trip against a C echo server on poll(2)
# (bench/serve_tools.c): 1 client and 100 clients at once, each sending a line of 32 bytes
# and waiting for it back, --rounds-per-client times (a tenth of that each of the 100),
# through one poll(2) loop of clients.
#
# Builds tarvel_example_commands (Release, linked statically as `tarvel` is) into its own
# build directory and the C helpers (static too), starts both servers, and for each client
# count runs the clients against each in turn --rounds times. Prints the median wait of a
# client for its line back and the round trips per second of all clients, with the ratios to
# the C server; the servers' processor time over all the rounds (user and system, from
# /proc/PID/stat); and the machine's load average, which moves a loaded machine's figures most.
#
# Usage: bench/serve.sh [--build-dir DIR] [--rounds N] [--rounds-per-client N]
# Needs CMake, Ninja or make, a C++ and a C compiler with static C libraries and GoogleTest
# (the example commands are built with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/serve-bench
rounds=11
per_client=20000
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --rounds-per-client) per_client=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "serve.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir" -DCMAKE_EXE_LINKER_FLAGS=-static
program=$build_dir/tests/example_commands/tarvel_example_commands
tools=$build_dir/serve_tools
build_tool serve_tools "$build_dir" -static

scratch=$(mktemp -d)
servers=()
trap 'kill "${servers[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
"$program" serve "$scratch/tarvel" >/dev/null 2>&1 &
servers+=($!)
"$tools" echo "$scratch/c" &
servers+=($!)
for name in tarvel c; do
  for _ in $(seq 500); do [ -S "$scratch/$name" ] && break; sleep 0.01; done
done

# User and system clock ticks a process has used so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# A client's wait for its line back (µs), and the round trips per second of all the clients.
latency() { awk -v n="$2" '{ printf "%.3f\n", $1 / ($2 / n) / 1e3 }' "$1" | median; }
throughput() { awk '{ printf "%.0f\n", $2 / $1 * 1e9 }' "$1" | median; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A before_ticks
before_ticks[tarvel]=$(ticks "${servers[0]}")
before_ticks[c]=$(ticks "${servers[1]}")
for _ in $(seq "$rounds"); do
  for count in 1 100; do
    for name in tarvel c; do
      trips=$per_client
      if [ "$count" -gt 1 ]; then trips=$((per_client / 10)); fi
      "$tools" clients "$scratch/$name" "$count" "$trips" >>"$scratch/$name.$count"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
hz=$(getconf CLK_TCK)

echo "| clients, $rounds rounds | server | a round trip (median) | ratio | round trips per second (median) | ratio |"
echo "|---:|---|---:|---:|---:|---:|"
for count in 1 100; do
  c_latency=$(latency "$scratch/c.$count" "$count")
  c_throughput=$(throughput "$scratch/c.$count")
  for name in tarvel c; do
    case $name in
      tarvel) label="tarvel serve" ;;
      c) label="C echo server, poll(2)" ;;
    esac
    one=$(latency "$scratch/$name.$count" "$count")
    all=$(throughput "$scratch/$name.$count")
    echo "| $count | $label | $one µs | $(awk -v a="$one" -v b="$c_latency" 'BEGIN { printf "%.2fx", a / b }') |" \
      "$all | $(awk -v a="$all" -v b="$c_throughput" 'BEGIN { printf "%.2fx", a / b }') |"
  done
done
echo
for name in tarvel c; do
  index=0
  if [ "$name" = c ]; then index=1; fi
  used=$(( $(ticks "${servers[$index]}") - before_ticks[$name] ))
  echo "processor time of the $name server over every round: $(awk -v t="$used" -v hz="$hz" 'BEGIN { printf "%.2f s", t / hz }')"
done
echo "load average (1, 5, 15 min): $load_before before, $load_after after, on $(nproc) processors"
