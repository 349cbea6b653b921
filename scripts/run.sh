#!/usr/bin/env bash
# Installs what is needed, builds, and starts corvane-server with the
# platform's bridge. On a machine without a display or without a Java
# application it first starts what is needed to show the product working
# (Xvfb, and SwingSet2 with the bridge agent); scripts/demo.sh says what it
# starts. Arguments are passed to corvane-server ([ADDRESS] [PORT]).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release
exec "$here/scripts/demo.sh" "$@"
