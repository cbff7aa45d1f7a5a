#!/usr/bin/env bash
# The two races for a Unix listener's socket path (tests/process/listener_racer.c), run many
# times against `serve` of tarvel_example_commands: a regular file renamed over the path at
# once or up to half a millisecond after SIGTERM, while the listener removes its socket file
# (the file must survive, nothing may be left beside it); and two listeners started together
# on a stale socket file (exactly one must listen, the other fail with EADDRINUSE). Prints
# how many runs of each failed, with the machine's load average before and after, since a
# busy machine moves the moments the races meet at. What each failed run saw goes to
# DIR/listener-races.log.
#
# Usage: bench/listener_races.sh [--build-dir DIR] [--runs N] [--program PATH]
#   --program PATH  race another build of tarvel_example_commands (an older one, to see the
#                   racer find its faults) instead of building one
# Needs CMake, Ninja or make, a C++ and a C compiler and GoogleTest (the example commands are
# built with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/listener-races
runs=1000
program=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "listener_races.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$build_dir"
if [ -z "$program" ]; then
  generator=()
  if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON \
    -DTARVEL_WERROR=OFF >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log" >&2; exit 1; }
  cmake --build "$build_dir" --target tarvel_example_commands >/dev/null ||
    cmake --build "$build_dir" --target tarvel_example_commands
  program=$build_dir/tests/example_commands/tarvel_example_commands
fi
racer=$build_dir/listener_racer
if [ ! -x "$racer" ] || [ tests/process/listener_racer.c -nt "$racer" ]; then
  "${CC:-cc}" -O2 -o "$racer" tests/process/listener_racer.c
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "load average (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg), on $(nproc) processors"
status=0
"$racer" "$program" "$runs" "$scratch" 2>"$build_dir/listener-races.log" || status=$?
if [ "$status" -ne 0 ]; then echo "what failed: $build_dir/listener-races.log"; fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
