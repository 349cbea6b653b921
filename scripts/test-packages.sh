#!/usr/bin/env bash
# Tests the packages users install, as they install them.
#   scripts/test-packages.sh [deb] [windows]   (default: both)
# deb      builds the .deb of build/release with CPack, installs it with apt-get on this machine,
#          starts the installed server, drives the Swing test application through the installed
#          agent with the installed client, and removes the package, checking that nothing of it is
#          left. Needs root (or sudo without a password); without it, says so and does nothing.
#          Refuses to run while a corvane package is installed already (it would be replaced).
# windows  builds the zip of the full mingw-w64 cross build (build/mingw-full, scripts/test-windows.sh
#          --full makes it) with CPack, unpacks it into an empty folder and runs the served-program
#          tests against the unpacked corvane-server.exe under Wine, with the unpacked corvane.exe as
#          their client, so that a DLL missing from the zip fails. Without that tree, says so and
#          does nothing.
# Needs a display (DISPLAY) and a private XDG_RUNTIME_DIR, as scripts/test.sh provides.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
release=$here/build/release
status=0

deb_test() {
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo_cmd=(sudo -n)
    else
      echo "test-packages: SKIPPED the .deb's install test: it needs root or sudo without a password"
      return 0
    fi
  fi
  if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q "install ok installed"; then
    echo "test-packages: a corvane package is installed already; remove it first (apt-get remove corvane)" >&2
    return 1
  fi
  local jar=$release/tests/swing_app/corvane-swing-test-app.jar
  [ -f "$jar" ] || { echo "test-packages: $jar is missing; build the release tree first" >&2; return 1; }

  echo "=== .deb: cpack ==="
  rm -rf "$release/packages"
  (cd "$release" && cpack -G DEB >/dev/null 2>&1) || { echo "test-packages: cpack failed" >&2; return 1; }
  local deb
  deb=$(echo "$release"/packages/corvane_*.deb)
  [ -f "$deb" ] || { echo "test-packages: cpack made no .deb" >&2; return 1; }
  dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/  \1:/p'
  # dpkg-shlibdeps read the libraries off the programs: gRPC's among them.
  dpkg-deb -f "$deb" Depends | grep -q 'libgrpc++' ||
    { echo "test-packages: the .deb declares no dependency on gRPC's library" >&2; return 1; }

  local apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)
  local work server_pid="" app_pid=""
  work=$(mktemp -d)
  local app_input=""
  finish() {
    if [ -n "$app_input" ]; then exec {app_input}>&-; app_input=""; fi
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    app_pid="" server_pid=""
  }
  trap 'finish; "${apt[@]}" purge corvane >/dev/null 2>&1 || true; rm -rf "$work"' RETURN

  echo "=== .deb: apt-get install ./$(basename "$deb") ==="
  (cd "$(dirname "$deb")" && "${apt[@]}" install "./$(basename "$deb")" >"$work/install.log" 2>&1) ||
    { cat "$work/install.log" >&2; return 1; }
  local file
  for file in /usr/bin/corvane-server /usr/bin/corvane /usr/lib/corvane/corvane-server \
              /usr/lib/corvane/libcorvane-bridge.so /usr/lib/corvane/corvane-bridge-agent.jar \
              /usr/share/man/man1/corvane-server.1.gz /usr/share/man/man1/corvane.1.gz \
              /usr/share/doc/corvane/README.md; do
    [ -e "$file" ] || { echo "test-packages: the package did not install $file" >&2; return 1; }
  done
  gzip -dc /usr/share/man/man1/corvane.1.gz | grep -q '^\.TH CORVANE 1' ||
    { echo "test-packages: corvane.1.gz is no man page" >&2; return 1; }
  /usr/bin/corvane-server --help | grep -q 'Usage: corvane-server' ||
    { echo "test-packages: the installed corvane-server does not run" >&2; return 1; }

  echo "=== .deb: the installed server and agent drive the Swing test application ==="
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  corvane-server 127.0.0.1 "$port" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  # The application ends when its standard input does: a pipe held open until the end.
  mkfifo "$work/app.in"
  JAVA_TOOL_OPTIONS=-javaagent:/usr/lib/corvane/corvane-bridge-agent.jar java -jar "$jar" \
    <"$work/app.in" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  exec {app_input}>"$work/app.in"
  local cli=(/usr/bin/corvane --server "127.0.0.1:$port")
  # Both start at once; the client's wait for the window also waits for the server to listen.
  local deadline=$((SECONDS + 180))
  until "${cli[@]}" wait-window "Corvane Swing Test" --timeout 2000 >/dev/null 2>&1; do
    kill -0 "$app_pid" 2>/dev/null && kill -0 "$server_pid" 2>/dev/null ||
      { echo "test-packages: the server or the application ended" >&2; cat "$work"/*.err >&2; return 1; }
    [ "$SECONDS" -lt "$deadline" ] ||
      { echo "test-packages: no window of the application within 180 s" >&2; cat "$work"/*.err >&2; return 1; }
    sleep 0.2  # the server is not listening yet (a wait on the server answers at once then)
  done
  "${cli[@]}" select --title "Corvane Swing Test" >/dev/null
  "${cli[@]}" do "push_button[name='Press Me']" click >/dev/null
  "${cli[@]}" wait "label[name='Pressed 1 times']" --timeout 60000 >/dev/null ||
    { echo "test-packages: the click did not reach the application" >&2; cat "$work"/*.err >&2; return 1; }
  local version
  version=$("${cli[@]}" version)
  grep -q 'libcorvane-bridge' <<<"$version" ||
    { echo "test-packages: the installed bridge did not answer: $version" >&2; return 1; }
  finish

  echo "=== .deb: apt-get purge corvane ==="
  "${apt[@]}" purge corvane >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; return 1; }
  if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q "installed"; then
    echo "test-packages: corvane is still installed" >&2; return 1
  fi
  for file in /usr/bin/corvane-server /usr/bin/corvane /usr/lib/corvane /usr/share/doc/corvane \
              /usr/share/man/man1/corvane.1.gz; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || { echo "test-packages: $file is left after the removal" >&2; return 1; }
  done
  echo "test-packages: the .deb installed, drove the application and was removed cleanly"
}

windows_test() {
  local tree=$here/build/mingw-full
  if ! [ -f "$tree/server/corvane-server.exe" ] || ! [ -f "$tree/CPackConfig.cmake" ]; then
    echo "test-packages: SKIPPED the Windows zip: no full mingw-w64 cross build in $tree (scripts/test-windows.sh --full)"
    return 0
  fi
  echo "=== Windows zip: cpack ==="
  rm -rf "$tree/packages"
  (cd "$tree" && cpack -G ZIP >/dev/null 2>&1) || { echo "test-packages: cpack failed" >&2; return 1; }
  local zip unpacked
  zip=$(echo "$tree"/packages/corvane-*-win64.zip)
  [ -f "$zip" ] || { echo "test-packages: cpack made no zip" >&2; return 1; }
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' RETURN
  (cd "$unpacked" && python3 -m zipfile -e "$zip" .)
  ls "$unpacked"
  local file
  for file in corvane-server.exe corvane.exe README.md; do
    [ -f "$unpacked/$file" ] || { echo "test-packages: the zip lacks $file" >&2; return 1; }
  done
  # Only the fake bridge is added: the vendor's bridge DLL comes with the user's Java.
  cp "$tree"/bin/*fake_bridge.dll "$unpacked/WINDOWSACCESSBRIDGE-64.dll"
  local wine_env=(env WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=")
  local program
  for program in corvane-server corvane; do
    (cd "$unpacked" && "${wine_env[@]}" wine "./$program.exe" --help) | grep -q "Usage: $program" ||
      { echo "test-packages: the zip's $program.exe does not run" >&2; return 1; }
  done
  echo "=== Windows zip: the served-program tests under Wine ==="
  cmake --build "$release" -j "${CORVANE_JOBS:-$(nproc)}" --target served_program_test >/dev/null
  "${wine_env[@]}" CORVANE_TEST_SERVER_EXE="$unpacked/corvane-server.exe" \
    CORVANE_TEST_CLIENT_EXE="$unpacked/corvane.exe" CORVANE_TEST_WINE="$(command -v wine)" \
    "$release/tests/served_program/served_program_test"
}

for kind in ${*:-deb windows}; do
  case "$kind" in
    deb) deb_test || status=1 ;;
    windows) windows_test || status=1 ;;
    *) echo "usage: $0 [deb] [windows]" >&2; exit 2 ;;
  esac
done
exit "$status"
