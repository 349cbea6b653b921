#!/usr/bin/env bash
# How long the server's methods take to answer while the selected window's application is
# stopped (SIGSTOP), through the command-line client, with the Swing test application and the
# Linux bridge. For each method the application is stopped afresh, so the call timed is the
# first one that meets the stop (the one that may wait out the bridge's call time-out); a second
# call follows at once. Then: a GetInfo started while a RefreshTree waits out the time-out, and
# ListJavaWindows with the stopped application beside a second, running one. After each stop the
# application is continued and the next stop waits until a refresh succeeds again.
# Run from the worktree root after a release build, under a private display and a private
# XDG_RUNTIME_DIR (mode 0700):
#   bench/hung/server_calls_during_a_stop.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
server=$build/server/corvane-server
client=$build/server/corvane
agent=$build/server/corvane-bridge-agent.jar
app_jar=$build/tests/swing_app/corvane-swing-test-app.jar
title="Corvane Swing Test"
port=$((20000 + RANDOM % 20000))
[[ -n "${DISPLAY:-}" && -n "${XDG_RUNTIME_DIR:-}" ]] || { echo "set DISPLAY and a private XDG_RUNTIME_DIR first" >&2; exit 2; }

# The application ends at the end of its standard input: a FIFO this shell holds open keeps it.
scratch=$(mktemp -d)
mkfifo "$scratch/input"
exec 3<>"$scratch/input"
start_app() { JAVA_TOOL_OPTIONS=-javaagent:$agent java -jar "$app_jar" <"$scratch/input" >/dev/null 2>&1 & }
"$server" 127.0.0.1 $port >/dev/null 2>&1 & server_pid=$!
start_app; app_pid=$!
second_pid=
cleanup() {
  kill -CONT $app_pid 2>/dev/null || true
  kill $server_pid $app_pid $second_pid 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
c() { "$client" --server 127.0.0.1:$port "$@"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f s", b - a }'; }
# One timed call: the time, the exit status, the first line of what it said.
timed() {
  local start out status
  start=$(now)
  out=$(c "$@" 2>&1) && status=0 || status=$?
  printf '%-34s %9s  exit %d  %s\n' "$*" "$(since "$start")" "$status" "$(head -c 150 <<<"$out" | head -1)"
}
stop_app() {
  kill -STOP $app_pid
  until [[ $(awk '{ print $3 }' /proc/$app_pid/stat) == T ]]; do sleep 0.01; done
}
continue_app() {
  kill -CONT $app_pid
  for _ in $(seq 600); do c refresh >/dev/null 2>&1 && return; sleep 0.1; done
  echo "the application did not answer again within a minute" >&2
  exit 1
}

for _ in $(seq 600); do c windows 2>/dev/null | grep -q "$title" && break; sleep 0.1; done
hwnd=$(c windows | awk -v t="$title" 'index($0, t) { print $1; exit }')
c select "$hwnd" >/dev/null
echo "window $hwnd selected; the client's own start and the calls without a stop, for comparison:"
for method in "refresh" "info push_button --timeout 0" "version" "windows"; do
  # shellcheck disable=SC2086
  timed $method
done
echo "each method first with a fresh stop, then once more"
for method in "refresh" "select $hwnd" "info push_button --timeout 0" "version" "windows"; do
  stop_app
  # shellcheck disable=SC2086
  timed $method
  # shellcheck disable=SC2086
  timed $method
  continue_app
  c select "$hwnd" >/dev/null
done

stop_app
start=$(now)
c refresh >/dev/null 2>&1 &
refresh_job=$!
sleep 0.5
timed info push_button --timeout 0
wait $refresh_job || true
echo "(the RefreshTree it ran beside answered after $(since "$start"))"
continue_app

start_app; second_pid=$!
for _ in $(seq 600); do [[ $(c windows 2>/dev/null | grep -c "$title") -ge 2 ]] && break; sleep 0.1; done
timed windows
stop_app
for _ in 1 2 3; do timed windows; done
echo "($(c windows | grep -c "$title") test windows listed during the stop, of 2 running)"
