#!/usr/bin/env bash
# Builds the fuzz targets, replays every committed corpus, then fuzzes each target for a
# bounded time. Any crash, leak, sanitizer finding or broken property fails the script, and
# the input that caused it is kept under build/fuzz/artifacts/ to be added to the corpus.
# The search works on a temporary copy of each corpus, so the repository is never written.
# Prints, per target, how many executions its bounded run reached.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(fuzz_scan_arguments fuzz_strip_terminal_controls fuzz_similarity fuzz_similar_flag)
seconds=60

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts=build/fuzz/artifacts
rm -rf "$artifacts"

# Keeps what libFuzzer left behind for a failed target and names it, then fails.
give_up() {
  local target="$1"
  mkdir -p "$artifacts"
  cp "$work/$target"-* "$artifacts/" 2>/dev/null || true
  echo "fuzz: $target failed; reproducers (if any) in $artifacts:" >&2
  ls -l "$artifacts" >&2 || true
  exit 1
}

declare -A reached
for target in "${targets[@]}"; do
  binary="build/fuzz/fuzz/$target"
  corpus="fuzz/corpus/$target"

  echo "-- $target: replaying $(find "$corpus" -type f | wc -l) committed inputs"
  "$binary" -runs=0 -artifact_prefix="$work/$target-" "$corpus" >"$work/replay.log" 2>&1 || {
    cat "$work/replay.log" >&2
    give_up "$target"
  }

  echo "-- $target: fuzzing for ${seconds}s"
  cp -r "$corpus" "$work/corpus-$target"
  "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$work/corpus-$target" >"$work/fuzz.log" 2>&1 || {
    tail -n 60 "$work/fuzz.log" >&2
    give_up "$target"
  }
  reached[$target]="$(grep -E '^Done [0-9]+ runs' "$work/fuzz.log" | tail -n 1)"
  echo "   ${reached[$target]}"
done

echo "-- executions reached"
for target in "${targets[@]}"; do
  printf '   %-30s %s\n' "$target" "${reached[$target]}"
done
