#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are left alone.
#   scripts/install-deps.sh [bench]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgrpc++-dev libabsl-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libre2-dev libtbb-dev libicu-dev libcli11-dev libpng-dev libxcb1-dev libxau-dev
  libcpp-httplib-dev nlohmann-json3-dev python3-selenium
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev clang-format-16
  openjdk-17-jdk-headless openjdk-17-jre openjdk-17-demo maven
  xvfb xauth x11-utils xdotool  # xdotool: the recorder tests act as a user at the X server
  chromium  # the inspector's browser test: Playwright drives it (the page itself is built with the machine's npm)
  python3-venv python3-grpcio python3-protobuf python3-pytest grpc-proto mypy
  g++-mingw-w64-x86-64-posix wine wine64
  dpkg-dev perl unicode-data  # scripts/build-windows-deps.sh: apt-get source, OpenSSL's Configure, RE2's tables
)
# `install-deps.sh bench`: also what the comparison benchmarks run against.
# AT-SPI's route to a Java application's accessibility tree for bench/linux_bridge/compare_atspi.sh.
if [ "${1:-}" = bench ]; then
  packages+=(chromium nodejs dbus dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0 libatk-wrapper-java
             libatk-wrapper-java-jni)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Python tools the tests use, from the package index at pinned versions (scripts/python-tools.txt),
# into the virtual environment of scripts/test-python.sh: Debian's python3 with its grpcio, protobuf
# and pytest visible, so the client is tested against those.
here=$(cd "$(dirname "$0")/.." && pwd)
venv=$here/build/python-venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$here/scripts/python-tools.txt"

# grpcurl, a generic gRPC client the tests drive the server with, pinned, from the Go module proxy
# into build/tools (the machine's Go; Debian's golang-go is too old for it).
grpcurl_version=v1.9.3
grpcurl=$here/build/tools/grpcurl
if ! [ -x "$grpcurl" ] || ! go version -m "$grpcurl" 2>/dev/null | grep -q "mod.*github.com/fullstorydev/grpcurl.*$grpcurl_version"; then
  command -v go >/dev/null || { echo "install-deps: grpcurl needs Go 1.21 or later on PATH" >&2; exit 1; }
  GOBIN=$here/build/tools GOFLAGS=-buildvcs=false go install "github.com/fullstorydev/grpcurl/cmd/grpcurl@$grpcurl_version"
fi

# Selenium Grid 4 for the WebDriver endpoint's Grid test: Maven Central, the version pinned in
# tests/grid/pom.xml, copied with its dependencies into build/selenium-grid/lib.
grid_version=$(sed -n 's:.*<version>\(4\.[0-9.]*\)</version>.*:\1:p' "$here/tests/grid/pom.xml")
if [ ! -e "$here/build/selenium-grid/lib/selenium-grid-$grid_version.jar" ]; then
  rm -rf "$here/build/selenium-grid/lib"
  mvn -q -B -f "$here/tests/grid/pom.xml" dependency:copy-dependencies \
    -DoutputDirectory="$here/build/selenium-grid/lib"
fi

# WebdriverIO for the WebDriver endpoint's WebdriverIO test: the npm registry, the versions locked in
# tests/webdriverio/package-lock.json, installed into build/webdriverio.
if command -v npm >/dev/null && ! cmp -s "$here/tests/webdriverio/package-lock.json" \
    "$here/build/webdriverio/node_modules/.corvane-lock.json"; then
  mkdir -p "$here/build/webdriverio"
  cp "$here/tests/webdriverio/package.json" "$here/tests/webdriverio/package-lock.json" "$here/build/webdriverio/"
  (cd "$here/build/webdriverio" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/tests/webdriverio/package-lock.json" "$here/build/webdriverio/node_modules/.corvane-lock.json"
fi

# Playwright's driver (playwright-core; it drives Debian's Chromium, never a browser of its own) for the
# inspector's browser test: the versions locked in tests/inspector/package-lock.json, in build/inspector-test.
if command -v npm >/dev/null && ! cmp -s "$here/tests/inspector/package-lock.json" \
    "$here/build/inspector-test/node_modules/.corvane-lock.json"; then
  mkdir -p "$here/build/inspector-test"
  cp "$here/tests/inspector/package.json" "$here/tests/inspector/package-lock.json" "$here/build/inspector-test/"
  (cd "$here/build/inspector-test" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/tests/inspector/package-lock.json" "$here/build/inspector-test/node_modules/.corvane-lock.json"
fi

# Robot Framework's SeleniumLibrary for the WebDriver endpoint's Robot test: PyPI, the versions pinned in
# tests/webdriver/robot/requirements.txt, in a virtual environment of its own (build/robot-venv), so that
# its newer Selenium stays beside Debian's.
robot_venv="$here/build/robot-venv"
if ! cmp -s "$here/tests/webdriver/robot/requirements.txt" "$robot_venv/corvane-requirements.txt"; then
  rm -rf "$robot_venv"
  /usr/bin/python3 -m venv "$robot_venv"
  "$robot_venv/bin/pip" install --quiet --disable-pip-version-check -r "$here/tests/webdriver/robot/requirements.txt"
  cp "$here/tests/webdriver/robot/requirements.txt" "$robot_venv/corvane-requirements.txt"
fi
