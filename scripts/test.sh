#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: the plain
# build (warnings as errors) with, after its tests, clang's thread-safety
# analysis over its sources, the Python client's pytest suite (with the Robot
# Framework library's suites and grpcurl) and the .deb's install test; then
# AddressSanitizer and ThreadSanitizer builds.
#   scripts/test.sh            the whole suite, as above
#   scripts/test.sh --quick    for the edit-test loop: builds the release tree
#       and runs its tests without the end-to-end ones (ctest label e2e: those
#       that start Java applications), installs nothing, and skips the
#       analysis and the Python suite. CTEST_ARGS adds ctest arguments (for
#       instance CTEST_ARGS="-R Watch").
# Tests always run on a private Xvfb display and with a private
# XDG_RUNTIME_DIR, also when DISPLAY is set (scripts/xvfb.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
# Each phase's time, for the suite's budget (a clean two-core machine runs it all).
fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
run_start=$SECONDS
phase_start=$SECONDS
phase_name=
phase() {
  [ -n "$phase_name" ] && echo "--- $phase_name took $(fmt_time $((SECONDS - phase_start)))"
  phase_name=$1
  phase_start=$SECONDS
  [ -n "$phase_name" ] && echo "=== $phase_name ==="
  return 0
}

if ! $quick; then
  phase "Installation (scripts/install-deps.sh)"
  "$here/scripts/install-deps.sh"
fi

. "$here/scripts/xvfb.sh"
# Each JVM under test gets a private socket directory.
export XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
start_private_display

if $quick; then
  echo "=== release build ==="
  "$here/scripts/build.sh" release
  echo "=== release tests, without the end-to-end ones ==="
  # shellcheck disable=SC2086
  ctest --test-dir "$here/build/release" --output-on-failure -j "${CORVANE_JOBS:-$(nproc)}" --timeout 600 \
    -LE '^e2e$' ${CTEST_ARGS:-}
  exit
fi

status=0
for kind in ${CORVANE_TEST_KINDS:-release asan tsan windows}; do
  if [ "$kind" = windows ]; then
    # The Win32 side under Wine: the whole server cross-built with mingw-w64
    # when the prefix of Windows libraries is complete and up to date (it is
    # not built here: from nothing that takes a long while on a small
    # machine); otherwise the platform layer, the bridge loader and runtime.
    if "$here/scripts/build-windows-deps.sh" --check; then
      phase "Windows: full mode"
      "$here/scripts/test-windows.sh" --full || status=1
      "$here/scripts/test-packages.sh" windows || status=1
    else
      phase "Windows: platform mode (the prefix of Windows libraries is missing or out of date: scripts/build-windows-deps.sh --list)"
      "$here/scripts/test-windows.sh" || status=1
    fi
    continue
  fi
  if [ "$kind" = windows-full ]; then
    # The whole server under Wine, building the prefix first if need be.
    phase "Windows: full mode, the prefix built if need be"
    "$here/scripts/test-windows.sh" --full || status=1
    "$here/scripts/test-packages.sh" windows || status=1
    continue
  fi
  phase "$kind build"
  "$here/scripts/build.sh" "$kind"
  phase "$kind tests"
  # intercept_tls_get_addr=0: LeakSanitizer's record of each thread's dynamic
  # TLS blocks (libraries loaded with dlopen) can be read while a detached
  # thread is ending at process exit; its tracer then crashes on the garbage
  # ("Tracer caught signal 11", about 1 run in 3 of a Swing end-to-end test on
  # 15 cores). Static TLS, stacks and the heap are still scanned for leaks.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp print_suppressions=0"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp"
  # Many end-to-end tests mostly wait (an application kept busy or stopped, a deadline), so three at
  # a time keep two cores busy (release on two cores: 152 s against 195 s with two); the race
  # detector's runs are heavy enough two at a time.
  jobs=3
  [ "$kind" = tsan ] && jobs=2
  ctest --test-dir "$here/build/$kind" --output-on-failure -j "$jobs" --timeout 600 || status=1
  if [ "$kind" = release ]; then
    phase "Layout of the C++ sources (.clang-format)"
    "$here/scripts/check-format.sh" || status=1
    phase "Thread-safety analysis (clang -Wthread-safety)"
    "$here/scripts/check-thread-safety.sh" "$here/build/release" || status=1
    phase "Python client tests"
    "$here/scripts/test-python.sh" "$here/build/release" || status=1
    phase "Packages: the .deb installed, used and removed"
    "$here/scripts/test-packages.sh" deb || status=1
  fi
done
phase ""
echo "test.sh: $(fmt_time $((SECONDS - run_start))) in all, status $status"
exit $status
