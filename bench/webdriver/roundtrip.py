#!/usr/bin/env python3
"""Find + click + text over WebDriver against the same over gRPC, in one run of one server; then the
server's memory with 1 to N WebDriver sessions open.

Run from the worktree root after a release build, under a private display and a private
XDG_RUNTIME_DIR (mode 0700), with Debian's python3 (grpcio, protobuf):
    /usr/bin/python3 bench/webdriver/roundtrip.py [build/release [ITERATIONS [SESSIONS]]]
It starts the Swing test application with the agent and corvane-server with --webdriver, and per
iteration asks each protocol for the button's element (gRPC GetInfo / WebDriver Find Element), clicks
it (Click / Element Click) and reads the counter's text (GetText / Get Element Text): three calls each,
every WebDriver call on one kept-alive HTTP connection, as clients send them.
"""
import http.client, json, os, socket, statistics, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 200
max_sessions = int(sys.argv[3]) if len(sys.argv) > 3 else 4
if not os.environ.get("DISPLAY") or not os.environ.get("XDG_RUNTIME_DIR"):
    sys.exit("set DISPLAY and a private XDG_RUNTIME_DIR first")

generated = tempfile.mkdtemp()
subprocess.run(["protoc", f"-I{root}/proto", f"--python_out={generated}", f"--grpc_out={generated}",
                "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin", f"{root}/proto/jab.proto"], check=True)
sys.path.insert(0, generated)
import grpc  # noqa: E402
import jab_pb2, jab_pb2_grpc  # noqa: E402

TITLE = "Corvane Swing Test"
BUTTON = "push_button[name='Press Me']"
COUNTER = "label[name^='Pressed ']"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


env = dict(os.environ, JAVA_TOOL_OPTIONS=f"-javaagent:{build}/server/corvane-bridge-agent.jar")
app = subprocess.Popen(["java", "-jar", f"{build}/tests/swing_app/corvane-swing-test-app.jar"],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
while app.stdout.readline().strip() != b"ready":
    pass
# The application's lines are not read from here on: its output goes nowhere.
app.stdout.close()
grpc_port = free_port()
server = subprocess.Popen([f"{build}/server/corvane-server", "--webdriver", "0", "--webdriver-sessions",
                           str(max_sessions), "127.0.0.1", str(grpc_port)], stdout=subprocess.PIPE)
web_port = None
while web_port is None:
    line = server.stdout.readline().decode()
    if line.startswith("WebDriver endpoint listening on "):
        web_port = int(line.rsplit(":", 1)[1])

try:
    channel = grpc.insecure_channel(f"127.0.0.1:{grpc_port}")
    stub = jab_pb2_grpc.JabServiceStub(channel)
    window = stub.WaitForWindow(jab_pb2.WindowLocator(title=TITLE, timeout_ms=60000))
    stub.SelectWindow(window)
    button = jab_pb2.Locator(selector=BUTTON, timeout_ms=5000)
    counter = jab_pb2.Locator(selector=COUNTER, timeout_ms=5000)

    web = http.client.HTTPConnection("127.0.0.1", web_port)

    def call(method, path, body=None):
        web.request(method, path, body=None if body is None else json.dumps(body),
                    headers={"Content-Type": "application/json"})
        answer = web.getresponse()
        value = json.loads(answer.read())["value"]
        if answer.status != 200:
            raise RuntimeError(f"{method} {path}: {value}")
        return value

    def new_session():
        return call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "platformName": "linux", "corvane:options": {"title": TITLE}}}})["sessionId"]

    sid = new_session()
    key = "element-6066-11e4-a52e-4f735466cecf"
    label = call("POST", f"/session/{sid}/element", {"using": "css selector", "value": COUNTER})[key]

    def grpc_round():
        stub.GetInfo(button)
        stub.Click(jab_pb2.ClickRequest(locator=button))
        return stub.GetText(counter).text

    def web_round():
        element = call("POST", f"/session/{sid}/element", {"using": "css selector", "value": BUTTON})[key]
        call("POST", f"/session/{sid}/element/{element}/click", {})
        return call("GET", f"/session/{sid}/element/{label}/text")

    timings = {"gRPC": [], "WebDriver": []}
    for _ in range(10):  # warm-up: connections, caches, the JIT of the application
        grpc_round(); web_round()
    # Interleaved, so that both see the same machine load.
    for _ in range(iterations):
        for name, round_trip in (("gRPC", grpc_round), ("WebDriver", web_round)):
            start = time.perf_counter()
            round_trip()
            timings[name].append(time.perf_counter() - start)
    for name, values in timings.items():
        values.sort()
        print(f"{name:9}  median {statistics.median(values) * 1000:7.2f} ms   p90 "
              f"{values[int(len(values) * 0.9)] * 1000:7.2f} ms   ({iterations} rounds of find + click + text)")
    ratio = statistics.median(timings["WebDriver"]) / statistics.median(timings["gRPC"])
    print(f"WebDriver / gRPC: {ratio:.2f}")

    call("DELETE", f"/session/{sid}")
    baseline = rss_kib(server.pid)
    print(f"server RSS with no session: {baseline} KiB")
    opened = []
    for count in range(1, max_sessions + 1):
        opened.append(new_session())
        now = rss_kib(server.pid)
        print(f"server RSS with {count} session(s): {now} KiB ({(now - baseline) / count:.0f} KiB per session)")
    for sid in opened:
        call("DELETE", f"/session/{sid}")
finally:
    server.terminate(); server.wait()
    app.stdin.write(b"quit\n"); app.stdin.close(); app.wait()
