#!/usr/bin/env python3
"""Times the Linux bridge's window listing with one hung JVM and one silent socket.

Run from the worktree root after a release build, under a private display and a
private XDG_RUNTIME_DIR (mode 0700):
    python3 bench/hung/listing_with_a_hung_jvm.py [build/release]
It starts the Swing test application with the agent, then times corvaneEnumWindows
(the bridge call behind ListJavaWindows): normally, with a socket of this process
that accepts and never greets, and with the application stopped (SIGSTOP), and the
time to the first failed call during the stop. The application is continued and
killed whatever happens.
"""
import ctypes, os, signal, socket, subprocess, sys, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runtime = os.environ.get("XDG_RUNTIME_DIR")
if not runtime or not os.environ.get("DISPLAY"):
    sys.exit("set DISPLAY and a private XDG_RUNTIME_DIR first")
bridge = ctypes.CDLL(os.path.abspath(f"{build}/server/libcorvane-bridge.so"))
Proc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
bridge.corvaneEnumWindows.argtypes = [Proc, ctypes.c_void_p]
bridge.corvaneIsWindow.argtypes = [ctypes.c_void_p]

def listing():
    found = []
    proc = Proc(lambda hwnd, user: (found.append(hwnd), 1)[1])
    start = time.monotonic()
    bridge.corvaneEnumWindows(proc, None)
    return time.monotonic() - start, found

env = dict(os.environ, JAVA_TOOL_OPTIONS=f"-javaagent:{build}/server/corvane-bridge-agent.jar")
app = subprocess.Popen(["java", "-jar", f"{build}/tests/swing_app/corvane-swing-test-app.jar"], env=env,
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not any(h >> 32 == app.pid for h in listing()[1]):
        time.sleep(0.2)
    print(f"plain listing: {min(listing()[0] for _ in range(5)) * 1000:.1f} ms")

    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    path = f"{runtime}/corvane-bridge/{os.getpid()}"
    silent.bind(path)
    silent.listen(8)
    times = [listing()[0] for _ in range(5)]
    print("with a socket that never greets: " + ", ".join(f"{t:.2f} s" for t in times))
    silent.close()
    os.unlink(path)

    hwnd = [h for h in listing()[1] if h >> 32 == app.pid][0]
    os.kill(app.pid, signal.SIGSTOP)
    start = time.monotonic()
    ok = bridge.corvaneIsWindow(hwnd)
    print(f"first call during the stop: answered {ok} after {time.monotonic() - start:.2f} s")
    times = []
    for _ in range(5):
        start = time.monotonic()
        bridge.corvaneIsWindow(hwnd)
        times.append(time.monotonic() - start)
    print("later calls during the stop: " + ", ".join(f"{t * 1000:.1f} ms" for t in times))
    times = [listing() for _ in range(3)]
    print("listings during the stop: " + ", ".join(f"{t:.2f} s ({len(w)} windows)" for t, w in times))
finally:
    os.kill(app.pid, signal.SIGCONT)
    app.kill()
    app.wait()
