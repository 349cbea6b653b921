"""CorvaneLibrary under Robot Framework: the suites in tests/robot run against the real server and the
Swing test application, two of them in parallel under pabot (each on its own server and display),
and one fails on purpose so that its log can be read for the failure's message and screenshot."""

from __future__ import annotations

import base64
import os
import re
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest
from robot.api import ExecutionResult
from robot.libdoc import LibraryDocumentation
from robot.result import Keyword, Message

SUITES = Path(__file__).resolve().parent / "robot"

KEYWORDS = {
    "Start Corvane Server", "Connect To Corvane", "Start Java Application", "Select Window",
    "Wait For Element", "Wait Until Element Is Gone", "Click Element", "Click At", "Set Text", "Type Text",
    "Press Keys", "Select Item", "Clear Selection", "Get Text", "Get Element Info", "Get Elements",
    "Get Selected Items", "Get Table", "Get Value", "Element Should Exist", "Element Should Not Exist",
    "Element Text Should Be", "Element Should Be Enabled", "Wait For Window", "Close Window",
    "Wait Until Window Is Gone",
    "Take Screenshot", "Explain Selector", "Suggest Selectors",
}


def run(tool: str, arguments: List[str], output: Path, environment: Dict[str, str]) -> "subprocess.CompletedProcess[str]":
    # The runners as the venv has them, each suite's processes in this test's environment.
    command = [sys.executable, "-m", tool, "--outputdir", str(output), "--consolecolors", "off"] + arguments
    return subprocess.run(command, env={**os.environ, **environment}, capture_output=True, text=True, timeout=900,
                          cwd=output)


def messages(item: object) -> List[Message]:
    found: List[Message] = []
    for child in getattr(item, "body", ()):
        if isinstance(child, Message):
            found.append(child)
        else:
            found.extend(messages(child))
    for part in ("setup", "teardown"):
        if getattr(item, part, None):
            found.extend(messages(getattr(item, part)))
    return found


def keywords(item: object) -> List[Keyword]:
    found: List[Keyword] = []
    for child in getattr(item, "body", ()):
        if isinstance(child, Keyword):
            found.append(child)
        if not isinstance(child, Message):
            found.extend(keywords(child))
    if getattr(item, "setup", None):
        found.append(item.setup)  # type: ignore[attr-defined]
        found.extend(keywords(item.setup))  # type: ignore[attr-defined]
    return found


def test_the_library_documents_every_keyword_with_typed_arguments() -> None:
    documentation = LibraryDocumentation("CorvaneLibrary")
    names = {kw.name for kw in documentation.keywords}
    assert KEYWORDS <= names, f"missing: {KEYWORDS - names}"
    assert documentation.scope == "SUITE"
    by_name = {kw.name: kw for kw in documentation.keywords}
    assert all(kw.doc for kw in documentation.keywords)
    commit = next(a for a in by_name["Set Text"].args if a.name == "commit")
    assert str(commit.type) == "Commit" and commit.default_repr == "none"
    timeout = next(a for a in by_name["Wait For Element"].args if a.name == "timeout")
    assert "timedelta" in str(timeout.type)
    assert "contains" in {a.name for a in by_name["Select Window"].args}


def test_two_suites_run_in_parallel_each_on_its_own_server_and_display(tmp_path: Path) -> None:
    # --no-pabotlib: its shared-state server would take a fixed port on the machine.
    done = run("pabot.pabot", ["--no-pabotlib", "--command", sys.executable, "-m", "robot", "--end-command",
                               "--processes", "2", "--output", "output.xml", str(SUITES / "controls.robot"),
                               str(SUITES / "windows.robot")], tmp_path, {"CORVANE_PRIVATE_SESSION": "yes"})
    result = ExecutionResult(str(tmp_path / "output.xml"))
    statistics = result.statistics.total
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]
    assert statistics.failed == 0 and statistics.passed >= 12, done.stdout[-4000:]

    servers, displays, spans = {}, {}, {}
    for suite in result.suite.suites:
        texts = [m.message for m in messages(suite)]
        servers[suite.name] = next(re.search(r"listens on (\S+)", t).group(1)  # type: ignore[union-attr]
                                   for t in texts if "listens on" in t)
        displays[suite.name] = next(t.split()[-1] for t in texts if t.startswith("on display "))
        spans[suite.name] = (suite.start_time, suite.end_time)
    assert set(servers) == {"Controls", "Windows"}
    assert len(set(servers.values())) == 2 and len(set(displays.values())) == 2, (servers, displays)
    (first_start, first_end), (second_start, second_end) = spans.values()
    assert first_start < second_end and second_start < first_end, f"the suites did not overlap: {spans}"


def test_a_failing_keyword_fails_with_the_server_text_and_hint_and_logs_a_screenshot(tmp_path: Path) -> None:
    done = run("robot", [str(SUITES / "failing.robot")], tmp_path, {"CORVANE_PRIVATE_SESSION": "no"})
    assert done.returncode == 1, done.stdout[-4000:] + done.stderr[-2000:]
    result = ExecutionResult(str(tmp_path / "output.xml"))
    (test,) = result.suite.all_tests
    assert test.status == "FAIL"
    first, second = test.message.split("\n", 1)
    assert first == "No element matched selector push_button[name='Pres Me'] within timeout of 1000ms"
    assert second.startswith("nothing is push_button[name='Pres Me']; nearest: push_button \"Press Me\""), second

    (click,) = [k for k in keywords(test) if k.name == "Click Element"]
    assert click.status == "FAIL"
    logged = [m for m in click.body if isinstance(m, Message)]
    failure = [m for m in logged if m.level == "FAIL"]
    assert failure and failure[-1].message == test.message
    pictures = [m for m in logged if m.html and "data:image/png;base64," in m.message]
    assert len(pictures) == 1, [m.message[:80] for m in logged]
    encoded = re.search(r"data:image/png;base64,([A-Za-z0-9+/=]+)", pictures[0].message).group(1)  # type: ignore[union-attr]
    png = base64.b64decode(encoded)
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 1000
    assert (tmp_path / "log.html").stat().st_size > 0


@pytest.mark.parametrize("steps, expected", [
    # An application that ends at once fails at once, with what it wrote.
    (["Start Corvane Server", "Start Java Application    java -version    timeout=10 minutes"],
     "before its window appeared; its errors: "),
    (["Get Text    push_button"], "not connected to corvane-server: use Start Corvane Server or Connect To Corvane"),
    (["Start Corvane Server", "Start Corvane Server"], "this suite's corvane-server already runs at 127.0.0.1:"),
    (["Connect To Corvane    127.0.0.1:1    timeout=0.5s"], "corvane-server does not answer at 127.0.0.1:1"),
    (["Start Corvane Server", "Select Window    Main    contains=Main"],
     "name the window by one of: its title, contains=PART, pattern=REGEX"),
    (["Start Corvane Server", "Suggest Selectors    x=10"], "give both x and y"),
])
def test_misuse_fails_with_a_clear_message(tmp_path: Path, steps: List[str], expected: str) -> None:
    suite = tmp_path / "misuse.robot"
    suite.write_text("*** Settings ***\nLibrary    CorvaneLibrary\n\n*** Test Cases ***\nMisuse\n"
                     + "".join(f"    {step}\n" for step in steps))
    done = run("robot", [str(suite)], tmp_path, {})
    assert done.returncode == 1, done.stdout
    (test,) = ExecutionResult(str(tmp_path / "output.xml")).suite.all_tests
    # The message is the library's own, without an exception's class name before it.
    assert expected in test.message and not test.message.startswith("CorvaneFailure"), test.message
