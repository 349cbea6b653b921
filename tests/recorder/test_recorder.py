"""corvane record end to end: a user (xdotool's pointer and keyboard at the X server, not the
bridge) works the Swing test application while `corvane record` writes the script; the script then
runs against a fresh start of the application and does what the user did.

Everything runs on a display and in a bridge directory of the module's own: the clicks must land
on this application's window, which other tests' windows with the same title would hide."""

from __future__ import annotations

import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Dict, Iterator, List

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
TITLE = "Corvane Swing Test"
TIMEOUT = 90.0


def _need(names: List[str]) -> None:
    missing = [name for name in names if not os.environ.get(name)]
    if missing:
        pytest.skip("needs " + ", ".join(missing))


def _eventually(condition: Callable[[], bool], what: str, timeout: float = TIMEOUT) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


@pytest.fixture(scope="module")
def runtime() -> Iterator[Dict[str, str]]:
    for program in ("Xvfb", "xdotool", "protoc", "grpc_python_plugin"):
        if not shutil.which(program):
            pytest.skip("needs " + program)
    _need(["CORVANE_SERVER", "CORVANE_CLIENT", "CORVANE_APP_JAR", "CORVANE_AGENT_JAR"])
    directory = tempfile.mkdtemp()
    os.chmod(directory, 0o700)
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = ":" + numbers.readline().strip()
    env = dict(os.environ, XDG_RUNTIME_DIR=directory, DISPLAY=display, PYTHONDONTWRITEBYTECODE="1")
    env.pop("JAVA_TOOL_OPTIONS", None)
    yield env
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="module")
def package(runtime: Dict[str, str], tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The corvane package from the repository, with its gRPC modules generated as its build does."""
    root = tmp_path_factory.mktemp("package")
    shutil.copytree(REPOSITORY / "clients" / "python" / "src" / "corvane", root / "corvane")
    proto_root = tmp_path_factory.mktemp("proto")
    (proto_root / "corvane" / "_proto").mkdir(parents=True)
    shutil.copy(REPOSITORY / "proto" / "jab.proto", proto_root / "corvane" / "_proto" / "jab.proto")
    subprocess.run(["protoc", "-I", str(proto_root), "--python_out", str(root), "--grpc_python_out", str(root),
                    "--plugin=protoc-gen-grpc_python=" + shutil.which("grpc_python_plugin"),
                    "corvane/_proto/jab.proto"], check=True)
    return root


class App:
    """The Swing test application with the bridge agent; its standard output is kept."""

    def __init__(self, env: Dict[str, str]) -> None:
        self.lines: List[str] = []
        self.process = subprocess.Popen(["java", "-javaagent:" + env["CORVANE_AGENT_JAR"], "-jar",
                                         env["CORVANE_APP_JAR"]], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._wait_line("ready")

    def _wait_line(self, wanted: str) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.rstrip("\n") == wanted:
                return
        raise AssertionError("the application ended before it said " + wanted + ": " + repr(self.lines))

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


class Server:
    def __init__(self, env: Dict[str, str]) -> None:
        port = _free_port()
        # Its standard error is kept, so that a server that ended (a sanitizer's report) says why.
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([env["CORVANE_SERVER"], "127.0.0.1", str(port)], env=env,
                                        stdout=subprocess.PIPE, stderr=self.errors, text=True)
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        assert "listening on" in line, (line, self.error_output())
        self.address = "127.0.0.1:" + str(port)
        # The line comes before the bind: the server serves once the port accepts.
        _eventually(lambda: self._accepts(port), "the server to accept connections")

    def _accepts(self, port: int) -> bool:
        assert self.process.poll() is None, ("the server ended", self.process.returncode, self.error_output())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return True
        except OSError:
            return False

    def error_output(self) -> str:
        self.errors.seek(0)
        return self.errors.read()

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait()
        self.errors.close()


def corvane(env: Dict[str, str], server: Server, *arguments: str) -> str:
    done = subprocess.run([env["CORVANE_CLIENT"], "--server", server.address, *arguments], env=env,
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, (arguments, done.stdout, done.stderr, "server exit status:",
                                  server.process.poll(), "server's standard error:", server.error_output())
    return done.stdout


def centre(env: Dict[str, str], server: Server, selector: str) -> List[str]:
    info = json.loads(corvane(env, server, "--json", "info", selector))
    return [str(info["x"] + info["width"] // 2), str(info["y"] + info["height"] // 2)]


def record(env: Dict[str, str], script: Path) -> None:
    """Starts the application and a server, records a user's session into `script`, and stops."""
    app, server = App(env), Server(env)
    try:
        corvane(env, server, "select", "--title", TITLE)
        recorder = subprocess.Popen([env["CORVANE_CLIENT"], "--server", server.address, "record", "-o", str(script)],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        _eventually(script.exists, "the recorder's first script")
        time.sleep(0.5)  # the recorder's subscription reaches the application (no event tells when)
        user = lambda *arguments: subprocess.run(["xdotool", *arguments], env=env, check=True)  # noqa: E731
        press = centre(env, server, "push_button[name='Press Me']")
        check = centre(env, server, "check_box[name='Check Me']")
        field = centre(env, server, "text[name='']")
        item = centre(env, server, "list[name='Test List'] > label[name='Three']")
        user("mousemove", *press, "click", "1")
        _eventually(lambda: "Press Me" in script.read_text(), "the click's step")
        user("mousemove", *check, "click", "1")
        user("mousemove", *field, "click", "1")
        user("key", "ctrl+a", "BackSpace")
        user("type", "--delay", "30", "Recorded text")
        _eventually(lambda: "Recorded text" in script.read_text(), "the typed text's step")
        user("key", "Return")
        _eventually(lambda: "Enter" in script.read_text(), "the key's step")
        user("mousemove", *item, "click", "1")
        _eventually(lambda: "Three" in script.read_text(), "the list's selection")
        recorder.send_signal(signal.SIGINT)
        out, err = recorder.communicate(timeout=TIMEOUT)
        assert recorder.returncode == 0, (out, err)
        assert "wrote " + str(script) in out
    finally:
        server.stop()
        app.stop()


def test_a_recorded_pytest_file_runs_against_a_fresh_application(runtime: Dict[str, str], package: Path,
                                                                  tmp_path: Path) -> None:
    script = tmp_path / "test_session.py"
    record(runtime, script)
    text = script.read_text()
    # One step per act: the typed text is one set_text, whatever number of keys it took.
    assert text.count(".set_text(") == 1, text
    assert '.set_text("Recorded text")' in text
    assert text.index("Press Me") < text.index("check_box") < text.index("Recorded text") < text.index("Three")
    # Enter, pressed in the field after the text, is a key step on the field; the letters typed are none.
    assert text.count(".press(") == 1, text
    field = next(line for line in text.splitlines() if ".set_text(" in line).strip().split(".set_text(")[0]
    assert field + '.press("Enter")' in text, text
    assert text.index("Recorded text") < text.index('.press("Enter")') < text.index("Three")
    env = dict(runtime, PYTHONPATH=str(package),
               CORVANE_APP=shlex.join(["java", "-jar", runtime["CORVANE_APP_JAR"]]))
    done = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-p", "corvane.pytest_plugin",
                           "-q", str(script)], env=env, capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 passed" in done.stdout


def test_a_recorded_shell_script_does_what_the_user_did(runtime: Dict[str, str], tmp_path: Path) -> None:
    script = tmp_path / "session.sh"
    record(runtime, script)
    text = script.read_text()
    assert text.count("corvane type ") == 1, text
    assert text.count("corvane keys --on ") == 1, text
    assert text.index("corvane type ") < text.index("corvane keys --on ") < text.index("corvane choose"), text
    app, server = App(runtime), Server(runtime)
    try:
        env = dict(runtime, CORVANE=runtime["CORVANE_CLIENT"], CORVANE_ADDRESS=server.address)
        done = subprocess.run(["sh", str(script)], env=env, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        # What the application itself says the acts did.
        assert corvane(runtime, server, "text", "text[name='']").strip() == "Recorded text"
        assert "Three" in corvane(runtime, server, "selected", "list[name='Test List']")
        assert "checked" in json.loads(corvane(runtime, server, "--json", "info", "check_box[name='Check Me']"))[
            "states_en_us"]
    finally:
        server.stop()
        app.stop()


def _window_point(env: Dict[str, str], title: str, x: Callable[[int], int], y: Callable[[int], int]) -> List[str]:
    """A point of the X window titled `title`, from its geometry: x(width), y(height) inside it."""
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"], env=env,
                            capture_output=True, text=True, timeout=TIMEOUT, check=True)
    geometry = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window.stdout.split()[0]], env=env, capture_output=True,
        text=True, timeout=TIMEOUT, check=True).stdout.split())
    return [str(int(geometry["X"]) + x(int(geometry["WIDTH"]))), str(int(geometry["Y"]) + y(int(geometry["HEIGHT"])))]


def test_a_recorded_robot_file_replays_menus_a_drop_down_and_windows_closed_by_their_own_buttons(
        runtime: Dict[str, str], package: Path, tmp_path: Path) -> None:
    """Acts in popups (a menu's submenu, a drop-down) and in windows that opened, each window closed
    by the user with its own button: the .robot script waits for each window, acts in it and waits
    until it is gone, and Robot Framework replays it against a fresh application."""
    script = tmp_path / "session.robot"
    app, server = App(runtime), Server(runtime)
    try:
        corvane(runtime, server, "select", "--title", TITLE)
        recorder = subprocess.Popen([runtime["CORVANE_CLIENT"], "--server", server.address, "record", "-o",
                                     str(script)], env=runtime, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
        _eventually(script.exists, "the recorder's first script")
        time.sleep(0.5)  # the recorder's subscription reaches the application (no event tells when)
        user = lambda *arguments: subprocess.run(["xdotool", *arguments], env=runtime, check=True)  # noqa: E731
        # The popups' entries have no place on the screen until they show: each is found once it does.
        shown = lambda selector: _eventually(  # noqa: E731
            lambda: "showing" in json.loads(corvane(runtime, server, "--json", "info", selector))["states_en_us"],
            selector + " showing")
        user("mousemove", *centre(runtime, server, "menu[name='Drinks']"), "click", "1")
        shown("menu[name='Juice']")
        user("mousemove", *centre(runtime, server, "menu[name='Juice']"))
        shown("menu_item[name='Orange']")
        user("mousemove", *centre(runtime, server, "menu_item[name='Orange']"), "click", "1")
        _eventually(lambda: "Orange" in script.read_text(), "the menu item's step")
        user("mousemove", *centre(runtime, server, "combo_box[name='Cup Size']"), "click", "1")
        shown("combo_box[name='Cup Size'] label[name='Large']")
        user("mousemove", *centre(runtime, server, "combo_box[name='Cup Size'] label[name='Large']"))
        user("click", "1")
        _eventually(lambda: "Large" in script.read_text(), "the drop-down's step")
        user("mousemove", *centre(runtime, server, "push_button[name='Confirm Order']"), "click", "1")
        # The dialog's "Send", the left one of its two buttons at its bottom, disposes it.
        user("mousemove", *_window_point(runtime, "Confirm Order", lambda w: w // 2 - 40, lambda h: h - 20),
             "click", "1")
        _eventually(lambda: "Wait Until Window Is Gone    Confirm Order" in script.read_text(), "the dialog's end")
        user("mousemove", *centre(runtime, server, "menu[name='File']"), "click", "1")
        shown("menu_item[name='New Window']")
        user("mousemove", *centre(runtime, server, "menu_item[name='New Window']"), "click", "1")
        _eventually(lambda: "Wait For Window    New Window" in script.read_text(), "the opened window's step")
        # The frame's own "Close" button fills its bottom edge.
        user("mousemove", *_window_point(runtime, "New Window", lambda w: w // 2, lambda h: h - 8), "click", "1")
        _eventually(lambda: "Wait Until Window Is Gone    New Window" in script.read_text(), "the closed window's step")
        recorder.send_signal(signal.SIGINT)
        out, err = recorder.communicate(timeout=TIMEOUT)
        assert recorder.returncode == 0, (out, err)
    finally:
        server.stop()
        app.stop()
    text = script.read_text()
    lines = [line.strip() for line in text.splitlines()]

    def at(line: str) -> int:
        assert line in lines, line + " is not in:\n" + text
        return lines.index(line)

    def click(*compounds: str) -> int:
        """The first click whose selector ends in one of `compounds` (an ancestor may come before)."""
        found = [i for i, line in enumerate(lines)
                 if line.startswith("Click Element    ") and any(line.endswith(c) for c in compounds)]
        assert found, "no click on " + " or ".join(compounds) + " in:\n" + text
        return found[0]

    # The submenu the pointer opened is clicked on the way; the drop-down's pick is its entry.
    assert click("menu[name='Drinks']") < click("menu[name='Juice']") < click("menu_item[name='Orange']"), text
    assert any(line.startswith("Select Item    ") and line.endswith("label[name='Large']") for line in lines), text
    assert at("Wait For Window    Confirm Order") < at("Select Window    Confirm Order") \
        < click("push_button[name='Send']") < at("Wait Until Window Is Gone    Confirm Order"), text
    assert at("Wait For Window    New Window") < at("Select Window    New Window") \
        < click("    push_button", "push_button[name='Close']") < at("Wait Until Window Is Gone    New Window"), text
    # Every step is a keyword the library runs; none is left as a comment.
    assert not [line for line in lines if line.startswith("#")], text

    app, server = App(runtime), Server(runtime)
    try:
        env = dict(runtime, CORVANE_ADDRESS=server.address, PYTHONPATH=str(package))
        done = subprocess.run([runtime["CORVANE_ROBOT_PYTHON"], "-m", "robot", "--outputdir", str(tmp_path / "out"),
                               "--consolecolors", "off", str(script)], env=env, capture_output=True, text=True,
                              timeout=300, cwd=tmp_path)
        assert done.returncode == 0, done.stdout + done.stderr
        # What the application itself says the replay did.
        app.process.stdin.write("sync\n")
        app.process.stdin.flush()
        app._wait_line("done sync")
        for said in ("drink Orange", "cup Large", "opened Confirm Order", "confirm send", "closed Confirm Order",
                     "opened New Window", "closed New Window"):
            assert said in app.lines, (said, app.lines)
    finally:
        server.stop()
        app.stop()
