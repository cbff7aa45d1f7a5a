# Sourced by the benchmark scripts, from the repository's top: the builds they share.

# build_example_commands DIR [CMAKE_OPTION]...: a Release build of tarvel_example_commands in
# DIR (DIR/tests/example_commands/tarvel_example_commands), quiet unless it fails.
build_example_commands() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  mkdir -p "$dir"
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON \
    -DTARVEL_WERROR=OFF "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; return 1; }
  cmake --build "$dir" --target tarvel_example_commands >/dev/null ||
    cmake --build "$dir" --target tarvel_example_commands >&2
}

# build_tool NAME DIR [CC_OPTION]...: bench/NAME.c compiled into DIR/NAME, again only when it
# or bench/bench_common.h is newer than the program.
build_tool() {
  local name=$1 dir=$2
  shift 2
  if [ ! -x "$dir/$name" ] || [ "bench/$name.c" -nt "$dir/$name" ] ||
    [ bench/bench_common.h -nt "$dir/$name" ]; then
    "${CC:-cc}" -O2 "$@" -o "$dir/$name" "bench/$name.c"
  fi
}
