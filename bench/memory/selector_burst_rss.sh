#!/usr/bin/env bash
# Resident memory of the server before, at the peak of, and 15 s after a burst of CLIENTS concurrent
# GetInfoFromAll calls, each with one selector list of BYTES bytes (bench/memory/selector_burst),
# against the fake bridge's application scenario (the real server program, the fake bridge beside
# it, as tests/served_program runs it). The server's environment passes through, so allocator
# settings can be compared: MALLOC_ARENA_MAX=1 bench/memory/selector_burst_rss.sh
# Run from the worktree root after a release build:
#   bench/memory/selector_burst_rss.sh [CLIENTS] [BYTES] [ROUNDS]
set -euo pipefail
clients=${1:-32}
bytes=${2:-1200000}
rounds=${3:-1}
build=build/release
dir=$(mktemp -d)
cp $build/server/corvane-server "$dir/"
cp $build/tests/fake_bridge/libfake_bridge.so "$dir/libcorvane-bridge.so"
port=$((20000 + RANDOM % 20000))
CORVANE_FAKE_BRIDGE_SCENARIO=application LD_LIBRARY_PATH= "$dir/corvane-server" 127.0.0.1 $port >/dev/null 2>&1 &
server_pid=$!
sampler_pid=
trap 'kill $server_pid $sampler_pid 2>/dev/null || true; rm -rf "$dir"' EXIT
rss() { awk '/^VmRSS/ {print $2}' /proc/$server_pid/status; }
c() { $build/server/corvane --server 127.0.0.1:$port "$@"; }
for _ in $(seq 100); do c windows >/dev/null 2>&1 && break; sleep 0.1; done
c select --title-match Fake >/dev/null
echo "before the burst: $(rss) kB"
peak_file=$dir/peak
echo 0 >"$peak_file"
( peak=0; while :; do now=$(rss); ((now > peak)) && { peak=$now; echo $peak >"$peak_file"; }; sleep 0.05; done ) &
sampler_pid=$!
for ((r = 0; r < rounds; r++)); do
  $build/bench/memory/selector_burst 127.0.0.1:$port "$clients" "$bytes"
done
sleep 0.2
kill $sampler_pid; wait $sampler_pid 2>/dev/null || true; sampler_pid=
echo "peak during $rounds burst(s) of $clients calls with a $bytes-byte selector: $(cat "$peak_file") kB"
echo "right after: $(rss) kB"
sleep 15
echo "15 s after: $(rss) kB"
