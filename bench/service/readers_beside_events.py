#!/usr/bin/env python3
"""Another client's GetInfo beside a window whose label changes every 10 ms.

Starts corvane-server from BUILD_DIR on a free port and WideFrames (bench/linux_bridge/wide) with the
bridge agent, and for each size N (1 000, 20 000, 100 000 real components: N/10 panels of 9 labels)
selects the generated window, renames its first label every 10 ms, and times one client's GetInfo of
another element over the run: p50, p99 and max in milliseconds, with how many renames a Watch on the
label saw. The same run without the renames is the anchor. With STREAMS (a comma-separated list, e.g. 0,100,1000),
the 20 000-component window is run again with that many silent Watch streams open beside it (on one selector,
which no rename touches), with the server's resident memory per stream. SIZES (a comma-separated list) picks
other window sizes than 1000,20000,100000.

    DISPLAY=:N XDG_RUNTIME_DIR=$(mktemp -d) build/python-venv/bin/python \
        bench/service/readers_beside_events.py BUILD_DIR [SERVER_DIR] [SECONDS]

SERVER_DIR is another build tree whose corvane-server (and agent) to measure, an older one for a
comparison; the client and WideFrames are BUILD_DIR's.

Runs with the Python client installed (build/python-venv, which scripts/test-python.sh makes).
XDG_RUNTIME_DIR should be private: the server sees every JVM there.
"""
import os
import socket
import statistics
import subprocess
import sys
import threading
import time


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main() -> int:
    build = os.path.abspath(sys.argv[1])
    served = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else build
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 8.0
    streams = [int(n) for n in os.environ.get("STREAMS", "").split(",") if n]
    import corvane  # the installed client

    port = free_port()
    server = subprocess.Popen([os.path.join(served, "server", "corvane-server"), "127.0.0.1", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    agent = os.path.join(served, "server", "corvane-bridge-agent.jar")
    jar = os.path.join(build, "bench", "linux_bridge", "wide-frames.jar")
    app = subprocess.Popen(["java", f"-javaagent:{agent}", "-cp", jar, "WideFrames"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def command(line: str) -> None:
        app.stdin.write(line + "\n")
        app.stdin.flush()
        word = line.split()[0]
        while True:
            answer = app.stdout.readline()
            if not answer:
                raise RuntimeError("WideFrames ended")
            if answer.strip() in (f"done {word}", f"failed {word}"):
                return

    try:
        assert app.stdout.readline().strip() == "ready"
        client = corvane.Client(f"127.0.0.1:{port}", timeout=60)
        def resident_kb() -> int:
            with open(f"/proc/{server.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
            return 0

        print(f"{'nodes':>7} {'renames':>8} {'streams':>8} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8} "
              f"{'watch saw':>10} {'kB/stream':>10}")
        sizes = [int(n) for n in os.environ.get("SIZES", "1000,20000,100000").split(",") if n]
        runs = [(size, ticking, 0) for size in sizes for ticking in (False, True)]
        runs += [(20000, True, n) for n in streams]
        for size, ticking, silent in runs:
            title = f"Panels {size} {'ticking' if ticking else 'still'} {silent}"
            command(f"panels {size} {title}")
            client.select_window(client.wait_for_window(title=title, timeout=120))
            seen = [0]
            watch = client.watch("label[name^='tick ']")

            def follow() -> None:
                try:
                    for event in watch:
                        if event.kind in ("added", "changed"):
                            seen[0] += 1
                except Exception:  # the stream ends when the window goes
                    pass

            follower = threading.Thread(target=follow, daemon=True)
            follower.start()
            before_kb = resident_kb()
            quiet = [client.watch("label[name='3.3']") for _ in range(silent)]
            for stream in quiet:
                for event in stream:
                    if event.kind == "synced":
                        break
            per_stream = (resident_kb() - before_kb) / silent if silent else 0.0
            if ticking:
                command(f"tick 10 {title}")
            reader = client.locator("label[name='0.1']")
            latencies = []
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                start = time.perf_counter()
                reader.info(timeout=30)
                latencies.append((time.perf_counter() - start) * 1000)
            watch.close()
            for stream in quiet:
                stream.close()
            latencies.sort()
            p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
            print(f"{size:>7} {('10 ms' if ticking else 'none'):>8} {silent:>8} {statistics.median(latencies):>8.2f} "
                  f"{p99:>8.2f} {latencies[-1]:>8.2f} {seen[0]:>10} {per_stream:>10.1f}", flush=True)
            command(f"close {title}")
        return 0
    finally:
        app.kill()
        server.kill()


if __name__ == "__main__":
    sys.exit(main())
