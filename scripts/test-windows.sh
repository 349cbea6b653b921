#!/usr/bin/env bash
# The Windows side without a Windows machine, cross-compiled with mingw-w64
# and run under Wine on a private Xvfb display (real Win32 windows and message
# queues, as Wine implements them).
#   scripts/test-windows.sh            platform mode, tree build/mingw: the
#       Win32 platform layer, the bridge loader, the runtime, the fake bridge
#       (as WINDOWSACCESSBRIDGE-64.dll) and their tests; needs no third-party
#       library for Windows.
#   scripts/test-windows.sh --full     full mode, tree build/mingw-full:
#       builds the prefix of cross-built libraries if any part is missing
#       (scripts/build-windows-deps.sh; CORVANE_MINGW_DEPS, default
#       ~/.cache/corvane/mingw-deps), then corvane-server.exe, corvane.exe and
#       every unit and in-process test against it, runs those tests under
#       Wine, then starts corvane-server.exe under Wine with the fake bridge
#       beside it as WINDOWSACCESSBRIDGE-64.dll and drives it from Linux over
#       loopback (tests/served_program, built in build/release, with the Linux
#       corvane program).
# scripts/test.sh's "windows" kind runs full mode when the prefix is complete
# and up to date, platform mode otherwise; its "windows-full" kind (only when
# named in CORVANE_TEST_KINDS) runs full mode, building the prefix if need be.
# In full mode the program under Wine is driven even when a Wine unit test
# failed; the exit status is 1 when anything failed. CORVANE_JOBS: parallel
# compile jobs (default: every core), as for scripts/build.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=platform
case "${1:-}" in
  "") ;;
  --full) mode=full ;;
  -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
  *) echo "usage: $0 [--full]" >&2; exit 2 ;;
esac
prefix=${CORVANE_MINGW_DEPS:-$HOME/.cache/corvane/mingw-deps}
jobs=${CORVANE_JOBS:-$(nproc)}

fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
phase_start=$SECONDS
phase() {
  [ -n "${phase_name:-}" ] && echo "--- $phase_name took $(fmt_time $((SECONDS - phase_start)))"
  phase_name=$1
  phase_start=$SECONDS
  echo "=== $phase_name ==="
}
run_start=$SECONDS

"$here/scripts/install-deps.sh"

if [ "$mode" = full ]; then
  phase "Windows libraries (prefix $prefix)"
  "$here/scripts/build-windows-deps.sh" --prefix "$prefix"
  tree="$here/build/mingw-full"
  phase "mingw-w64 cross build, full"
  cmake -S "$here" -B "$tree" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-w64.cmake" \
    -DCORVANE_MINGW_PREFIX="$prefix" -DCORVANE_BUILD_JAVA=OFF -DCORVANE_BUILD_BENCHMARKS=OFF \
    -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  tree="$here/build/mingw"
  phase "mingw-w64 cross build, platform"
  cmake -S "$here" -B "$tree" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-w64.cmake" \
    -DCORVANE_WIN32_PLATFORM_ONLY=ON -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$tree" -j "$jobs"

. "$here/scripts/xvfb.sh"
export WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and there is no network for them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
start_private_display

phase "Wine tests"
# One wine server for the whole run (started before anything else uses the
# prefix): each test process then starts in a fraction of a second.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
wineboot -i >/dev/null 2>&1
# A crash prints its backtrace and ends the process: Wine's crash dialog would
# wait on the display for a click until the test timed out.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
status=0
# A test that fails is run once more: now and then a test process under Wine
# ends at once with nothing written (seen once, in a CI run; not reproduced
# in 15 runs of its group). A test that fails twice fails the run. Under
# Wine every test that passes takes under 3 s; 180 s is for a loaded machine.
ctest_wine=(ctest --test-dir "$tree" --output-on-failure -j 2 --timeout 180 --repeat until-pass:2)
if [ "$mode" = full ]; then
  # Wine reports no owning process for a loopback connection, so a server
  # there cannot tell its caller's user and refuses the tests' own calls
  # (tests/server/loopback_options.h); they run as the program does below.
  CORVANE_ALLOW_OTHER_USERS=1 "${ctest_wine[@]}" || status=1
else
  "${ctest_wine[@]}" || status=1
fi

if [ "$mode" = full ]; then
  phase "corvane-server.exe under Wine, driven from Linux"
  # The Linux side: the client program and the tests that drive a server.
  cmake -S "$here" -B "$here/build/release" -G Ninja -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$here/build/release" -j "$jobs" --target served_program_test corvane
  served="$tree/served"
  rm -rf "$served"
  mkdir -p "$served"
  cp "$tree/server/corvane-server.exe" "$served/"
  cp "$tree"/bin/*fake_bridge.dll "$served/WINDOWSACCESSBRIDGE-64.dll"
  CORVANE_TEST_SERVER_EXE="$served/corvane-server.exe" CORVANE_TEST_WINE="$(command -v wine)" \
    "$here/build/release/tests/served_program/served_program_test" || status=1
fi
phase "done"
echo "test-windows ($mode): $(fmt_time $((SECONDS - run_start))) in all"
exit "$status"
