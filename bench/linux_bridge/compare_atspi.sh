#!/usr/bin/env bash
# The snapshot build of SwingSet2's main window (or jEdit's view) through our
# Linux bridge against the standard Linux route, AT-SPI over D-Bus through the
# Java ATK wrapper walked with pyatspi, in the same run: ours, then AT-SPI's
# walk of the same window, then ours again; prints both, their node counts and
# the ratio (target: ours at least 100 times faster), with the load average.
#   bench/linux_bridge/compare_atspi.sh [ATSPI_WALKS [APP]]   (default 5 swingset2)
# APP: swingset2, or jedit (Debian's jedit package; each side with settings of
# its own: ours in the run's directory, AT-SPI's in the harness's new HOME).
# Needs a release build (scripts/build.sh release) and the AT-SPI packages
# (scripts/install-deps.sh bench). The AT-SPI side is the shared comparison
# harness, CORVANE_ATSPI_RUN (default /work/shared/bench/atspi/run.sh), which
# starts its own X server, session bus and the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
walks=${1:-5}
app=${2:-swingset2}
atspi_run=${CORVANE_ATSPI_RUN:-/work/shared/bench/atspi/run.sh}
bench=$here/build/release/bench/linux_bridge/linux_bridge_bench
jar=/usr/share/doc/openjdk-17-jre-headless/demo/jfc/SwingSet2/SwingSet2.jar
[ -x "$bench" ] || { echo "compare_atspi.sh: no $bench (run scripts/build.sh release)" >&2; exit 2; }
[ -x "$atspi_run" ] || { echo "compare_atspi.sh: no AT-SPI harness at $atspi_run (set CORVANE_ATSPI_RUN)" >&2; exit 2; }
case $walks in ''|*[!0-9]*) echo "usage: $0 [ATSPI_WALKS [swingset2|jedit]]" >&2; exit 2 ;; esac
case $app in
  swingset2) label=SwingSet2 main=SwingSet2 ;;
  # The harness finds the application by its main class's name; the AT-SPI name of jEdit's is its
  # view's title ("jEdit - ..."), so a class jEdit of the default package starts it.
  jedit) label=jEdit main=jEdit jar=/usr/share/jedit/jedit.jar
    [ -f "$jar" ] || { echo "compare_atspi.sh: no $jar (apt-get install jedit)" >&2; exit 2; } ;;
  *) echo "usage: $0 [ATSPI_WALKS [swingset2|jedit]]" >&2; exit 2 ;;
esac

work=$(mktemp -d)
xvfb_pid=
cleanup() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# Our side on a private display and agent socket directory of its own.
unset DISPLAY
. "$here/scripts/xvfb.sh"
start_private_display
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
classpath=$jar
if [ "$app" = jedit ]; then
  export CORVANE_BENCH_APP=jedit
  mkdir "$work/launcher"
  cat >"$work/launcher/jEdit.java" <<'JAVA'
public final class jEdit {
    public static void main(String[] arguments) throws Exception {
        Class.forName("org.gjt.sp.jedit.jEdit").getMethod("main", String[].class).invoke(null, (Object) arguments);
    }
}
JAVA
  javac -d "$work/launcher" "$work/launcher/jEdit.java"
  classpath=$jar:$work/launcher
fi

# Prints the milliseconds per build by subtree requests, the node count and the time per call: each the
# median of three runs of 3 s (as the AT-SPI side gives the median of its walks). The per-call builds run
# first, which also lets the JVM compile the code a walk runs; the median leaves out a first run the JVM
# was still compiling for.
ours() {
  "$bench" --benchmark_filter='BM_SnapshotBuild/' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>"$work/ours.err" >"$work/ours.json"
  python3 - "$work/ours.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[1]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b["name"].startswith("BM_SnapshotBuild/") and b.get("aggregate_name") == "median"}
ms = lambda run: run["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
print(f'{ms(runs["1"]):.3f} {int(runs["1"]["nodes"])} {ms(runs["0"]):.2f}')
PY
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r ours_first nodes_first per_call_first < <(ours)
echo "ours (first):  ${ours_first} ms per ${label} snapshot build (median), ${nodes_first} nodes (per call: ${per_call_first} ms)"
# run.sh makes its own HOME and runtime directory; it must not see ours.
env -u XDG_RUNTIME_DIR -u DISPLAY -u CORVANE_BENCH_APP "$atspi_run" "$main" "$classpath" "$walks" >"$work/atspi.out" 2>&1 || true
result=$(grep '^RESULT' "$work/atspi.out" || true)
if [ -z "$result" ]; then
  echo "the AT-SPI walk gave no result; its output:" >&2
  cat "$work/atspi.out" >&2
  exit 1
fi
read -r atspi_median atspi_nodes < <(python3 - "$result" <<'PY'
import re, sys
line = sys.argv[1]
median = re.search(r"median=([\d.]+)", line).group(1)
nodes = re.search(r"nodes=\[([\d, ]+)\]", line).group(1).split(",")
print(median, nodes[-1].strip())
PY
)
echo "AT-SPI:        ${atspi_median} ms per walk (median of ${walks}), ${atspi_nodes} nodes"
read -r ours_second nodes_second per_call_second < <(ours)
echo "ours (second): ${ours_second} ms per ${label} snapshot build (median), ${nodes_second} nodes (per call: ${per_call_second} ms)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$ours_first" "$ours_second" "$atspi_median" <<'PY'
import sys
first, second, atspi = map(float, sys.argv[1:])
ours = (first + second) / 2
print(f"ratio: AT-SPI / ours = {atspi / ours:.0f} (ours {ours:.3f} ms, the mean of both runs; AT-SPI {atspi:.1f} ms)")
print("target (>= 100 times faster):", "met" if atspi / ours >= 100 else "NOT met")
PY
