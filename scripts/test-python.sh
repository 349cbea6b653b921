#!/usr/bin/env bash
# Builds the Python client (clients/python) as users get it, a source distribution and a wheel made
# from it (python -m build), installs the wheel into two virtual environments and runs the package's
# pytest suite in each, against the corvane-server and the Swing test application of a build tree.
#   scripts/test-python.sh [BUILD_DIR [PYTEST_ARGUMENTS...]]   (default build/release; it must be built)
# CORVANE_PYTHON_ENVS picks the environments (default "debian index"):
#   debian  build/python-venv: Debian's python3 with its system packages visible, so grpcio (1.51),
#           protobuf and pytest are Debian's; scripts/install-deps.sh adds the pinned tools from
#           the package index (Robot Framework, pabot, build).
#   index   build/python-clean-venv, made anew: no system packages; grpcio and protobuf are the
#           package index's current ones, the test tools pinned (scripts/python-clean-venv.txt).
# Needs a display (DISPLAY) and, to keep other JVMs out of sight, a private XDG_RUNTIME_DIR, as
# scripts/test.sh provides; several environments' suites run at once, each on a display and in a
# bridge directory of its own. The wheel, the source distribution, the Robot Framework library's
# keyword documentation (Libdoc) and each suite's output (suite-ENV.log) are left in
# build/python-dist.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
shift || true
venv=$here/build/python-venv
dist=$here/build/python-dist

for needed in "$build/server/corvane-server" "$build/server/corvane-bridge-agent.jar" \
              "$build/tests/swing_app/corvane-swing-test-app.jar"; do
  [ -e "$needed" ] || { echo "test-python: $needed is missing; build the tree first" >&2; exit 1; }
done

if ! [ -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import robot, pabot, build' 2>/dev/null ||
   ! [ -x "$here/build/tools/grpcurl" ]; then
  echo "test-python: $venv lacks the pinned Python tools or build/tools grpcurl; run scripts/install-deps.sh" >&2
  exit 1
fi

# The source distribution, then the wheel built from it (so the sdist is known to be complete); the
# build backend comes from the package index into an environment of its own.
rm -rf "$dist"
"$venv/bin/python" -m build --outdir "$dist" "$here/clients/python" >"$dist.log" 2>&1 ||
  { cat "$dist.log" >&2; echo "test-python: building the package failed" >&2; exit 1; }
wheel=$(echo "$dist"/corvane-*-py3-none-any.whl)
[ -f "$wheel" ] && [ -f "$(echo "$dist"/corvane-*.tar.gz)" ] ||
  { echo "test-python: python -m build made no wheel and sdist in $dist" >&2; exit 1; }

run_suite() {  # PYTHON: runs the package's suite with that interpreter
  local python=$1 rc
  set +e
  CORVANE_BUILD_DIR=$build CORVANE_GRPCURL=$here/build/tools/grpcurl PYTHONDONTWRITEBYTECODE=1 \
    "$python" -m pytest -p no:cacheprovider -rfEs "$here/clients/python/tests" "${pytest_arguments[@]}"
  rc=$?
  set -e
  # Status 5 means no test ran: a broken collection must not pass for a green run.
  if [ "$rc" -eq 5 ]; then
    echo "test-python: pytest collected no tests" >&2
    return 1
  fi
  return "$rc"
}
versions() {
  "$1" -c 'import grpc, google.protobuf as p; print(f"grpcio {grpc.__version__}, protobuf {p.__version__}")'
}

pytest_arguments=("$@")
status=0
pythons=()
for environment in ${CORVANE_PYTHON_ENVS:-debian index}; do
  case "$environment" in
    debian)
      # --no-index --no-deps: the dependencies are Debian's; they must satisfy what the wheel declares
      # (pip check would also judge Debian's own packages).
      "$venv/bin/python" -m pip install --quiet --no-index --no-deps --force-reinstall "$wheel"
      "$venv/bin/python" - <<'EOF' || { status=1; continue; }
import importlib.metadata as metadata
from packaging.requirements import Requirement
for requirement in map(Requirement, metadata.requires("corvane") or []):
    if requirement.marker is None:
        try:
            found = metadata.version(requirement.name)
        except metadata.PackageNotFoundError:
            raise SystemExit(f"test-python: {requirement} is not installed from Debian")
        if not requirement.specifier.contains(found, prereleases=True):
            raise SystemExit(f"test-python: Debian's {requirement.name} {found} does not satisfy {requirement}")
EOF
      python=$venv/bin/python
      "$python" -m robot.libdoc --format HTML CorvaneLibrary "$dist/CorvaneLibrary.html" >/dev/null
      # The package's type hints, checked where it is installed (mypy settings in its pyproject.toml).
      (cd "$venv" && "$python" -m mypy --config-file "$here/clients/python/pyproject.toml" -p corvane) || status=1
      ;;
    index)
      clean=$here/build/python-clean-venv
      rm -rf "$clean"
      /usr/bin/python3 -m venv "$clean"
      "$clean/bin/python" -m pip install --quiet --disable-pip-version-check "$wheel[robot]" \
        -r "$here/scripts/python-clean-venv.txt"
      python=$clean/bin/python
      ;;
    *) echo "test-python: unknown environment $environment (debian, index)" >&2; exit 2 ;;
  esac
  pythons+=("$environment:$python")
done

if [ "${#pythons[@]}" -le 1 ]; then
  for entry in "${pythons[@]}"; do
    echo "=== Python package in the ${entry%%:*} environment: $(versions "${entry#*:}") ==="
    run_suite "${entry#*:}" || status=1
  done
  exit "$status"
fi

# Several environments: their suites run at once, each on an Xvfb display and with a bridge
# directory of its own (a suite clicks, types and lists windows: it must not see another's), since
# much of a suite's time is spent waiting for Java applications. Each output is shown whole once
# its suite is done.
. "$here/scripts/xvfb.sh"
pids=()
for entry in "${pythons[@]}"; do
  (
    start_private_display || exit 1
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    chmod 700 "$XDG_RUNTIME_DIR"
    trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT
    echo "=== Python package in the ${entry%%:*} environment: $(versions "${entry#*:}") ==="
    run_suite "${entry#*:}"
  ) >"$dist/suite-${entry%%:*}.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$dist/suite-${pythons[$i]%%:*}.log"
done
exit "$status"
