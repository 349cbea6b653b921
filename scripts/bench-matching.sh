#!/usr/bin/env bash
# The matching engine against Blink's querySelectorAll on the same
# 100 000-element tree, both measured in this one run, side by side.
#   scripts/bench-matching.sh [repetitions]
# Exits 1 when a target is missed. Needs chromium and node (installed here).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repetitions=${1:-9}
"$here/scripts/install-deps.sh" bench
"$here/scripts/build.sh" release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Blink (headless chromium)..." >&2
node "$here/bench/matching/blink/run.js" > "$work/blink.json"
echo "matching engine..." >&2
"$here/build/release/bench/matching/matching_bench" --benchmark_min_time=0.2 \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$work/ours.json"
node "$here/bench/matching/compare.js" "$work/blink.json" "$work/ours.json"
