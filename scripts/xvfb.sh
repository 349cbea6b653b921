# Sourced by the test scripts: start_private_display starts an Xvfb of its own
# and exports its DISPLAY, also when DISPLAY is already set: the tests move
# the mouse, type and take pictures, which must neither disturb a user's
# display nor see the windows of other runs on a shared one. It records the
# server's pid in xvfb_pid for the caller to kill on exit.
#
# Xvfb picks the display number itself (-displayfd) and writes it once it
# accepts connections, so two runs starting at once never take the same number.
xvfb_pid=
start_private_display() {
  local number_file
  number_file=$(mktemp)
  # -noreset: by default the server resets when its last client leaves, and a
  # client connecting meanwhile (the next test's JVM) is refused.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$number_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local number
  number=$(head -n1 "$number_file")
  rm -f "$number_file"
  if [ -z "$number" ]; then
    echo "xvfb.sh: Xvfb did not start" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    return 1
  fi
  export DISPLAY=":$number"
}
