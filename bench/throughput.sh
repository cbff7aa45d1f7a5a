#!/usr/bin/env bash
# Throughput, cancellation latency and memory of `copy` (tarvel_example_commands), the
# model of a command that moves bytes through the event loop (spliced where one side is a
# pipe, read and written through its buffer elsewhere).
#
# Builds tarvel_example_commands (Release) into its own build directory and the C helpers
# of bench/throughput_tools.c, then prints one table:
#   throughput    1 GiB from a regular file (in the page cache) into a pipe, and from a
#                 pipe into a pipe, for copy, cat, a plain read/write loop in C with copy's
#                 buffer size (128 KiB), and splice(2), the fastest way this kernel moves
#                 bytes into or out of a pipe. The source of the pipe-to-pipe case and the
#                 sink of both are splice loops, so they cost the copier as little as
#                 possible. The copier's own wall time (start to reaped exit) and the
#                 processor time it used, which a busy machine disturbs less; the medians
#                 of --rounds rounds, each of which runs every method once in turn.
#   devices       64 MiB from a regular file into /dev/null and through a pseudo-terminal
#                 (written into its master side with its terminal side read, and into its
#                 terminal side with its master side read; the terminal side raw, so that the
#                 bytes cross as they are), for copy built on epoll, copy built on poll(2)
#                 with every portable stand-in (a second build directory, DIR-poll), and cat;
#                 the time from the start until the reader has every byte and both have
#                 ended, and the copier's processor time, medians of --rounds rounds.
#   SIGTERM       the time from SIGTERM to the reaped exit while copy moves /dev/zero into
#                 a drained pipe at full speed (it has read 8 MiB), median and p99 over
#                 --signal-runs runs; the same while it splices the 1 GiB file into the
#                 drained pipe (its offset has passed 8 MiB); for count, whose reads of
#                 /dev/zero never wait, so only the fairness budget lets the signal in;
#                 and cat, which dies by the default action, for scale.
#   SIGTERM, full  the time from SIGTERM to the reaped exit with standard output a full pipe
#                 that nobody reads, while the program waits for room in it: for `--help`
#                 and nap's verdict (the frame's own writes) and copy (its own writes
#                 through the loop), median and p99 over --signal-runs runs.
#   peak RSS      VmHWM of copy after it copied the 1 GiB file into a drained pipe,
#                 against the start-up peak of the same binary (`-V`), read at the exit stop
#                 under ptrace.
#
# Usage: bench/throughput.sh [--build-dir DIR] [--rounds N] [--signal-runs N] [--file PATH]
#   --file PATH  the 1 GiB input, made from /dev/urandom when missing (default: a
#                temporary file, removed at the end)
# Needs CMake, Ninja or make, a C++ and a C compiler and GoogleTest (the example commands
# are built with the tests); ptrace for the peak, which a container may refuse.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/throughput
rounds=7
signal_runs=200
file=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --signal-runs) signal_runs=$2; shift 2 ;;
    --file) file=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "throughput.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir"
program=$build_dir/tests/example_commands/tarvel_example_commands
poll_build_dir=$build_dir-poll
build_example_commands "$poll_build_dir" -DTARVEL_REACTOR=poll -DTARVEL_PORTABLE_FALLBACKS=ON
poll_program=$poll_build_dir/tests/example_commands/tarvel_example_commands
tools=$build_dir/throughput_tools
build_tool throughput_tools "$build_dir"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$file" ]; then file=$scratch/input; fi
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((1 << 30)) ]; then
  head -c $((1 << 30)) /dev/urandom >"$file"
fi
cat "$file" >/dev/null  # into the page cache

methods=(copy cat loop splice)
declare -A command=(
  [copy]="$program copy" [cat]="$(command -v cat)" [loop]="$tools rw" [splice]="$tools splice")
declare -A label=(
  [copy]="tarvel copy" [cat]="cat" [loop]="read/write loop in C, 128 KiB" [splice]="splice(2) loop in C")

# One run of the copier in each setting; its wall and processor time go to the samples file.
run_file_to_pipe() {
  "$tools" time "$scratch/$1.file" -- ${command[$1]} <"$file" | "$tools" drain
}
run_pipe_to_pipe() {
  "$tools" splice <"$file" | "$tools" time "$scratch/$1.pipe" -- ${command[$1]} | "$tools" drain
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
rate() { awk -v ns="$1" 'BEGIN { printf "%.2f GiB/s", 1e9 / ns }'; }
milliseconds() { awk -v ns="$1" 'BEGIN { printf "%.0f ms", ns / 1e6 }'; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fine_milliseconds() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  for method in "${methods[@]}"; do
    run_file_to_pipe "$method"
    run_pipe_to_pipe "$method"
  done
done

echo "$(uname -sm), $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'); load average before the rounds: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| method, 1 GiB | file to pipe | processor time | pipe to pipe | processor time | pipe to pipe ÷ splice loop, time / processor |"
echo "|---|---:|---:|---:|---:|---:|"
for method in "${methods[@]}"; do
  row="| ${label[$method]}"
  for setting in file pipe; do
    samples=$scratch/$method.$setting
    row+=" | $(rate "$(column_median "$samples" 1)") | $(milliseconds "$(column_median "$samples" 2)")"
  done
  row+=" | $(ratio_of "$(column_median "$scratch/$method.pipe" 1)" "$(column_median "$scratch/splice.pipe" 1)") / $(ratio_of "$(column_median "$scratch/$method.pipe" 2)" "$(column_median "$scratch/splice.pipe" 2)")"
  echo "$row |"
done
echo

head -c $((64 << 20)) "$file" >"$scratch/64MiB"
devices=(epoll poll cat)
declare -A device_command=([epoll]="$program copy" [poll]="$poll_program copy" [cat]="$(command -v cat)")
for round in $(seq "$rounds"); do
  for method in "${devices[@]}"; do
    "$tools" time "$scratch/$method.null" -- ${device_command[$method]} <"$scratch/64MiB" >/dev/null
    "$tools" pty "$scratch/$method.master" master "$scratch/64MiB" -- ${device_command[$method]}
    "$tools" pty "$scratch/$method.terminal" terminal "$scratch/64MiB" -- ${device_command[$method]}
  done
done
echo "| 64 MiB from a file, wall / processor time | copy on epoll | copy on poll(2) | cat | epoll ÷ cat |"
echo "|---|---:|---:|---:|---:|"
declare -A setting_label=([null]="into /dev/null" [master]="into a pseudo-terminal's master side"
  [terminal]="into a terminal (a pseudo-terminal's terminal side)")
for setting in null master terminal; do
  row="| ${setting_label[$setting]}"
  for method in "${devices[@]}"; do
    row+=" | $(fine_milliseconds "$(column_median "$scratch/$method.$setting" 1)") / $(fine_milliseconds "$(column_median "$scratch/$method.$setting" 2)")"
  done
  row+=" | $(ratio_of "$(column_median "$scratch/epoll.$setting" 1)" "$(column_median "$scratch/cat.$setting" 1)") / $(ratio_of "$(column_median "$scratch/epoll.$setting" 2)" "$(column_median "$scratch/cat.$setting" 2)")"
  echo "$row |"
done
echo

echo "| SIGTERM to exit, $signal_runs runs, into a drained pipe | median | p99 | max | expected endings |"
echo "|---|---:|---:|---:|---:|"
command[count]="$program count"
command[spliced]="$program copy"
label[copy]="tarvel copy from /dev/zero (read and written)"
label[spliced]="tarvel copy from the 1 GiB file (spliced)"
label[count]="tarvel count from /dev/zero, which never waits"
label[cat]="cat from /dev/zero"
declare -A input=([copy]=/dev/zero [spliced]=$file [count]=/dev/zero [cat]=/dev/zero)
for method in copy spliced count cat; do
  read -r med p99 max expected < <("$tools" sigterm "$signal_runs" "${input[$method]}" -- ${command[$method]})
  echo "| ${label[$method]} | $med µs | $p99 µs | $max µs | $expected |"
done
echo

echo "| SIGTERM to exit, $signal_runs runs, standard output a full pipe nobody reads | median | p99 | max | exit 3 |"
echo "|---|---:|---:|---:|---:|"
for waiting in "--help" "nap" "copy"; do
  input=/dev/null
  if [ "$waiting" = copy ]; then input=/dev/zero; fi
  read -r med p99 max expected < <("$tools" sigterm-full "$signal_runs" "$input" -- "$program" $waiting)
  echo "| tarvel $waiting | $med µs | $p99 µs | $max µs | $expected |"
done
echo

startup_peak=$("$tools" peak /dev/null -- "$program" -V)
copy_peak=$("$tools" peak "$file" -- "$program" copy)
echo "| peak RSS | KiB |"
echo "|---|---:|"
echo "| start-up (\`-V\`) | $startup_peak |"
echo "| copy of 1 GiB | $copy_peak |"
echo "| difference | $((copy_peak - startup_peak)) |"
