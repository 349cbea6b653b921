#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh [release|asan|tsan] [extra cmake arguments...]
# CORVANE_JOBS: parallel compile jobs (default: every core).
# Trees: build/release, build/asan, build/tsan.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}; shift || true
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZER=address -DCORVANE_BUILD_BENCHMARKS=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZER=thread -DCORVANE_BUILD_BENCHMARKS=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan] [cmake args...]" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$here/build/$kind" -G Ninja -DCORVANE_WERROR=ON "${args[@]}" "$@" >/dev/null
cmake --build "$here/build/$kind" -j "${CORVANE_JOBS:-$(nproc)}"
