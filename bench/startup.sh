#!/usr/bin/env bash
# Start-up cost of tarvel against the system's /bin/true, measured side by side.
#
# Builds the release binary into its own build directory, then prints one table row per
# path (no arguments, --help, -V, --bogus) and one for /bin/true: instructions executed
# by the whole process (callgrind; the C library's start-up reads the environment, so
# counts depend on its size, the same for both), the median wall time of one run, and
# the median peak resident memory, each with its ratio to /bin/true's. Program output
# goes to the null device throughout.
#
# Usage: bench/startup.sh [--build-dir DIR] [--runs N] [--rounds N] [CMAKE_OPTION...]
#   --build-dir DIR  build directory (default build/bench); CMAKE_OPTIONs such as
#                    -DTARVEL_LINK_STATIC=OFF are passed to its configure step and, as
#                    with any CMake option, stay in that directory's cache
#   --runs N         timed runs of each command per round (default 300)
#   --rounds N       rounds; each times every command in turn, and a command's wall time
#                    is the median over its rounds (default 5)
# Needs CMake and a C++ compiler; valgrind for the instruction counts and hyperfine for
# the wall times are used when installed (a built-in timing loop stands in for
# hyperfine, and instructions show as n/a without valgrind). Installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build_dir=build/bench
runs=300
rounds=5
cmake_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) cmake_options+=("$1"); shift ;;
  esac
done

generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
# Warnings are the test builds' business; a benchmark must not stop on one.
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF \
  -DTARVEL_WERROR=OFF "${cmake_options[@]}" >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" --target tarvel >/dev/null || cmake --build "$build_dir" --target tarvel
program=$root/$build_dir/tarvel
case $build_dir in /*) program=$build_dir/tarvel ;; esac

measure=$build_dir/spawn_measure
if [ ! -x "$measure" ] || [ bench/spawn_measure.cpp -nt "$measure" ]; then
  "${CXX:-c++}" -std=c++20 -O2 -o "$measure" bench/spawn_measure.cpp
fi

true_bin=/bin/true
labels=("/bin/true" "tarvel" "tarvel --help" "tarvel -V" "tarvel --bogus")
commands=("$true_bin" "$program" "$program --help" "$program -V" "$program --bogus")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Instructions: callgrind, valgrind's own report kept apart from the program's output.
# The race inside tarvel draws its first contender at random, and the two orders differ
# by a few thousand instructions, so each command runs five times and its highest count
# is the one shown.
instructions=()
for command in "${commands[@]}"; do
  highest=n/a
  if command -v valgrind >/dev/null; then
    for _ in 1 2 3 4 5; do
      # shellcheck disable=SC2086  # the command's words are meant to split
      valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind.out" \
        --log-file="$scratch/valgrind.log" $command </dev/null >/dev/null 2>&1 || true
      count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$scratch/valgrind.log")
      if [ -n "$count" ] && { [ "$highest" = n/a ] || [ "$count" -gt "$highest" ]; }; then highest=$count; fi
    done
  fi
  instructions+=("$highest")
done

# Peak memory (and, without hyperfine, wall time) from the interleaved spawn loop.
spawn_arguments=()
for command in "${commands[@]}"; do
  # shellcheck disable=SC2206
  spawn_arguments+=(-- $command)
done
if command -v hyperfine >/dev/null; then spawn_runs=51; else spawn_runs=$((runs * rounds)); fi
mapfile -t spawned < <("$measure" "$spawn_runs" "${spawn_arguments[@]}")
[ ${#spawned[@]} -eq ${#commands[@]} ] || { echo "startup.sh: the spawn loop failed" >&2; exit 1; }
wall=()
memory=()
for line in "${spawned[@]}"; do
  wall+=("${line%% *}")
  memory+=("${line##* }")
done

# Wall time with hyperfine: every round times all commands in turn, and the median of a
# command's per-round medians damps a load change during one round.
timer="built-in spawn loop, $spawn_runs interleaved runs"
if command -v hyperfine >/dev/null; then
  timer="hyperfine, $rounds rounds of $runs runs"
  hyperfine_commands=()
  for command in "${commands[@]}"; do
    hyperfine_commands+=("$(printf "'%s'" "${command%% *}")${command#"${command%% *}"}")
  done
  for round in $(seq "$rounds"); do
    hyperfine -N --ignore-failure --output=null --style=none --warmup 30 --runs "$runs" \
      --export-csv "$scratch/round$round.csv" "${hyperfine_commands[@]}" >/dev/null 2>"$scratch/hyperfine.log" ||
      { cat "$scratch/hyperfine.log" >&2; exit 1; }
  done
  for i in "${!commands[@]}"; do
    # Rows follow the command order; the median is the fifth field from the end.
    wall[i]=$(for round in $(seq "$rounds"); do
      awk -F, -v row=$((i + 2)) 'NR == row { printf "%.0f\n", $(NF - 4) * 1e9 }' "$scratch/round$round.csv"
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  done
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
grouped() { printf "%s" "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }

linkage=$(sed -n 's/^TARVEL_LINK_STATIC:BOOL=//p' "$build_dir/CMakeCache.txt")
echo "tarvel start-up against /bin/true ($(uname -sm), $(nproc) cores, $(date -u +%Y-%m-%d))"
echo "binary: $build_dir/tarvel, TARVEL_LINK_STATIC=${linkage:-?}; wall time: $timer"
echo
echo "| path | instructions | × true | wall median | × true | peak RSS (KiB) | × true |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for i in "${!commands[@]}"; do
  printf "| %s | %s | %s | %s µs | %s | %s | %s |\n" "${labels[i]}" \
    "$(grouped "${instructions[i]}")" "$(ratio "${instructions[i]}" "${instructions[0]}")" \
    "$(awk -v ns="${wall[i]}" 'BEGIN { printf "%.0f", ns / 1000 }')" "$(ratio "${wall[i]}" "${wall[0]}")" \
    "${memory[i]}" "$(ratio "${memory[i]}" "${memory[0]}")"
done
