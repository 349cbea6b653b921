"""Selenium Grid 4 (tests/grid/pom.xml, fetched by scripts/install-deps.sh) as a hub with two relay
nodes, each relaying to a corvane-server of its own with its own Xvfb display and Swing test
application: one pool of desktops behind the Grid."""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.common.by import By

from conftest import MAIN_TITLE, App, Server, options_for, private_display

GRID_TIMEOUT = 120


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def get_json(url: str):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return json.loads(answer.read())


def wait_until(condition, what: str, timeout: float = GRID_TIMEOUT) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


class Desktop:
    """An Xvfb display with its own bridge directory, the test application and a corvane-server."""

    def __init__(self) -> None:
        self.xvfb, self.display = private_display()
        self.runtime = tempfile.mkdtemp()
        os.chmod(self.runtime, 0o700)
        env = {"DISPLAY": self.display, "XDG_RUNTIME_DIR": self.runtime}
        self.app = App(env)
        self.server = Server(env)

    def stop(self) -> None:
        self.server.stop()
        self.app.stop()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Grid:
    def __init__(self, lib: str, work: Path, desktops) -> None:
        self.processes = []
        self.port = free_port()
        publish, subscribe = free_port(), free_port()
        events = ["--publish-events", f"tcp://127.0.0.1:{publish}", "--subscribe-events", f"tcp://127.0.0.1:{subscribe}"]
        java = ["java", "-cp", os.path.join(lib, "*"), "org.openqa.selenium.grid.Main"]
        self.start(java + ["hub", "--host", "127.0.0.1", "--port", str(self.port)] + events, work / "hub.log")
        for number, desktop in enumerate(desktops, 1):
            config = work / f"node-{number}.toml"
            config.write_text(f"""
[node]
detect-drivers = false

[relay]
url = "{desktop.server.url}"
status-endpoint = "/status"
configs = ["1", '{{"platformName": "linux", "corvane:desktop": "desk-{number}"}}']
""")
            self.start(java + ["node", "--config", str(config), "--host", "127.0.0.1", "--port", str(free_port())]
                       + events, work / f"node-{number}.log")
        self.url = f"http://127.0.0.1:{self.port}"

        def nodes_up() -> bool:
            try:
                nodes = get_json(self.url + "/status")["value"]["nodes"]
            except OSError:
                return False
            return len([node for node in nodes if node.get("availability") == "UP"]) == len(desktops)

        wait_until(nodes_up, "both relay nodes to register with the hub")

    def start(self, command, log: Path) -> None:
        self.processes.append(subprocess.Popen(command, stdout=log.open("w"), stderr=subprocess.STDOUT))

    def queued(self) -> int:
        return len(get_json(self.url + "/se/grid/newsessionqueue/queue")["value"])

    def stop(self) -> None:
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture(scope="module")
def grid():
    lib = os.environ.get("CORVANE_GRID_LIB")
    if not lib or not os.environ.get("CORVANE_SERVER"):
        pytest.skip("needs CORVANE_GRID_LIB and CORVANE_SERVER (ctest passes them)")
    assert Path(lib).is_dir(), f"{lib} is missing: scripts/install-deps.sh fetches Selenium Grid"
    desktops = []
    work = Path(tempfile.mkdtemp())
    try:
        desktops = [Desktop(), Desktop()]
        started = Grid(lib, work, desktops)
        try:
            yield started, desktops
        finally:
            started.stop()
    finally:
        for desktop in desktops:
            desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


def test_two_sessions_on_their_own_desktops_and_a_third_waits_in_the_queue(grid):
    hub, desktops = grid
    first = webdriver.Remote(command_executor=hub.url, options=options_for())
    second = webdriver.Remote(command_executor=hub.url, options=options_for())
    third = None
    try:
        assert first.title == MAIN_TITLE and second.title == MAIN_TITLE
        # A click in each session reaches the application of one desktop each.
        first.find_element(By.CSS_SELECTOR, "push_button[name='Press Me']").click()
        second.find_element(By.CSS_SELECTOR, "push_button[name='Press Me']").click()
        for desktop in desktops:
            desktop.app.expect("pressed 1")

        made = {}

        def ask_for_third():
            made["driver"] = webdriver.Remote(command_executor=hub.url, options=options_for())

        asking = threading.Thread(target=ask_for_third)
        asking.start()
        wait_until(lambda: hub.queued() == 1, "the third request to wait in the Grid's queue")
        assert "driver" not in made
        first.quit()
        first = None
        asking.join(GRID_TIMEOUT)
        third = made["driver"]
        assert third.title == MAIN_TITLE
        assert hub.queued() == 0
    finally:
        for driver in (first, second, third):
            if driver is not None:
                driver.quit()
