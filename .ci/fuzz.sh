#!/usr/bin/env bash
# Builds the fuzz targets, replays every committed corpus, then fuzzes each target for a
# bounded time. Any crash, leak, sanitizer finding or broken property fails the script, and
# the input that caused it is kept under build/fuzz/artifacts/ to be added to the corpus.
# The bounded runs of all targets go at the same time.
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

# Keeps what libFuzzer left behind for the failed targets (a list) and names them, then fails.
give_up() {
  local target
  mkdir -p "$artifacts"
  for target in $1; do cp "$work/$target"-* "$artifacts/" 2>/dev/null || true; done
  echo "fuzz: $1 failed; reproducers (if any) in $artifacts:" >&2
  ls -l "$artifacts" >&2 || true
  exit 1
}

for target in "${targets[@]}"; do
  binary="build/fuzz/fuzz/$target"
  corpus="fuzz/corpus/$target"
  echo "-- $target: replaying $(find "$corpus" -type f | wc -l) committed inputs"
  "$binary" -runs=0 -artifact_prefix="$work/$target-" "$corpus" >"$work/replay.log" 2>&1 || {
    cat "$work/replay.log" >&2
    give_up "$target"
  }
done

# The bounded runs go at once, one process each: the time is fixed, so together they take
# the time of one however many targets there are, and on a machine with fewer cores than
# targets each reaches fewer executions instead of the step taking longer.
echo "-- fuzzing ${#targets[@]} targets at once for ${seconds}s"
declare -A pids
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/corpus-$target"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/corpus-$target" \
    >"$work/fuzz-$target.log" 2>&1 &
  pids[$target]=$!
done
failed=()
for target in "${targets[@]}"; do
  wait "${pids[$target]}" || failed+=("$target")
done
for target in "${failed[@]}"; do
  echo "-- $target:" >&2
  tail -n 60 "$work/fuzz-$target.log" >&2
done
[ "${#failed[@]}" = 0 ] || give_up "${failed[*]}"

echo "-- executions reached"
for target in "${targets[@]}"; do
  printf '   %-30s %s\n' "$target" "$(grep -E '^Done [0-9]+ runs' "$work/fuzz-$target.log" | tail -n 1)"
done
