"""The pytest fixtures, run in a pytest of their own: they start the server and the application,
select its window, and stop both afterwards."""

from __future__ import annotations

import json
import os
import shlex
import sys

import pytest

from conftest import MAIN_TITLE

INNER_TEST = """
import json, os
import corvane

def test_the_app_is_selected(corvane_app, corvane_app_process, corvane_server):
    assert isinstance(corvane_app, corvane.Client)
    assert corvane_app.selected_hwnd() == corvane_app_process.window.hwnd
    assert corvane_app.locator("push_button[name='Press Me']").info().role == "push_button"
    with open(os.environ["PIDS_FILE"], "w") as f:
        json.dump({"server": corvane_server.process.pid, "app": corvane_app_process.process.pid,
                   "title": corvane_app_process.window.title}, f)
"""


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def test_fixtures_start_select_and_stop(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    pids_file = pytester.path / "pids.json"
    monkeypatch.setenv("PIDS_FILE", str(pids_file))
    pytester.makepyfile(test_inner=INNER_TEST)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", timeout=600)
    result.assert_outcomes(passed=1)
    pids = json.loads(pids_file.read_text())
    # Without a title to look for, the fixture takes the application's first new window.
    assert pids["title"] == MAIN_TITLE
    assert not alive(pids["server"]) and not alive(pids["app"])


def test_an_application_that_ends_at_once_is_reported(pytester: pytest.Pytester, tmp_path) -> None:  # type: ignore[no-untyped-def]
    pytester.makepyfile(test_inner="def test_app(corvane_app):\n    pass\n")
    missing = tmp_path / "missing.jar"
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--corvane-app",
                                           shlex.join(["java", "-jar", str(missing)]), timeout=600)
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*CorvaneError: java exited with status 1 before its window appeared*"])


def test_missing_settings_are_usage_errors(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("CORVANE_APP", raising=False)
    pytester.makepyfile(test_inner="def test_app(corvane_app):\n    pass\n")
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", timeout=600)
    assert result.ret != 0
    result.stdout.fnmatch_lines(["*corvane_app needs the application's command*"])


def test_the_launch_fixture_stops_what_it_started(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    pids_file = pytester.path / "pids.json"
    monkeypatch.setenv("PIDS_FILE", str(pids_file))
    pytester.makepyfile(test_inner="""
import json, os

def test_launch(corvane_launch, corvane_client):
    app = corvane_launch(os.environ["CORVANE_APP"], title="%s")
    corvane_client.select_window(app.window)
    assert corvane_client.locator("label[name^='Pressed ']").info().name == "Pressed 0 times"
    with open(os.environ["PIDS_FILE"], "w") as f:
        json.dump([app.process.pid], f)
""" % MAIN_TITLE)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", timeout=600)
    result.assert_outcomes(passed=1)
    assert not alive(json.loads(pids_file.read_text())[0])




PORT_TEST = """
import os

def test_port(corvane_server, corvane_client):
    assert corvane_server.address == "127.0.0.1:" + os.environ["EXPECTED_PORT"]
    assert corvane_client.windows() is not None
"""


def free_port() -> int:
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


@pytest.mark.parametrize("option, ini, variable, expected", [
    ("option", None, None, "option"),
    (None, "ini", None, "ini"),
    (None, None, "variable", "variable"),
    ("option", "ini", "variable", "option"),  # the command line first,
    (None, "ini", "variable", "ini"),         # then the ini key, then the environment
])
def test_the_servers_port_is_taken_from_the_option_the_ini_key_or_the_environment(
        pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch, option, ini, variable, expected) -> None:  # type: ignore[no-untyped-def]
    ports = {"option": free_port(), "ini": free_port(), "variable": free_port()}
    monkeypatch.setenv("EXPECTED_PORT", str(ports[expected]))
    if variable:
        monkeypatch.setenv("CORVANE_PORT", str(ports[variable]))
    else:
        monkeypatch.delenv("CORVANE_PORT", raising=False)
    if ini:
        pytester.makeini(f"[pytest]\ncorvane_port = {ports[ini]}\n")
    pytester.makepyfile(test_inner=PORT_TEST)
    arguments = ["-p", "no:cacheprovider"] + (["--corvane-port", str(ports[option])] if option else [])
    result = pytester.runpytest_subprocess(*arguments, timeout=600)
    result.assert_outcomes(passed=1)


def test_a_port_that_is_no_port_is_a_usage_error(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_inner="def test_port(corvane_server):\n    pass\n")
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--corvane-port", "http", timeout=600)
    assert result.ret != 0
    result.stdout.fnmatch_lines(["*corvane_port must be a port number from 0 to 65535*: http*"])


def test_an_application_that_ends_before_its_window_fails_with_what_it_wrote(pytester: pytest.Pytester) -> None:
    # It ends well before the (long) time-out, having written to both of its streams.
    script = pytester.makepyfile(early_exit="""
import sys, time
print("starting the order form")
sys.stdout.flush()
time.sleep(1)
sys.stderr.write("Exception in thread main: no display\\n")
sys.exit(3)
""")
    pytester.makepyfile(test_inner="def test_app(corvane_app):\n    pass\n")
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--corvane-timeout", "3600", "--corvane-app",
                                           shlex.join([sys.executable, str(script)]), timeout=600)
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines([
        "*CorvaneError: *python* exited with status 3 before its window appeared; its output: starting the order "
        "form; its errors: Exception in thread main: no display*"])
