#!/usr/bin/env bash
# Runs the program's main paths under valgrind's memcheck: every run must end with the
# program's own exit code for that path (0, 1 or 3), never valgrind's error code 99, which
# any invalid access, use of an uninitialised value, or definite or indirect leak gives.
#
# Memcheck sees heap errors and leaks only where it can replace malloc, that is in a
# dynamically linked binary, so it runs over a build linked dynamically (the argument: a
# build tree configured with -DTARVEL_LINK_STATIC=OFF and tests, as the portable-test preset
# is; the default build links statically) and refuses to run on a static one.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:?usage: .ci/valgrind.sh BUILD_DIRECTORY}"
cmake --build "$build" --target tarvel tarvel_example_commands >/dev/null
binary="$build/tarvel"
# The frame over the test-only commands: their reads, writes, waits and arguments.
example="$build/tests/example_commands/tarvel_example_commands"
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
  run_binary "$binary" "$@"
}

run_binary() {
  local program="$1" name="$2" expected="$3"
  shift 3
  local code=0
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-file="$work/$name.log" \
    "$program" "$@" 2>"$work/$name.stderr" || code=$?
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

head -c 300000 /dev/urandom >"$work/input"
run_binary "$example" copy 0 copy <"$work/input" >"$work/copied"
if ! cmp -s "$work/input" "$work/copied"; then
  echo "   copy                 the copy differs from its input"
  failures=$((failures + 1))
fi
run_binary "$example" count 0 count <"$work/input" >/dev/null
run_binary "$example" nap 0 nap >/dev/null
run_binary "$example" say 0 say -st2 many words >/dev/null
run_binary "$example" say-rejected 1 say --times 0 word >/dev/null
run_binary "$example" copy-dev-full 3 copy <"$work/input" >/dev/full
# A child under valgrind: the process descriptor is a call valgrind does not know, so the
# wait listens for SIGCHLD; and valgrind starts the child with a plain fork, so a program
# that cannot be executed shows as a child exiting 127 here, never natively.
run_binary "$example" run 42 run sh -c 'cat; exit 42' <"$work/input" >"$work/ran"
if ! cmp -s "$work/input" "$work/ran"; then
  echo "   run                  the program's output differs from its input"
  failures=$((failures + 1))
fi
run_binary "$example" run-killed 3 run sh -c 'kill -SEGV $$' >/dev/null
run_binary "$example" run-timeout 3 run --timeout 0.2 --grace 0.1 sh -c "trap '' TERM; exec sleep 10" \
  >/dev/null
# A socket that is not there; the talk with a server is the unit tests' and the process
# tests' (under the sanitizers too), which play the server themselves.
run_binary "$example" ask-missing 3 ask "$work/no-socket" hello >/dev/null

if [ "$failures" != 0 ]; then
  echo "valgrind: $failures run(s) failed" >&2
  exit 1
fi
