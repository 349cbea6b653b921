"""The WebDriver endpoint against clients nobody here wrote: Selenium's Python bindings drive the real
corvane-server (--webdriver) and the Swing test application (tests/swing_app) on the display in
DISPLAY. CTest passes the programs as CORVANE_SERVER, CORVANE_APP_JAR and CORVANE_AGENT_JAR."""

from __future__ import annotations

import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
from typing import Iterator, List, Optional

import pytest

MAIN_TITLE = "Corvane Swing Test"


def _reader(stream, lines: "queue.Queue[str]") -> None:
    for raw in iter(stream.readline, b""):
        lines.put(raw.decode("utf-8", "replace").rstrip("\n"))


class Server:
    """corvane-server with its WebDriver endpoint on a port the system chose."""

    def __init__(self, extra_env: Optional[dict] = None) -> None:
        env = dict(os.environ)
        env.update(extra_env or {})
        self.process = subprocess.Popen([os.environ["CORVANE_SERVER"], "--webdriver", "0", "127.0.0.1", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=_reader, args=(self.process.stdout, self.lines), daemon=True).start()
        deadline = time.monotonic() + 60
        self.url = ""
        while not self.url:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.process.poll() is not None:
                raise AssertionError("corvane-server did not start: " + self.process.stderr.read().decode())
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            found = re.match(r"WebDriver endpoint listening on (\S+)$", line)
            if found:
                self.url = "http://" + found.group(1)

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class App:
    """The Swing test application with the bridge agent, driven through its standard input."""

    def __init__(self, extra_env: Optional[dict] = None) -> None:
        env = dict(os.environ)
        env.update(extra_env or {})
        env["JAVA_TOOL_OPTIONS"] = "-javaagent:" + os.environ["CORVANE_AGENT_JAR"]
        self.process = subprocess.Popen(["java", "-jar", os.environ["CORVANE_APP_JAR"]], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=_reader, args=(self.process.stdout, self.lines), daemon=True).start()
        self.expect("ready", 90)

    def expect(self, wanted: str, timeout: float = 30) -> None:
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"the application did not say {wanted!r}")
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line == wanted:
                return

    def command(self, line: str) -> None:
        """Sends one command and waits for its answer."""
        assert self.process.stdin is not None
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        self.expect("done " + line.split(" ", 1)[0])

    def stop(self) -> None:
        try:
            assert self.process.stdin is not None
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def _need(names: List[str]) -> None:
    missing = [name for name in names if not os.environ.get(name)]
    if missing:
        pytest.skip("needs " + ", ".join(missing))
    if not os.environ.get("DISPLAY"):
        pytest.skip("needs a display (DISPLAY)")


def private_display() -> "tuple[subprocess.Popen, str]":
    """An Xvfb server on a display number it chose itself."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        return xvfb, ":" + numbers.readline().strip()


@pytest.fixture(scope="module")
def runtime() -> Iterator[dict]:
    """A display and a bridge directory of the module's own: other tests run the same application,
    with the same title, at the same time (a server sees only the JVMs of its directory), and the
    windows these tests open must not take the keyboard focus from theirs."""
    if not shutil.which("Xvfb"):
        pytest.skip("needs Xvfb")
    directory = tempfile.mkdtemp()
    os.chmod(directory, 0o700)
    xvfb, display = private_display()
    yield {"XDG_RUNTIME_DIR": directory, "DISPLAY": display}
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="module")
def app(runtime: dict) -> Iterator[App]:
    _need(["CORVANE_APP_JAR", "CORVANE_AGENT_JAR"])
    started = App(runtime)
    yield started
    started.stop()


@pytest.fixture(scope="module")
def server(app: App, runtime: dict) -> Iterator[Server]:
    _need(["CORVANE_SERVER"])
    started = Server(runtime)
    yield started
    started.stop()


def options_for(title: str = MAIN_TITLE, **more):
    """Capabilities for a session on the window `title`, or on what `more` names instead (another
    title test, a handle)."""
    from selenium.webdriver.common.options import ArgOptions

    options = ArgOptions()
    options.set_capability("platformName", "linux")
    names_window = any(key in more for key in ("handle", "titleContains", "titlePattern", "title"))
    options.set_capability("corvane:options", more if names_window else {"title": title, **more})
    return options


@pytest.fixture
def driver(server: Server):
    from selenium import webdriver

    session = webdriver.Remote(command_executor=server.url, options=options_for())
    yield session
    session.quit()
