#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source of the program, its
# tests, its example commands, its fuzz targets and the benchmark's helper; any finding
# fails the script. It needs only a configured build for the compile commands (the fuzz
# targets' configuration asks for the sanitizers), so it builds nothing.
#
# The frame and its tests are read in the batches of a build of batches (TARVEL_UNITY_BUILD):
# most of clang-tidy's time goes to the headers a file includes, the system's among them,
# and a batch reads them once. A finding in a file of a batch is reported at that file's
# line, as one in a header is. The batch files themselves hold nothing but the includes of
# .cpp files, which is what bugprone-suspicious-include would find in them. Whether each file
# includes what it uses is the test build's business, which compiles every file alone.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DTARVEL_BUILD_FUZZERS=ON -DTARVEL_SANITIZE=address,undefined -DTARVEL_UNITY_BUILD=ON \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
# The poll(2) reactor's own code is compiled only in a build on poll; it is checked in one.
cmake -S . -B "$build-poll" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DTARVEL_REACTOR=poll -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
# The three files outside the first build's compile commands are checked beside its run, so
# that they do not wait for its slowest file.
clang-tidy --quiet bench/spawn_measure.cpp -- -std=c++20 >"$build/tidy-bench.log" 2>&1 &
bench=$!
clang-tidy --quiet -p "$build-poll" src/event_loop/reactor_poll.cpp src/event_loop/system_calls.cpp \
  >"$build/tidy-poll.log" 2>&1 &
poll=$!
status=0
run-clang-tidy -p "$build" -quiet -j "$(nproc)" -checks=-bugprone-suspicious-include \
  "$PWD/((src|tests|fuzz)/|$build/.*/Unity/)" >"$build/tidy.log" 2>&1 || status=$?
wait "$bench" || status=$?
wait "$poll" || status=$?
cat "$build/tidy-bench.log" "$build/tidy-poll.log" >>"$build/tidy.log"
if [ "$status" != 0 ]; then
  grep -E "(warning|error):" "$build/tidy.log" | sort -u >&2 || cat "$build/tidy.log" >&2
  echo "tidy: clang-tidy found the problems above" >&2
  exit 1
fi
batched="$(cat "$build"/CMakeFiles/*.dir/Unity/*.cxx "$build"/tests/*/CMakeFiles/*.dir/Unity/*.cxx |
  grep -c '^#include')"
alone="$(grep '"file"' "$build/compile_commands.json" | grep -vc '/Unity/')"
echo "tidy: $((batched + alone + 3)) sources checked ($batched of them in batches), no finding"
