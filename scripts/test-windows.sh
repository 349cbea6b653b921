#!/usr/bin/env bash
# The Windows side without a Windows machine: cross-compiles the Win32
# platform layer, the bridge loader, the runtime, the fake bridge (as
# WINDOWSACCESSBRIDGE-64.dll) and their tests with mingw-w64, then runs the
# tests under Wine on a private Xvfb display (real Win32 windows and message
# queues, as Wine implements them).
#   scripts/test-windows.sh            tree: build/mingw
# scripts/test.sh runs it as its "windows" kind (CORVANE_TEST_KINDS).
# Needs no gRPC, ICU, RE2 or oneTBB for Windows (Debian has none for mingw).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree="$here/build/mingw"

"$here/scripts/install-deps.sh"

echo "=== mingw-w64 cross build ==="
cmake -S "$here" -B "$tree" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-w64.cmake" \
  -DCORVANE_WIN32_PLATFORM_ONLY=ON -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" -j "$(nproc)"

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

echo "=== Wine tests ==="
# One wine server for the whole run (started before anything else uses the
# prefix): each test process then starts in a fraction of a second.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
wineboot -i >/dev/null 2>&1
ctest --test-dir "$tree" --output-on-failure -j 2 --timeout 600
