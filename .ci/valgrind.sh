#!/usr/bin/env bash
# Runs the program's main paths under valgrind's memcheck: every run must end with the
# program's own exit code for that path (0, 1 or 3), never valgrind's error code 99, which
# any invalid access, use of an uninitialised value, or definite or indirect leak gives.
#
# Memcheck sees heap errors and leaks only where it can replace malloc, that is in a
# dynamically linked binary, so this builds its own dynamic Debug binary (the default
# build links statically) and refuses to run on a static one.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEL_BUILD_TESTS=OFF \
  -DTARVEL_LINK_STATIC=OFF >/dev/null
cmake --build "$build" --target tarvel
binary="$build/tarvel"
if ! readelf -l "$binary" | grep -q 'Requesting program interpreter'; then
  echo "valgrind: $binary is statically linked; memcheck would miss heap errors and leaks" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
# The runs' standard output goes where each case sends it; the report goes here.
exec {report}>&1

# run NAME EXPECTED_CODE ARGUMENT...
run() {
  local name="$1" expected="$2"
  shift 2
  local code=0
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-file="$work/$name.log" \
    "$binary" "$@" 2>"$work/$name.stderr" || code=$?
  if [ "$code" = "$expected" ] && grep -q 'ERROR SUMMARY: 0 errors' "$work/$name.log"; then
    printf '   %-20s exit %s as expected, no memcheck error\n' "$name" "$code" >&"$report"
  else
    printf '   %-20s exit %s, expected %s\n' "$name" "$code" "$expected" >&"$report"
    cat "$work/$name.log" "$work/$name.stderr" >&"$report"
    failures=$((failures + 1))
  fi
}

run no-arguments 0 >/dev/null
run --help 0 --help >/dev/null
run -h 0 -h >/dev/null
run -V 0 -V >/dev/null
run --version 0 --version >/dev/null
run --bogus 1 --bogus >/dev/null
run --hepl 1 --hepl >/dev/null
run escape-sequence 1 $'\e[31mred\e[0m' >/dev/null
if grep -q $'\e' "$work/escape-sequence.stderr"; then
  echo "   escape-sequence      the diagnostic kept an escape character"
  failures=$((failures + 1))
fi
run stdout-dev-full 3 --help >/dev/full

# A pipe whose only reader has gone: opened read-write first so that opening the writer
# does not block, then the reading side is closed before the program runs.
mkfifo "$work/fifo"
exec {reader}<>"$work/fifo"
exec {writer}>"$work/fifo"
exec {reader}<&-
run stdout-closed-pipe 3 --help >&"$writer"
exec {writer}>&-

if [ "$failures" != 0 ]; then
  echo "valgrind: $failures run(s) failed" >&2
  exit 1
fi
