#!/usr/bin/env bash
# Installs what is needed, builds, and starts corvane-server with the
# platform's bridge. Arguments are passed to corvane-server ([ADDRESS] [PORT]).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release
exec "$here/build/release/server/corvane-server" "$@"
