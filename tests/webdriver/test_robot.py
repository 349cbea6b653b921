"""Robot Framework's SeleniumLibrary (tests/webdriver/robot, pinned in its requirements.txt and installed
into build/robot-venv by scripts/install-deps.sh) drives the Swing test application through
Create Webdriver with the endpoint's URL."""

from __future__ import annotations

import os
import subprocess
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


def test_selenium_library_keywords(server):
    robot = os.environ.get("CORVANE_ROBOT")
    if not robot:
        pytest.skip("needs CORVANE_ROBOT (ctest passes it)")
    assert Path(robot).exists(), f"{robot} is missing: scripts/install-deps.sh installs Robot Framework"
    with tempfile.TemporaryDirectory() as output:
        run = subprocess.run([robot, "--outputdir", output, "--variable", f"URL:{server.url}",
                              str(HERE / "robot" / "swing_app.robot")], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "2 tests, 2 passed, 0 failed" in run.stdout
