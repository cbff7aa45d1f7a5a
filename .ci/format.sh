#!/usr/bin/env bash
# Checks that every C and C++ source of the program, its tests, its fuzz targets and the
# benchmark's helpers is laid out as .clang-format says: clang-format --dry-run --Werror,
# which changes nothing. Names the files that differ, and how to fix them; any one fails
# the script. The sources are the ones git tracks, so a build tree's generated files and
# anything untracked are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files -- 'src/*' 'tests/*' 'fuzz/*' 'bench/*' |
  grep -E '\.(c|cc|cpp|h|hpp)$')
if [ "${#sources[@]}" = 0 ]; then
  echo "format: no sources found" >&2
  exit 1
fi

# One clang-format per file, several at once: each names its file when it differs.
mapfile -t differ < <(printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" \
  sh -c 'clang-format --style=file --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' _ |
  sort)
if [ "${#differ[@]}" != 0 ]; then
  printf '   %s\n' "${differ[@]}" >&2
  echo "format: ${#differ[@]} of ${#sources[@]} sources differ from .clang-format;" \
    "clang-format -i FILE... rewrites them" >&2
  exit 1
fi
echo "format: ${#sources[@]} sources as .clang-format lays them out"
