#!/usr/bin/env bash
# Start-up cost of tarvel against the system's /bin/true and two floors, side by side.
#
# Builds the release binary into its own build directory and two floor programs that
# print tarvel's version line and exit: one static C program, and one without any C
# library that makes only the write and exit system calls (Linux on x86_64 only). It copies
# /bin/true, tarvel and the floors into one scratch folder, since the same bytes start
# at different speeds from files written in different ways, and measures every copy the
# same way:
#   instructions  executed by the whole process, under callgrind; the C library's
#                 start-up reads the environment, so counts grow with its size. tarvel's
#                 race draws its first contender at random and the two orders differ by
#                 a few thousand instructions, so each row is the highest of ten runs.
#   wall median   of one start-to-exit run, over rounds that each run every command once
#                 in a freshly shuffled order.
#   peak RSS      the kernel's high-water mark of the program's own resident set
#                 (VmHWM), read at the exit stop of a traced run, before anything is
#                 released; the parent's copy from before the exec is not in it. Shown
#                 with its private part (anonymous memory: stack, heap, written data)
#                 and its shared part (pages of the binary and its libraries, held in the
#                 page cache). The median of 51 runs (fewer if --runs is lower).
#   system calls  made by the whole process, counted by strace -c, the highest of ten runs
#                 for the same reason (n/a without strace).
# Each ratio is to /bin/true's, and instructions and peak to the static C floor's as well.
# Everything is measured twice: with the environment of the shell that runs the script, and
# with none (`env -i`), since the C library's start-up walks the environment. Program output
# goes to the null device throughout. The tables below the header lines are what the README
# shows.
#
# Usage: bench/startup.sh [--build-dir DIR] [--runs N] [CMAKE_OPTION...]
#   --build-dir DIR  build directory (default build/bench); CMAKE_OPTIONs such as
#                    -DTARVEL_LINK_STATIC=OFF are passed to its configure step and, as
#                    with any CMake option, stay in that directory's cache
#   --runs N         timed rounds (default 1000), after a tenth as many unmeasured ones
# Needs CMake, a C++ and a C compiler with the static C library (libc6-dev), and
# valgrind for the instruction counts (they show as n/a without it). Installs nothing;
# the peak needs ptrace, which a container may refuse.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/bench
runs=1000
cmake_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) cmake_options+=("$1"); shift ;;
  esac
done
case $runs in '' | *[!0-9]* | 0) echo "startup.sh: --runs takes a positive number" >&2; exit 2 ;; esac

generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
# Warnings are the test builds' business; a benchmark must not stop on one.
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF \
  -DTARVEL_WERROR=OFF "${cmake_options[@]}" >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" --target tarvel >/dev/null || cmake --build "$build_dir" --target tarvel

measure=$build_dir/spawn_measure
if [ ! -x "$measure" ] || [ bench/spawn_measure.cpp -nt "$measure" ]; then
  "${CXX:-c++}" -std=c++20 -O2 -o "$measure" bench/spawn_measure.cpp
fi

# Every measured binary is copied into one folder: the same bytes start measurably
# faster from a file written as cp writes it than from one the linker wrote.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$scratch/bin
mkdir "$bin"
cp /bin/true "$bin/true"
cp "$build_dir/tarvel" "$bin/tarvel"

# The floors print exactly what `tarvel -V` prints, spelled out as bytes for C.
version_bytes=$("$bin/tarvel" -V | od -An -v -tu1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /, /g')
[ -n "$version_bytes" ] || { echo "startup.sh: tarvel -V printed nothing" >&2; exit 1; }
cc=${CC:-cc}
cat >"$scratch/floor_c.c" <<EOF
#include <unistd.h>
static const char line[] = {$version_bytes};
int main(void) { return write(1, line, sizeof line) == (ssize_t)sizeof line ? 0 : 1; }
EOF
"$cc" -O2 -static -o "$scratch/floor-c" "$scratch/floor_c.c" ||
  { echo "startup.sh: cannot build the static C floor with $cc (libc6-dev installed?)" >&2; exit 1; }
cp "$scratch/floor-c" "$bin/floor-c"
labels=("/bin/true")
commands=("$bin/true")
note=
# The floor without a C library makes Linux's x86_64 system calls by their numbers, so it is
# built only where the machine runs Linux on x86_64 and the C compiler targets just that (not
# i686 or x32, whose numbers differ, nor another system).
targets_linux_x86_64() {
  printf '%s\n' '#if !defined(__linux__) || !defined(__x86_64__) || defined(__ILP32__)' \
    '#error not Linux on x86_64' '#endif' | "$cc" -E -x c - >/dev/null 2>&1
}
if [ "$(uname -s)" = Linux ] && [ "$(uname -m)" = x86_64 ] && targets_linux_x86_64; then
  cat >"$scratch/floor_bare.c" <<EOF
static const char line[] = {$version_bytes};
__attribute__((noreturn)) void _start(void) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "0"(1L), "D"(1L), "S"(line), "d"(sizeof line)
                   : "rcx", "r11", "memory");
  __asm__ volatile("syscall" : : "a"(60L), "D"(0L) : "rcx", "r11", "memory");
  __builtin_unreachable();
}
EOF
  "$cc" -O2 -static -nostdlib -ffreestanding -fno-stack-protector -o "$scratch/floor-bare" \
    "$scratch/floor_bare.c"
  cp "$scratch/floor-bare" "$bin/floor-bare"
  labels+=("floor: no C library")
  commands+=("$bin/floor-bare")
else
  note="The floor without a C library is written for Linux on x86_64 only; this is $(uname -sm), and $cc targets $("$cc" -dumpmachine 2>/dev/null || echo 'an unknown target'): that row is left out."
fi
floor_c=${#labels[@]}
labels+=("floor: static C" "tarvel" "tarvel --help" "tarvel -V" "tarvel --bogus")
commands+=("$bin/floor-c" "$bin/tarvel" "$bin/tarvel --help" "$bin/tarvel -V" "$bin/tarvel --bogus")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
grouped() { printf "%s" "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }

# One table, every command run with the environment the words in "$@" give it: none (this
# shell's own) or `env -i`.
measure_all() {
  local instructions=() calls=()
  for command in "${commands[@]}"; do
    highest=n/a
    if command -v valgrind >/dev/null; then
      for _ in $(seq 10); do
        # shellcheck disable=SC2086  # the command's words are meant to split
        "$@" "$(command -v valgrind)" --tool=callgrind --callgrind-out-file="$scratch/callgrind.out" \
          --log-file="$scratch/valgrind.log" $command </dev/null >/dev/null 2>&1 || true
        count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$scratch/valgrind.log")
        if [ -n "$count" ] && { [ "$highest" = n/a ] || [ "$count" -gt "$highest" ]; }; then highest=$count; fi
      done
    fi
    instructions+=("$highest")
    counted=n/a
    if command -v strace >/dev/null; then
      # The race's random first draw changes the calls too: the highest of ten runs.
      for _ in $(seq 10); do
        # shellcheck disable=SC2086
        "$@" "$(command -v strace)" -f -c -o "$scratch/strace.out" $command </dev/null >/dev/null 2>&1 || true
        count=$(awk '$NF == "total" { print $4 }' "$scratch/strace.out" 2>/dev/null)
        if [ -n "$count" ] && { [ "$counted" = n/a ] || [ "$count" -gt "$counted" ]; }; then counted=$count; fi
      done
    fi
    calls+=("${counted:-n/a}")
  done

  local spawn_arguments=()
  for command in "${commands[@]}"; do
    # shellcheck disable=SC2206
    spawn_arguments+=(-- $command)
  done
  local measured=()
  mapfile -t measured < <("$@" "$measure" "$runs" "${spawn_arguments[@]}")
  [ ${#measured[@]} -eq ${#commands[@]} ] || { echo "startup.sh: the measuring loop failed" >&2; exit 1; }
  local wall=() peak=() split=()
  for line in "${measured[@]}"; do
    read -r nanoseconds kib anon file shmem <<<"$line"
    wall+=("$nanoseconds")
    peak+=("$kib")
    split+=("$anon + $((file + shmem))")
  done

  echo "| path | instructions | × true | × static C | system calls | wall median | × true | peak RSS (KiB) | private + shared | × true | × static C |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for i in "${!commands[@]}"; do
    printf "| %s | %s | %s | %s | %s | %s µs | %s | %s | %s | %s | %s |\n" "${labels[i]}" \
      "$(grouped "${instructions[i]}")" "$(ratio "${instructions[i]}" "${instructions[0]}")" \
      "$(ratio "${instructions[i]}" "${instructions[floor_c]}")" "${calls[i]}" \
      "$(awk -v ns="${wall[i]}" 'BEGIN { printf "%.0f", ns / 1000 }')" "$(ratio "${wall[i]}" "${wall[0]}")" \
      "${peak[i]}" "${split[i]}" "$(ratio "${peak[i]}" "${peak[0]}")" "$(ratio "${peak[i]}" "${peak[floor_c]}")"
  done
}

linkage=$(sed -n 's/^TARVEL_LINK_STATIC:BOOL=//p' "$build_dir/CMakeCache.txt")
echo "tarvel start-up against /bin/true ($(uname -sm), $(nproc) cores, $(date -u +%Y-%m-%d), load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo n/a))"
echo "binary: $build_dir/tarvel, TARVEL_LINK_STATIC=${linkage:-?}; wall: $runs shuffled rounds; peak: $((runs < 51 ? runs : 51)) traced runs"
echo
echo "With this shell's environment ($(env | wc -l) variables, $(env | wc -c) bytes):"
echo
measure_all
echo
echo "With \`env -i\` (no environment at all):"
echo
measure_all env -i
if [ -n "$note" ]; then
  echo
  echo "$note"
fi
