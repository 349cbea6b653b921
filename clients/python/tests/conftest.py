"""The package's suite runs against the real corvane-server and the Swing test application of the
repository (tests/swing_app), on the display in DISPLAY. scripts/test.sh runs it with CORVANE_SERVER
and CORVANE_APP pointing into a build tree; without them the fixtures say what is missing."""

from __future__ import annotations

import os
import shlex
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest

pytest_plugins = ["pytester"]

REPOSITORY = Path(__file__).resolve().parents[3]
MAIN_TITLE = "Corvane Swing Test"


def wait_until(condition: Callable[[], object], timeout: float = 120.0) -> None:
    """Waits for a condition that no event announces (a line the application printed, a window
    that went), polling it; the bound is generous so that a loaded machine passes as a fast one."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.05)


def pytest_configure(config: pytest.Config) -> None:
    # A build tree given as CORVANE_BUILD_DIR stands for the server and the test application in it.
    build = os.environ.get("CORVANE_BUILD_DIR")
    if build:
        os.environ.setdefault("CORVANE_SERVER", str(Path(build, "server", "corvane-server")))
        jar = Path(build, "tests", "swing_app", "corvane-swing-test-app.jar")
        os.environ.setdefault("CORVANE_APP", shlex.join(["java", "-jar", str(jar)]))


@pytest.fixture
def fresh_server() -> Iterator[object]:
    """A server of its own, with no window selected."""
    from corvane.testing import start_server

    with start_server() as server:
        yield server
