#!/usr/bin/env bash
# The matching engine against Blink's querySelectorAll on the same
# 100 000-element tree, measured back to back in rounds, side by side.
#   scripts/bench-matching.sh [rounds]      (default 3)
# Exits 1 when a target is missed. Needs chromium and node (installed here).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
"$here/scripts/install-deps.sh" bench
"$here/scripts/build.sh" release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pairs=()
for round in $(seq "$rounds"); do
  echo "round $round of $rounds: Blink (headless chromium), then the matching engine..." >&2
  node "$here/bench/matching/blink/run.js" > "$work/blink-$round.json" 2>/dev/null
  "$here/build/release/bench/matching/matching_bench" --benchmark_min_time=0.2 \
    --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
    --benchmark_format=json > "$work/ours-$round.json"
  pairs+=("$work/blink-$round.json" "$work/ours-$round.json")
done
node "$here/bench/matching/compare.js" "${pairs[@]}"
