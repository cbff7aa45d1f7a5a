#!/usr/bin/env bash
# Lines: throughput, memory and the latency of SIGTERM of `grep` and `lines`
# (tarvel_example_commands), the models of commands that read lines.
#
# Builds tarvel_example_commands (Release) into its own build directory, as throughput.sh
# does, and bench/throughput_tools.c, then prints three tables:
#   throughput  1 GiB of text (base64 of random bytes, lines of 77 bytes) and 1 GiB of random
#               bytes, from a regular file in the page cache into a pipe that a splice loop
#               drains: `grep` with a pattern that never occurs and one in most lines of the
#               text (the letter A) against `LC_ALL=C grep -F -a` with the same pattern,
#               `lines -n` against `cat -n`, `lines` against `cat`. Wall and processor time
#               of each, medians of --rounds rounds, each of which runs every pair in turn,
#               and the ratio of the medians.
#   peak RSS    VmHWM, read at the exit stop under ptrace, of `lines`, `lines -n` and `grep`
#               over one line of 1 GiB (a sparse file: all zero bytes, no line feed).
#   SIGTERM     `grep` and `lines -n` over one line of 256 MiB (random bytes without a line
#               feed), and `copy` of 4 GiB from a regular file (sparse), each into a drained
#               pipe: SIGTERM once the command has got through a point of its input drawn at
#               random, the time to the report's first byte on standard error (the loop saw
#               the signal) and to the reaped exit, which for a process that holds a long line
#               includes the kernel's release of its memory (median, p99, max over
#               --signal-runs runs), the runs that exited 3 with the report, and the runs that
#               succeeded.
#
# Usage: bench/lines.sh [--build-dir DIR] [--rounds N] [--signal-runs N]
# The inputs (2.3 GiB of disk, the sparse files none) go to a temporary directory, removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

build_dir=build/throughput
rounds=5
signal_runs=100
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --signal-runs) signal_runs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "lines.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build_example_commands "$build_dir"
program=$build_dir/tests/example_commands/tarvel_example_commands
tools=$build_dir/throughput_tools
build_tool throughput_tools "$build_dir"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The encoder meets the end of its reader early, which is no failure.
{ head -c $((798 << 20)) /dev/urandom | base64 -w 76 || true; } | head -c $((1 << 30)) >"$scratch/text"
head -c $((1 << 30)) /dev/urandom >"$scratch/random"
cat "$scratch/text" "$scratch/random" >/dev/null  # into the page cache

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f s", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

grep_tool=$(command -v grep)
cat_tool=$(command -v cat)
cases=(rare-text frequent-text rare-random numbered plain)
declare -A input=([rare-text]=text [frequent-text]=text [rare-random]=random [numbered]=text
  [plain]=text)
declare -A ours=([rare-text]="$program grep QQQQQQ" [frequent-text]="$program grep A"
  [rare-random]="$program grep QQQQQQ" [numbered]="$program lines -n" [plain]="$program lines")
declare -A theirs=([rare-text]="$grep_tool -F -a QQQQQQ" [frequent-text]="$grep_tool -F -a A"
  [rare-random]="$grep_tool -F -a QQQQQQ" [numbered]="$cat_tool -n" [plain]="$cat_tool")
declare -A label=([rare-text]="grep, a pattern that never occurs, text"
  [frequent-text]="grep A (in 70% of the lines), text"
  [rare-random]="grep, a pattern that never occurs, random bytes"
  [numbered]="lines -n against cat -n, text" [plain]="lines against cat, text")
# grep exits 1 when it finds nothing: the timing is what counts here.
for round in $(seq "$rounds"); do
  for case in "${cases[@]}"; do
    LC_ALL=C "$tools" time "$scratch/$case.ours" -- ${ours[$case]} <"$scratch/${input[$case]}" |
      "$tools" drain || true
    LC_ALL=C "$tools" time "$scratch/$case.theirs" -- ${theirs[$case]} \
      <"$scratch/${input[$case]}" | "$tools" drain || true
  done
done
echo "| 1 GiB, file into a pipe | tarvel | processor | the system's tool | processor | wall ratio |"
echo "|---|---:|---:|---:|---:|---:|"
for case in "${cases[@]}"; do
  ours_wall=$(column_median "$scratch/$case.ours" 1)
  theirs_wall=$(column_median "$scratch/$case.theirs" 1)
  echo "| ${label[$case]} | $(seconds "$ours_wall") | $(seconds "$(column_median "$scratch/$case.ours" 2)")" \
    "| $(seconds "$theirs_wall") | $(seconds "$(column_median "$scratch/$case.theirs" 2)")" \
    "| $(ratio "$ours_wall" "$theirs_wall") |"
done
echo
rm -f "$scratch/text" "$scratch/random"

truncate -s $((1 << 30)) "$scratch/one-line"
echo "| peak RSS, one line of 1 GiB | KiB |"
echo "|---|---:|"
echo "| start-up (\`-V\`) | $("$tools" peak /dev/null -- "$program" -V) |"
echo "| lines | $("$tools" peak "$scratch/one-line" -- "$program" lines) |"
echo "| lines -n | $("$tools" peak "$scratch/one-line" -- "$program" lines -n) |"
echo "| grep | $("$tools" peak "$scratch/one-line" -- "$program" grep QQQ) |"
echo
rm -f "$scratch/one-line"

head -c $((256 << 20)) /dev/urandom | tr '\n' ' ' >"$scratch/long-line"
truncate -s $((4 << 30)) "$scratch/4GiB"
echo "| SIGTERM at random, $signal_runs runs | to the report: median | p99 | max | to the reaped exit: median | p99 | max | exit 3 with the report | successes |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
while IFS='|' read -r name file arguments; do
  read -r r_med r_p99 r_max med p99 max reported successes < <("$tools" sigterm-random \
    "$signal_runs" "$scratch/$file" -- "$program" $arguments)
  echo "| $name | $r_med µs | $r_p99 µs | $r_max µs | $med µs | $p99 µs | $max µs | $reported | $successes |"
done <<EOF
grep over one line of 256 MiB|long-line|grep QQQ
lines -n over one line of 256 MiB|long-line|lines -n
copy of 4 GiB from a file|4GiB|copy
EOF
