"""The pytest fixtures, run in a pytest of their own: they start the server and the application,
select its window, and stop both afterwards."""

from __future__ import annotations

import json
import os
import shlex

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


