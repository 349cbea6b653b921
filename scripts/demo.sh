#!/usr/bin/env bash
# First-run demo: corvane-server driving a real Swing application.
#
#   scripts/demo.sh [ADDRESS] [PORT]        (arguments go to corvane-server)
#
# Starts whatever is missing, says so on standard error, then runs
# corvane-server in the foreground (Ctrl-C ends it and everything the script
# started):
#   - a virtual display (Xvfb) when DISPLAY is unset;
#   - the JDK's SwingSet2 demo with the corvane bridge agent, when no Java
#     application with the agent is running for this user.
# Then, in another terminal, drive it with corvane (build/release/server/corvane).
#
# Environment:
#   CORVANE_BUILD_DIR  build tree to use (default build/release, built when missing)
#   CORVANE_DEMO_JAR   a Swing application jar to start instead of SwingSet2
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANE_BUILD_DIR:-$here/build/release}
server_dir=$build/server
say() { echo "demo: $*" >&2; }

started=()
cleanup() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ! -x "$server_dir/corvane-server" ] || [ ! -x "$server_dir/corvane" ] ||
   [ ! -f "$server_dir/corvane-bridge-agent.jar" ]; then
  if [ -n "${CORVANE_BUILD_DIR:-}" ]; then
    say "$server_dir lacks corvane-server, corvane or corvane-bridge-agent.jar; build it first"
    exit 1
  fi
  say "building the release tree (scripts/build.sh release)"
  "$here/scripts/build.sh" release >&2
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")

if [ -z "${DISPLAY:-}" ]; then
  for number in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
  done
  Xvfb ":$number" -screen 0 1600x1200x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
  started+=($!)
  export DISPLAY=":$number"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
  if [ ! -e "/tmp/.X11-unix/X$number" ]; then
    say "Xvfb did not start on $DISPLAY (see $logs/xvfb.log)"
    exit 1
  fi
  say "started Xvfb on DISPLAY=$DISPLAY (pid ${started[-1]})"
fi

# The agent of every enabled JVM listens on a socket named by its pid here.
if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then
  sockets=$XDG_RUNTIME_DIR/corvane-bridge
else
  sockets=/tmp/corvane-bridge-$(id -u)
fi
live_agents() {
  local socket
  for socket in "$sockets"/*; do
    [ -S "$socket" ] && kill -0 "${socket##*/}" 2>/dev/null && echo "${socket##*/}"
  done
  return 0
}

if [ -n "$(live_agents)" ]; then
  say "using the Java application(s) already running with the agent: pid $(live_agents | tr '\n' ' ')"
else
  jar=${CORVANE_DEMO_JAR:-}
  if [ -z "$jar" ]; then
    java_home=$(dirname "$(dirname "$(readlink -f "$(command -v java)")")")
    for candidate in "$java_home/demo/jfc/SwingSet2/SwingSet2.jar" \
                     /usr/share/doc/openjdk-17-jre-headless/demo/jfc/SwingSet2/SwingSet2.jar; do
      [ -f "$candidate" ] && { jar=$candidate; break; }
    done
  fi
  if [ -z "$jar" ] || [ ! -f "$jar" ]; then
    say "no SwingSet2.jar found (install openjdk-17-demo) and CORVANE_DEMO_JAR is unset"
    exit 1
  fi
  JAVA_TOOL_OPTIONS="-javaagent:$server_dir/corvane-bridge-agent.jar ${JAVA_TOOL_OPTIONS:-}" \
    java -jar "$jar" >"$logs/app.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
  say "started $(basename "$jar") with the corvane bridge agent (pid $app_pid, output in $logs/app.log)"
  for _ in $(seq 600); do
    [ -S "$sockets/$app_pid" ] && break
    if ! kill -0 "$app_pid" 2>/dev/null; then
      say "the application ended at once; see $logs/app.log"
      exit 1
    fi
    sleep 0.1
  done
  [ -S "$sockets/$app_pid" ] || say "the agent has not opened its socket yet; the window may take a while to appear"
fi

say "starting corvane-server in the foreground (Ctrl-C stops it and what this script started)"
say "try in another terminal: $server_dir/corvane windows"
"$server_dir/corvane-server" "$@" &
server_pid=$!
started+=("$server_pid")
wait "$server_pid"
