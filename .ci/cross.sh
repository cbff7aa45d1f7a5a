#!/usr/bin/env bash
# Cross builds: tarvel for aarch64 (Release) and i686 (Debug) with Debian's cross compilers
# and the toolchain files in cmake/. Each cross-built binary runs over the main paths (under
# qemu-user for aarch64, natively for i686) and must write the same stdout bytes, the same
# stderr bytes and end with the same exit code as the native build. The i686 build's whole
# test suite runs natively, and each build's Debian package must name its target's
# architecture. The aarch64 tests are not run: the tests that need a fresh process
# re-execute their own binary, which the kernel cannot start without qemu registered in
# binfmt_misc, a change to the machine that CI should not need.
#
# Needs g++-aarch64-linux-gnu, g++-i686-linux-gnu, qemu-user-static and libgtest-dev (for
# its sources in /usr/src/googletest); .ci/run installs them.
set -euo pipefail
cd "$(dirname "$0")/.."

qemu=(qemu-aarch64-static -L /usr/aarch64-linux-gnu)

echo "   building: native reference, aarch64 (Release), i686 (Debug)"
cmake --preset test >/dev/null
cmake --build --preset test --target tarvel tarvel_example_commands >/dev/null
cmake --preset cross-aarch64 >/dev/null
cmake --build --preset cross-aarch64 >/dev/null
cmake --preset cross-i686 >/dev/null
cmake --build --preset cross-i686 >/dev/null

failures=0
fail() {
  echo "   FAILED: $*"
  failures=$((failures + 1))
}

# A binary that does not exist or has the wrong machine would make every comparison a
# comparison of two failures to start.
check_machine() {
  local binary="$1" machine="$2"
  if ! readelf -h "$binary" | grep -q "Machine: *$machine"; then
    fail "$binary is not built for $machine: $(readelf -h "$binary" | grep Machine)"
  fi
}
check_machine build/cross-aarch64/tarvel AArch64
check_machine build/cross-i686/tarvel 'Intel 80386'

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "   i686: the whole test suite, natively"
if ctest --test-dir build/cross-i686 --output-on-failure --timeout 120 -j 8 >"$work/i686-tests" 2>&1; then
  grep 'tests passed' "$work/i686-tests" | sed 's/^/   /'
else
  cat "$work/i686-tests"
  fail "the i686 tests"
fi

# run_case TARGET PROGRAM CASE: runs one case with the target's binary and keeps its stdout,
# stderr and exit code under $work/TARGET/CASE.
run_case() {
  local target="$1" program="$2" name="$3"
  local -a prefix=()
  local binary
  case "$target" in
    native) binary=build/test/$program ;;
    aarch64)
      binary=build/cross-aarch64/$program
      prefix=("${qemu[@]}")
      ;;
    i686) binary=build/cross-i686/$program ;;
  esac
  local out="$work/$target/$name"
  mkdir -p "$out"
  local code=0
  case "$name" in
    no-arguments) "${prefix[@]}" "$binary" >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    help) "${prefix[@]}" "$binary" --help >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    version) "${prefix[@]}" "$binary" -V >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    bogus) "${prefix[@]}" "$binary" --bogus >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    mistyped) "${prefix[@]}" "$binary" --hepl >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    # Exactly 7/10 as fractions, just above 0.7 in double precision: a tip on every target.
    on-the-threshold)
      "${prefix[@]}" "$binary" "--help$(printf 'x%.0s' {1..36})" >"$out/stdout" \
        2>"$out/stderr" || code=$?
      ;;
    invalid-utf8) "${prefix[@]}" "$binary" $'--he\xff' >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    closed-stdout) "${prefix[@]}" "$binary" --help >&- 2>"$out/stderr" || code=$? ;;
    full-stdout) "${prefix[@]}" "$binary" --help >/dev/full 2>"$out/stderr" || code=$? ;;
    full-stdout-verdict) "${prefix[@]}" "$binary" --bogus >/dev/full 2>"$out/stderr" || code=$? ;;
    sigterm)
      # Stdin is a FIFO that this script holds open for writing and never writes: the
      # command waits in the event loop until the signal ends it.
      mkfifo "$work/fifo-$target"
      local holder
      exec {holder}<>"$work/fifo-$target"
      "${prefix[@]}" "$binary" wait-stdin <"$work/fifo-$target" >"$out/stdout" \
        2>"$out/stderr" &
      local pid=$!
      local tries=0
      # Blocked in the loop's wait means the watcher is installed: the race polls both
      # contenders before it waits.
      until grep -q poll "/proc/$pid/wchan" 2>/dev/null || [ "$tries" -ge 400 ]; do
        sleep 0.05
        tries=$((tries + 1))
      done
      kill -TERM "$pid"
      wait "$pid" || code=$?
      exec {holder}>&-
      ;;
  esac
  echo "$code" >"$out/code"
}

cases=(no-arguments help version bogus mistyped on-the-threshold invalid-utf8 closed-stdout
  full-stdout full-stdout-verdict)
for target in native aarch64 i686; do
  for name in "${cases[@]}"; do run_case "$target" tarvel "$name"; done
  run_case "$target" tests/example_commands/tarvel_example_commands sigterm
done

for name in "${cases[@]}" sigterm; do
  for target in aarch64 i686; do
    for part in stdout stderr code; do
      [ -e "$work/native/$name/$part" ] || continue
      if ! cmp -s "$work/native/$name/$part" "$work/$target/$name/$part"; then
        fail "$target, $name: $part differs from the native build's"
        diff <(od -c "$work/native/$name/$part") <(od -c "$work/$target/$name/$part") | head -n 20
      fi
    done
  done
  printf '   %-20s exit %s on x86-64, aarch64 and i686\n' "$name" "$(cat "$work/native/$name/code")"
done
# The comparisons are only worth as much as the native outcomes they compare with.
for expected in "on-the-threshold 1" "sigterm 3" "full-stdout 3" "closed-stdout 0"; do
  set -- $expected
  if [ "$(cat "$work/native/$1/code")" != "$2" ]; then
    fail "native, $1: exit $(cat "$work/native/$1/code"), expected $2"
  fi
done
if ! grep -q "tip: a similar argument exists: '--help'" "$work/native/on-the-threshold/stderr"; then
  fail "native, on-the-threshold: no tip"
fi

# package ARCHITECTURE BUILD_DIR: the package cpack makes there names ARCHITECTURE.
package() {
  local architecture="$1" build="$2"
  local out="$work/package-$architecture"
  if ! (cd "$build" && cpack -G DEB -B "$out" >"$out.log" 2>&1); then
    cat "$out.log"
    fail "cpack in $build"
    return
  fi
  local deb
  deb="$(ls "$out"/*.deb)"
  local field
  field="$(dpkg-deb --field "$deb" Architecture)"
  if [ "$field" = "$architecture" ]; then
    echo "   $(basename "$deb"): Architecture $field"
  else
    fail "$deb: Architecture is $field, not $architecture"
  fi
}
package arm64 build/cross-aarch64
package i386 build/cross-i686

if [ "$failures" != 0 ]; then
  echo "cross: $failures check(s) failed" >&2
  exit 1
fi
echo "   cross builds agree with the native build"
