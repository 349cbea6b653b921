"""corvane-server's start-up with --webdriver: the line that names the endpoint, the warning of an address
that is not a loopback one, and the refusal of a bad address."""

from __future__ import annotations

import os
import re
import subprocess

import pytest


def server_program() -> str:
    program = os.environ.get("CORVANE_SERVER")
    if not program:
        pytest.skip("needs CORVANE_SERVER (ctest passes it)")
    return program


def test_any_address_is_warned_of_and_named():
    process = subprocess.Popen([server_program(), "--webdriver", "0.0.0.0:0", "127.0.0.1", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().startswith("JAB gRPC Server listening on 127.0.0.1:")
        line = process.stdout.readline()
        found = re.match(r"WebDriver endpoint listening on 0\.0\.0\.0:(\d+)$", line.strip())
        assert found and int(found.group(1)) > 0, line
        warning = process.stderr.readline()
        assert warning.startswith("Warning: the address is not a loopback address") and "0.0.0.0:" in warning
    finally:
        process.terminate()
        process.wait(30)


@pytest.mark.parametrize("address", ["localhost:4444", "127.0.0.1:99999", "4444x"])
def test_a_bad_address_ends_the_start_with_status_one(address):
    run = subprocess.run([server_program(), "--webdriver", address, "127.0.0.1", "0"], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 1
    assert "Error: invalid socket address syntax" in run.stderr
    assert "listening" not in run.stdout  # refused before anything listens


def test_a_stop_ends_a_waiting_command_at_once_and_the_server_exits_zero(tmp_path):
    # A session that waits for a window that never comes: without a stop it would wait five minutes.
    import json
    import signal
    import threading
    import time
    import urllib.request

    env = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path))
    tmp_path.chmod(0o700)
    process = subprocess.Popen([server_program(), "--webdriver", "0", "127.0.0.1", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert process.stdout.readline().startswith("JAB gRPC Server listening on")
        found = re.match(r"WebDriver endpoint listening on 127\.0\.0\.1:(\d+)$", process.stdout.readline().strip())
        assert found
        body = json.dumps({"capabilities": {"alwaysMatch": {
            "corvane:options": {"title": "No such window anywhere", "windowTimeout": 300000}}}}).encode()
        answer: dict = {}

        def create_session() -> None:
            request = urllib.request.Request(f"http://127.0.0.1:{found.group(1)}/session", data=body, method="POST",
                                             headers={"Content-Type": "application/json"})
            try:
                urllib.request.urlopen(request, timeout=600)
            except urllib.error.HTTPError as error:
                answer.update(json.loads(error.read())["value"])

        waiter = threading.Thread(target=create_session)
        waiter.start()
        time.sleep(0.5)  # the request on its way; a stop before it arrives ends the same
        started = time.monotonic()
        process.send_signal(signal.SIGTERM)
        assert process.wait(120) == 0
        waiter.join(120)
        assert not waiter.is_alive()
        assert time.monotonic() - started < 120
        assert answer.get("error") == "session not created", answer
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(30)
