#!/usr/bin/env bash
# Installs the Python client (clients/python) into a virtual environment and runs its pytest suite
# against the corvane-server and the Swing test application of a build tree.
#   scripts/test-python.sh [BUILD_DIR [PYTEST_ARGUMENTS...]]   (default build/release; it must be built)
# Needs a display (DISPLAY) and, to keep other JVMs out of sight, a private XDG_RUNTIME_DIR, as
# scripts/test.sh provides. The environment (build/python-venv) is Debian's python3 with its system
# packages visible, so grpcio, protobuf and pytest come from Debian; scripts/install-deps.sh adds the
# pinned tools from the package index (Robot Framework, pabot).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
shift || true
venv=$here/build/python-venv

for needed in "$build/server/corvane-server" "$build/server/corvane-bridge-agent.jar" \
              "$build/tests/swing_app/corvane-swing-test-app.jar"; do
  [ -e "$needed" ] || { echo "test-python: $needed is missing; build the tree first" >&2; exit 1; }
done

if ! [ -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import robot, pabot' 2>/dev/null; then
  echo "test-python: $venv lacks the pinned Python tools; run scripts/install-deps.sh" >&2
  exit 1
fi
# --no-index: everything the package needs is already installed from Debian.
"$venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$here/clients/python"

# The Robot Framework library's keyword documentation (Libdoc), linked from the README.
"$venv/bin/python" -m robot.libdoc --format HTML CorvaneLibrary "$here/build/docs/CorvaneLibrary.html" >/dev/null

# The package's type hints, checked where it is installed (mypy settings in its pyproject.toml).
(cd "$venv" && "$venv/bin/python" -m mypy --config-file "$here/clients/python/pyproject.toml" -p corvane)

set +e
CORVANE_BUILD_DIR=$build PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -p no:cacheprovider -rfEs "$here/clients/python/tests" "$@"
rc=$?
set -e
# Status 5 means no test ran: a broken collection must not pass for a green run.
if [ "$rc" -eq 5 ]; then
  echo "test-python: pytest collected no tests" >&2
  exit 1
fi
exit "$rc"
