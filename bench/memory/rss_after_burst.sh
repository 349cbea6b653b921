#!/usr/bin/env bash
# Resident memory of the server before, right after and a moment after a burst of
# SelectWindow/RefreshTree/GetInfoFromAll cycles on SwingSet2 (the JDK demo, a large tree), then
# around a burst of heavy reads that neither select nor refresh (GetInfoFromAll '*' from 16
# clients, selectors nested 3 000 deep, a Race of 5 000 selectors), as a fuzzing run makes them.
# Run from the worktree root after a release build, under a private display and a
# private XDG_RUNTIME_DIR (mode 0700):
#   bench/memory/rss_after_burst.sh [CYCLES] [SERVER_BINARY]
set -euo pipefail
cycles=${1:-100}
server=${2:-build/release/server/corvane-server}
client=build/release/server/corvane
agent=build/release/server/corvane-bridge-agent.jar
demo=/usr/share/doc/openjdk-17-jre-headless/demo/jfc/SwingSet2/SwingSet2.jar
port=$((20000 + RANDOM % 20000))
rss() { awk '/^VmRSS/ {print $2 " kB"}' /proc/$1/status; }
"$server" 127.0.0.1 $port >/dev/null 2>&1 & server_pid=$!
JAVA_TOOL_OPTIONS=-javaagent:$agent java -jar $demo >/dev/null 2>&1 & app_pid=$!
trap 'kill $server_pid $app_pid 2>/dev/null || true' EXIT
c() { "$client" --server 127.0.0.1:$port "$@"; }
for _ in $(seq 100); do c windows >/dev/null 2>&1 && break; sleep 0.1; done
c wait-window --timeout 120000 SwingSet2 >/dev/null
sleep 5  # the demo fills its window after it shows
c select --title SwingSet2 >/dev/null
echo "after the first selection: $(rss $server_pid)"
peak=0
for ((i = 0; i < cycles; i++)); do
  c select --title SwingSet2 >/dev/null
  c refresh >/dev/null
  # GetInfoFromAll from 16 clients at once: every element's properties, on many server threads
  for ((j = 0; j < 16; j++)); do c all '*' >/dev/null & done
  wait $(jobs -p | grep -v -e "^$server_pid\$" -e "^$app_pid\$")
  now=$(awk '/^VmRSS/ {print $2}' /proc/$server_pid/status)
  ((now > peak)) && peak=$now
done
echo "highest during $cycles select/refresh/all cycles: $peak kB"
echo "after the burst: $(rss $server_pid)"
sleep 2
echo "2 s later: $(rss $server_pid)"
c select --title SwingSet2 >/dev/null
echo "after one more selection: $(rss $server_pid)"

heavy=${HEAVY_ROUNDS:-10}
peak=0
deep=$(printf ':not(%.0s' $(seq 3000))push_button$(printf ')%.0s' $(seq 3000))
mapfile -t many < <(for ((k = 0; k < 5000; k++)); do echo "dialog[name='missing $k']"; done)
for ((i = 0; i < heavy; i++)); do
  for ((j = 0; j < 16; j++)); do c all '*' >/dev/null & done
  for ((j = 0; j < 4; j++)); do c all "$deep" >/dev/null 2>&1 & done
  for ((j = 0; j < 4; j++)); do c race --timeout 0 "${many[@]}" >/dev/null 2>&1 & done
  # The race finds nothing (its status says so) and the deep selector may be refused: only memory counts here.
  wait $(jobs -p | grep -v -e "^$server_pid\$" -e "^$app_pid\$") || true
  now=$(awk '/^VmRSS/ {print $2}' /proc/$server_pid/status)
  ((now > peak)) && peak=$now
done
echo "highest during $heavy rounds of heavy reads: $peak kB"
echo "right after the heavy reads: $(rss $server_pid)"
sleep 2
echo "2 s after the heavy reads: $(rss $server_pid)"
sleep 10
echo "12 s after the heavy reads (idle call threads, and their stacks, have ended): $(rss $server_pid)"
