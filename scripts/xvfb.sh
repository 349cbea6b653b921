# Sourced by the test scripts: start_private_display starts Xvfb on the first
# free display number when DISPLAY is unset, exports DISPLAY, and records the
# server's pid in xvfb_pid (empty when nothing was started) for the caller to
# kill on exit.
xvfb_pid=
start_private_display() {
  [ -z "${DISPLAY:-}" ] || return 0
  local d
  for d in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ] || break; done
  # -noreset: by default the server resets when its last client leaves, and a
  # client connecting meanwhile (the next test's JVM) is refused.
  Xvfb ":$d" -screen 0 1600x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$d"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.1; done
}
