#!/usr/bin/env bash
# SelectWindow and RefreshTree through the real server, timed as a user runs
# them: `corvane select --title T` and then `corvane refresh`, each the best of
# three runs (the CLI's start included), in seconds.
#   bench/linux_bridge/select_and_refresh.sh BUILD_DIR              generated windows
#   bench/linux_bridge/select_and_refresh.sh BUILD_DIR TITLE...     windows already showing
#                                                   (~TEXT: the first window whose title holds TEXT)
# Needs DISPLAY and XDG_RUNTIME_DIR (a private one: the server sees every JVM
# there). Without titles it starts WideFrames (bench/linux_bridge/wide) with the
# agent and times frames of N/10 panels of 9 labels and tables of N cells, N =
# 1 000, 10 000 and 100 000 (target: 100 000 real components selected in under
# 2 s); SIZES and KINDS (panels, table) choose others. It starts corvane-server
# on a free port and stops everything it started.
set -euo pipefail
build=$(cd "${1:?usage: select_and_refresh.sh BUILD_DIR [TITLE...]}" && pwd); shift
server=$build/server/corvane-server
cli=$build/server/corvane
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$server" 127.0.0.1 "$port" >/dev/null 2>&1 &
server_pid=$!
app_pid=
work=$(mktemp -d)
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$server_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
corvane() { "$cli" --server "127.0.0.1:$port" "$@"; }
for _ in $(seq 100); do corvane windows >/dev/null 2>&1 && break; sleep 0.1; done

# Best of three: the seconds of the fastest run of the command, or "failed (CODE)".
best_of_three() {
  local best= start end status
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    if corvane "$@" >/dev/null 2>"$work/error"; then status=0; else status=$?; fi
    end=$(date +%s.%N)
    if [ "$status" != 0 ]; then echo "failed ($status: $(head -c 200 "$work/error"))"; return; fi
    best=$(python3 -c "a=$end-$start; b='$best'; print('%.3f' % (a if not b or a < float(b) else float(b)))")
  done
  echo "$best"
}

time_window() {
  local title=$1 how=(--title "$1")
  [ "${title:0:1}" = "~" ] && title=${title:1} && how=(--title-match "$title")
  local found=
  for _ in $(seq 600); do corvane windows 2>/dev/null | grep -qF "$title" && found=1 && break; sleep 0.1; done
  [ -n "$found" ] || { echo "$title: no such window; the windows:"; corvane windows || true; }
  local select refresh
  select=$(best_of_three select "${how[@]}")
  refresh=$(best_of_three refresh)
  printf '%-28s select %10s s   refresh %10s s\n' "$title" "$select" "$refresh"
}

if [ $# -gt 0 ]; then
  for title in "$@"; do time_window "$title"; done
  exit 0
fi

mkfifo "$work/in"
agent=$build/server/corvane-bridge-agent.jar
JAVA_TOOL_OPTIONS="-javaagent:$agent" java -cp "$build/bench/linux_bridge/wide-frames.jar" WideFrames \
  <"$work/in" >"$work/out" 2>"$work/err" &
app_pid=$!
exec 3>"$work/in"
# Waits (at most 5 minutes) until WideFrames has printed LINE COUNT times in all.
wait_line() { for _ in $(seq 3000); do [ "$(grep -cx "$1" "$work/out")" -ge "$2" ] && return 0; sleep 0.1; done; return 1; }
wait_line ready 1
opened=0
for size in ${SIZES:-1000 10000 100000}; do
  for kind in ${KINDS:-panels table}; do
    title="$kind $size"
    before=$(grep -cx "done $kind" "$work/out" || true)
    echo "$kind $size $title" >&3
    opened=$((opened + 1))
    wait_line "done $kind" $((before + 1)) || { echo "WideFrames could not open $title"; exit 1; }
    time_window "$title"
    echo "close $title" >&3
    wait_line "done close" "$opened"
  done
done
