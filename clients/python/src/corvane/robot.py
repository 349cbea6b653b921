"""CorvaneLibrary: Robot Framework keywords for Java desktop applications, through corvane-server.

Import it as ``Library    corvane.robot.CorvaneLibrary`` or, shorter, ``Library    CorvaneLibrary``.
It needs Robot Framework (``pip install corvane[robot]``).

One library instance lives for one suite: the server and the applications it started end with the
suite. A keyword that fails raises with the server's message and, for a selector that matched
nothing, the server's explanation of why under it; the library then logs a screenshot of the
selected window (``screenshot_on_failure``).
"""

from __future__ import annotations

import base64
import dataclasses
import html
import os
import time
from datetime import timedelta
from enum import Enum
from pathlib import Path
from typing import Any, Callable, Dict, List, NoReturn, Optional, TypeVar

from robot.api import logger
from robot.api.deco import keyword, library
from robot.libraries.BuiltIn import BuiltIn, RobotNotRunningError

from corvane._client import Client, ElementInfo, Window
from corvane._errors import CorvaneError, NoWindowSelectedError
from corvane.testing import (AppProcess, ServerProcess, find_agent_jar, find_server_executable, launch_app,
                             start_server)

__all__ = ["CorvaneLibrary", "CorvaneFailure"]
__version__ = "0.1.0"

_Result = TypeVar("_Result")


class CorvaneFailure(AssertionError):
    """A keyword's failure; its text is the server's message, with the server's hint under it."""

    ROBOT_SUPPRESS_NAME = True


class Commit(Enum):
    """How Set Text commits the new text."""

    none = "none"
    enter = "enter"
    tab = "tab"


class SelectMode(Enum):
    """How Select Item changes its container's selection."""

    replace = "replace"
    add = "add"
    remove = "remove"


class MouseButton(Enum):
    """The button of Click Element and Click At."""

    left = "left"
    right = "right"
    middle = "middle"


class ValuePart(Enum):
    """Which value Get Value answers."""

    current = "current"
    minimum = "minimum"
    maximum = "maximum"


def _seconds(timeout: Optional[timedelta]) -> Optional[float]:
    return None if timeout is None else timeout.total_seconds()


def _info(element: ElementInfo) -> Dict[str, Any]:
    info = dataclasses.asdict(element)
    info["states"] = list(element.states)
    info["states_en_us"] = list(element.states_en_us)
    return info


def _one_title_test(title: Optional[str], contains: Optional[str], pattern: Optional[str]) -> None:
    if sum(test is not None for test in (title, contains, pattern)) != 1:
        raise CorvaneFailure("name the window by one of: its title, contains=PART, pattern=REGEX")


def _failure_text(error: CorvaneError) -> str:
    return f"{error.message}\n{error.hint}" if error.hint else error.message


@library(scope="SUITE", version=__version__, auto_keywords=False)
class CorvaneLibrary:
    """Drives Java desktop applications through `corvane-server`: windows, elements found with
    selectors, their text, values, tables and actions, keys, clicks and screenshots.

    A suite starts a server (`Start Corvane Server`) or connects to a running one (`Connect To
    Corvane`), starts its application with the bridge agent (`Start Java Application`), and works in
    the window it selects (`Select Window`). Elements are named by selectors, for example
    ``push_button[name='OK']`` or ``list[name='Fruits'] > label[name='Banana']`` (see the selector
    section of corvane-server's README).

    Every keyword that needs an element waits for it up to its ``timeout`` (the library's
    ``timeout`` when not given: Robot Framework time strings such as ``10s`` or ``1 minute``). The
    assertions (`Element Should Exist`, `Element Text Should Be`, ...) retry until their time-out.

    A failure carries the server's message; for a selector that matched nothing, the server's
    explanation of why follows on the next line (what `Explain Selector` says). With
    ``screenshot_on_failure`` (the default), a screenshot of the selected window is embedded in the
    log beside the failure.

    Example:

    | *** Settings ***
    | Library    CorvaneLibrary
    | Suite Setup    Start Corvane Server
    |
    | *** Test Cases ***
    | Pressing counts
    |     Start Java Application    java -jar app.jar    title=My App
    |     Click Element    push_button[name='Press Me']
    |     Element Should Exist    label[name='Pressed 1 times']
    """

    ROBOT_LISTENER_API_VERSION = 3

    def __init__(self, timeout: timedelta = timedelta(seconds=10), screenshot_on_failure: bool = True,
                 server: Optional[str] = None, agent: Optional[str] = None) -> None:
        """``timeout`` is the default time-out of the keywords that wait. ``server`` is the
        corvane-server program `Start Corvane Server` runs (default: ``$CORVANE_SERVER``, else
        ``corvane-server`` on ``PATH``); ``agent`` the bridge agent jar `Start Java Application`
        gives the JVM (default: ``$CORVANE_AGENT_JAR``, else the one beside corvane-server)."""
        self.timeout = timeout
        self.screenshot_on_failure = screenshot_on_failure
        self._server_program = server
        self._agent = agent
        self._server: Optional[ServerProcess] = None
        self._client: Optional[Client] = None
        self._apps: List[AppProcess] = []
        self._shots = 0
        self.ROBOT_LIBRARY_LISTENER = self

    # Life cycle ------------------------------------------------------------------------------

    def close(self) -> None:
        """Ends what the library started (Robot Framework calls it when the suite ends)."""
        for app in reversed(self._apps):
            app.stop()
        self._apps.clear()
        if self._client is not None:
            self._client.close()
            self._client = None
        if self._server is not None:
            self._server.stop()
            self._server = None

    @property
    def client(self) -> Client:
        if self._client is None:
            raise CorvaneFailure("not connected to corvane-server: use Start Corvane Server or Connect To Corvane")
        return self._client

    def _timeout(self, timeout: Optional[timedelta]) -> float:
        return (timeout if timeout is not None else self.timeout).total_seconds()

    def _run(self, action: Callable[[], _Result]) -> _Result:
        """Runs a call to the server; a failure becomes the keyword's failure, with a screenshot."""
        try:
            return action()
        except CorvaneError as error:
            self._fail_with_screenshot(_failure_text(error))
        except (ValueError, TypeError) as error:
            raise CorvaneFailure(str(error)) from None

    def _fail_with_screenshot(self, text: str) -> NoReturn:
        if self.screenshot_on_failure and self._client is not None:
            self._log_screenshot_of_window("Screenshot at the failure")
        raise CorvaneFailure(text)

    def _log_screenshot_of_window(self, title: str) -> None:
        try:
            shot = self.client.screenshot()
        except NoWindowSelectedError:
            return
        except CorvaneError as error:
            logger.info(f"No screenshot: {error.message}")
            return
        self._embed(shot.png, title, None)

    def _embed(self, png: bytes, title: str, path: Optional[Path]) -> None:
        data = base64.b64encode(png).decode("ascii")
        link = f'<br><a href="{html.escape(path.as_uri())}">{html.escape(path.name)}</a>' if path else ""
        logger.info(f'{html.escape(title)}:<br><img src="data:image/png;base64,{data}" '
                    f'style="max-width: 800px; border: 1px solid #ccc">{link}', html=True)

    def _output_dir(self) -> Path:
        try:
            return Path(BuiltIn().get_variable_value("${OUTPUT DIR}") or os.getcwd())
        except RobotNotRunningError:
            return Path(os.getcwd())

    # Server and applications -----------------------------------------------------------------

    @keyword
    def start_corvane_server(self, port: int = 0, host: str = "127.0.0.1",
                             timeout: timedelta = timedelta(seconds=60)) -> str:
        """Starts corvane-server on ``host`` and ``port`` (0: a free port), connects to it and
        returns its address. The server ends with the suite.

        The program is the library's ``server`` argument, else ``$CORVANE_SERVER``, else
        ``corvane-server`` on ``PATH``."""
        if self._server is not None:
            raise CorvaneFailure(f"this suite's corvane-server already runs at {self._server.address}")
        try:
            program = find_server_executable(self._server_program)
        except FileNotFoundError as error:
            raise CorvaneFailure(str(error)) from None
        self._server = self._run(lambda: start_server(program, host=host, port=port,
                                                      timeout=timeout.total_seconds()))
        logger.info(f"corvane-server {program} listens on {self._server.address}")
        self.connect_to_corvane(self._server.address)
        return self._server.address

    @keyword
    def connect_to_corvane(self, address: str = "127.0.0.1:50051",
                           timeout: timedelta = timedelta(seconds=10)) -> None:
        """Connects to a running corvane-server at ``HOST:PORT``; fails when it does not answer
        within ``timeout``."""
        if self._client is not None:
            self._client.close()
            self._client = None
        self._client = self._run(lambda: Client(address, connect_timeout=timeout.total_seconds()))

    @keyword
    def start_java_application(self, command: str, title: Optional[str] = None, *,
                               contains: Optional[str] = None, pattern: Optional[str] = None,
                               select: bool = True, agent: Optional[str] = None,
                               timeout: timedelta = timedelta(seconds=90)) -> str:
        """Starts a Java application with the bridge agent, waits for its new window and, with
        ``select`` (the default), selects it; returns the window's title.

        ``command`` is split as a POSIX shell would (``java -jar app.jar``). The window waited for
        is a new one whose title equals ``title``, contains ``contains`` or in which the regular
        expression ``pattern`` finds a match; with none of them, its first new window. The
        application ends with the suite. An application that ends before its window shows fails
        the keyword with what it wrote."""
        agent_jar = agent or self._agent
        try:
            if not agent_jar and os.name != "nt":
                server = self._server.executable if self._server else None
                if server is None:
                    try:
                        server = find_server_executable(self._server_program)
                    except FileNotFoundError:
                        server = None
                agent_jar = find_agent_jar(server)
        except FileNotFoundError as error:
            raise CorvaneFailure(str(error)) from None
        app = self._run(lambda: launch_app(self.client, command, agent_jar=agent_jar, title=title,
                                           title_contains=contains, title_matches=pattern,
                                           timeout=timeout.total_seconds()))
        self._apps.append(app)
        assert app.window is not None
        if select:
            self._run(lambda: self.client.select_window(app.window))
        return app.window.title

    # Windows ---------------------------------------------------------------------------------

    @keyword
    def select_window(self, title: Optional[str] = None, *, contains: Optional[str] = None,
                      pattern: Optional[str] = None, ignore_case: bool = False,
                      timeout: Optional[timedelta] = None) -> str:
        """Selects the Java window whose title equals ``title``, contains ``contains``, or in which
        the regular expression ``pattern`` finds a match (give one), waiting for it up to
        ``timeout``; returns its title. ``ignore_case`` compares without regard to case. Every
        keyword that names an element works in the selected window."""
        window = self._wait_for_window(title, contains, pattern, ignore_case, timeout)
        self._run(lambda: self.client.select_window(window))
        return window.title

    def _wait_for_window(self, title: Optional[str], contains: Optional[str], pattern: Optional[str],
                         ignore_case: bool, timeout: Optional[timedelta]) -> Window:
        _one_title_test(title, contains, pattern)
        return self._run(lambda: self.client.wait_for_window(title=title, title_contains=contains,
                                                              title_matches=pattern, ignore_case=ignore_case,
                                                              timeout=self._timeout(timeout)))

    @keyword
    def wait_for_window(self, title: Optional[str] = None, *, contains: Optional[str] = None,
                        pattern: Optional[str] = None, ignore_case: bool = False,
                        timeout: Optional[timedelta] = None) -> str:
        """Waits until a Java window's title equals ``title``, contains ``contains`` or matches
        ``pattern`` (as `Select Window`) and returns its title; it is not selected."""
        return self._wait_for_window(title, contains, pattern, ignore_case, timeout).title

    @keyword
    def close_window(self, title: Optional[str] = None, *, contains: Optional[str] = None,
                     pattern: Optional[str] = None, ignore_case: bool = False,
                     timeout: Optional[timedelta] = None) -> None:
        """Asks the window (named as for `Select Window`) to close as its title bar's close button
        would, and waits up to ``timeout`` until it is gone. The application decides; a window
        that stays fails the keyword."""
        window = self._wait_for_window(title, contains, pattern, ignore_case, timeout)
        self._run(lambda: self.client.close_window(window))
        self._run(lambda: self.client.wait_for_window_gone(title=window.title, timeout=self._timeout(timeout)))

    @keyword
    def wait_until_window_is_gone(self, title: Optional[str] = None, *, contains: Optional[str] = None,
                                  pattern: Optional[str] = None, ignore_case: bool = False,
                                  timeout: Optional[timedelta] = None) -> None:
        """Waits up to ``timeout`` until no Java window's title equals ``title``, contains
        ``contains`` or matches ``pattern`` (as `Select Window`), for example after the
        application closed one; a window that stays fails the keyword with its title."""
        _one_title_test(title, contains, pattern)
        self._run(lambda: self.client.wait_for_window_gone(title=title, title_contains=contains,
                                                           title_matches=pattern, ignore_case=ignore_case,
                                                           timeout=self._timeout(timeout)))

    # Waiting and assertions -------------------------------------------------------------------

    @keyword
    def wait_for_element(self, selector: str, timeout: Optional[timedelta] = None,
                         actionable: bool = False) -> Dict[str, Any]:
        """Waits until ``selector`` matches an element (with ``actionable``, one showing on the
        screen) and returns its properties, as `Get Element Info`."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(lambda: locator.wait(actionable=actionable))
        return _info(self._run(locator.info))

    @keyword
    def wait_until_element_is_gone(self, selector: str, timeout: Optional[timedelta] = None,
                                   actionable: bool = False) -> None:
        """Waits until nothing matches ``selector`` (with ``actionable``, nothing showing on the
        screen), or the selected window has closed."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(lambda: locator.wait_gone(actionable=actionable))

    @keyword
    def element_should_exist(self, selector: str, timeout: Optional[timedelta] = None,
                             message: Optional[str] = None) -> None:
        """Passes once ``selector`` matches an element; fails when nothing has matched within
        ``timeout``, with ``message`` when given, else the server's message and why."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        try:
            locator.wait()
        except CorvaneError as error:
            self._fail_with_screenshot(message or _failure_text(error))

    @keyword
    def element_should_not_exist(self, selector: str, timeout: Optional[timedelta] = None,
                                 message: Optional[str] = None) -> None:
        """Passes once nothing matches ``selector``; fails when something still matches after
        ``timeout``."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        try:
            locator.wait_gone()
        except CorvaneError as error:
            self._fail_with_screenshot(message or _failure_text(error))

    def _retry(self, timeout: Optional[timedelta], check: Callable[[], Optional[str]]) -> None:
        """Calls ``check`` until it answers None (passed) or the time-out passes; then fails with
        its last answer. The server's failures (nothing matched) are retried too."""
        deadline = time.monotonic() + self._timeout(timeout)
        while True:
            try:
                problem = check()
            except CorvaneError as error:
                problem = _failure_text(error)
            if problem is None:
                return
            if time.monotonic() >= deadline:
                self._fail_with_screenshot(problem)
            time.sleep(0.1)

    @keyword
    def element_text_should_be(self, selector: str, expected: str, timeout: Optional[timedelta] = None,
                               message: Optional[str] = None) -> None:
        """Passes once the text of ``selector``'s element is ``expected``; fails when it is still
        something else after ``timeout``."""
        locator = self.client.locator(selector, timeout=0.5)

        def check() -> Optional[str]:
            text = locator.text()
            if text == expected:
                return None
            return message or f"text of {selector} is {text!r}, expected {expected!r}"

        self._retry(timeout, check)

    @keyword
    def element_should_be_enabled(self, selector: str, timeout: Optional[timedelta] = None,
                                  message: Optional[str] = None) -> None:
        """Passes once ``selector``'s element is enabled; fails when it is still disabled (or
        missing) after ``timeout``."""
        locator = self.client.locator(selector, timeout=0.5)

        def check() -> Optional[str]:
            if "enabled" in locator.info().states:
                return None
            return message or f"element {selector} is disabled"

        self._retry(timeout, check)

    # Acting ----------------------------------------------------------------------------------

    @keyword
    def click_element(self, selector: str, button: MouseButton = MouseButton.left, count: int = 1,
                      modifiers: Optional[str] = None, mouse: bool = False,
                      timeout: Optional[timedelta] = None) -> None:
        """Clicks the element. A plain click performs its ``click`` action, which works wherever it
        is; another ``button``, a ``count`` above 1 (a double click), ``modifiers`` (``Shift+Ctrl``)
        or ``mouse`` clicks its centre with the mouse."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(lambda: locator.click(button=button.value, count=count, modifiers=modifiers or (),
                                        mouse=mouse))

    @keyword
    def click_at(self, x: int, y: int, button: MouseButton = MouseButton.left, count: int = 1,
                 modifiers: Optional[str] = None) -> None:
        """Clicks with the mouse at the screen point ``x``, ``y`` inside the selected window, where
        a real click there would land (canvases, maps, editors)."""
        self._run(lambda: self.client.click(x, y, button=button.value, count=count, modifiers=modifiers or ()))

    @keyword
    def set_text(self, selector: str, text: str, commit: Commit = Commit.none,
                 timeout: Optional[timedelta] = None) -> None:
        """Replaces the whole text of an editable element, then commits it as ``commit`` says:
        ``none``, ``enter`` (presses Enter in it) or ``tab`` (moves the focus on)."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(lambda: locator.set_text(text, commit=commit.value))

    @keyword
    def type_text(self, selector: str, text: str, timeout: Optional[timedelta] = None) -> None:
        """Focuses the element and types ``text`` character by character, as a user would, after
        what it holds."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(lambda: locator.press(text=text))

    @keyword
    def press_keys(self, selector: Optional[str], *keys: str) -> None:
        """Sends key chords to the element (focused first) or, with ``NONE`` as ``selector``, to
        the keyboard focus of the selected window: ``Press Keys    NONE    Ctrl+A    Delete``
        (``NONE``, in any case, or an empty selector: no element).
        A chord is a key name with modifiers joined by ``+`` (``Escape``, ``Ctrl+S``,
        ``Shift+Tab``); a single character types it."""
        if not keys:
            raise CorvaneFailure("Press Keys needs at least one key")
        if selector is None or selector.strip() == "" or selector.strip().upper() == "NONE":
            self._run(lambda: self.client.press(*keys))
        else:
            locator = self.client.locator(selector, timeout=self._timeout(None))
            self._run(lambda: locator.press(*keys))

    @keyword
    def select_item(self, selector: str, mode: SelectMode = SelectMode.replace,
                    timeout: Optional[timedelta] = None) -> None:
        """Selects the element (a list's item, a table's cell, a tab, a combo box's entry) within
        its container's selection: ``replace`` (the default), ``add`` or ``remove``."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(lambda: locator.select(mode=mode.value))

    @keyword
    def clear_selection(self, selector: str, timeout: Optional[timedelta] = None) -> None:
        """Clears the selection of a container (list, table, tab list, combo box)."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        self._run(locator.clear_selection)

    # Reading ---------------------------------------------------------------------------------

    @keyword
    def get_text(self, selector: str, timeout: Optional[timedelta] = None) -> str:
        """The text of the element ``selector`` matches. An element without accessible text (a
        label, a button) has the empty text: its words are its ``name`` (`Get Element Info`)."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        return self._run(locator.text)

    @keyword
    def get_element_info(self, selector: str, timeout: Optional[timedelta] = None) -> Dict[str, Any]:
        """The properties of the element: a dictionary with ``name``, ``role``, ``states`` (a
        list), ``description``, ``x``, ``y``, ``width``, ``height``, ``children_count``,
        ``index_in_parent`` and more."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        return _info(self._run(locator.info))

    @keyword
    def get_elements(self, selector: str) -> List[Dict[str, Any]]:
        """The properties of every element ``selector`` matches now (as `Get Element Info`), in
        document order; an empty list when nothing matches. It does not wait."""
        locator = self.client.locator(selector)
        return [_info(e) for e in self._run(locator.all)]

    @keyword
    def get_selected_items(self, selector: str, timeout: Optional[timedelta] = None) -> List[str]:
        """The names of the selected children of a container (list, table, tab list, combo box)."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        return [e.name for e in self._run(locator.selection)]

    @keyword
    def get_table(self, selector: str, timeout: Optional[timedelta] = None) -> List[Dict[str, str]]:
        """The rows of a table, each a dictionary from column header to cell text. A column without
        a header is named by its number, counted from 1."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))

        def read() -> List[Dict[str, str]]:
            headers = locator.table(row_count=1).headers
            rows = list(locator.rows())
            width = max([len(headers)] + [len(r.cells) for r in rows])
            names = [headers[i] if i < len(headers) and headers[i] else str(i + 1) for i in range(width)]
            return [dict(zip(names, row.texts)) for row in rows]

        return self._run(read)

    @keyword
    def get_value(self, selector: str, part: ValuePart = ValuePart.current,
                  timeout: Optional[timedelta] = None) -> str:
        """The current (or ``minimum``, ``maximum``) value of a slider, spinner, progress bar or
        scroll bar, as the application reports it (text such as ``40``)."""
        locator = self.client.locator(selector, timeout=self._timeout(timeout))
        value = self._run(locator.value)
        return str(getattr(value, part.value))

    # Pictures and selectors ------------------------------------------------------------------

    @keyword
    def take_screenshot(self, selector: Optional[str] = None, filename: Optional[str] = None,
                        timeout: Optional[timedelta] = None) -> str:
        """Takes a PNG of the element ``selector`` matches, or of the selected window, embeds it in
        the log and writes it to ``filename`` (relative to the output directory; default
        ``corvane-screenshot-N.png``); returns the file's path."""
        if selector is None:
            shot = self._run(self.client.screenshot)
        else:
            locator = self.client.locator(selector, timeout=self._timeout(timeout))
            shot = self._run(locator.screenshot)
        if filename is None:
            self._shots += 1
            filename = f"corvane-screenshot-{self._shots}.png"
        path = self._output_dir() / filename
        path.parent.mkdir(parents=True, exist_ok=True)
        shot.save(path)
        self._embed(shot.png, f"Screenshot of {selector or 'the selected window'}", path)
        return str(path)

    @keyword
    def explain_selector(self, selector: str) -> str:
        """Logs the server's report of what ``selector`` matches now, compound by compound, and
        why nothing when it matches nothing; returns the short summary. It does not wait."""
        explanation = self._run(lambda: self.client.explain(selector))
        logger.info(explanation.text)
        return explanation.summary

    @keyword
    def suggest_selectors(self, selector: Optional[str] = None, x: Optional[int] = None,
                          y: Optional[int] = None, focused: bool = False) -> List[str]:
        """Selectors that each match exactly one element, best first: the first match of
        ``selector``, the element at the screen point ``x``, ``y``, or with ``focused`` the one
        with the keyboard focus (give one)."""
        if (x is None) != (y is None):
            raise CorvaneFailure("give both x and y")
        at = (x, y) if x is not None and y is not None else None
        suggestion = self._run(lambda: self.client.suggest(selector, at=at, focused=focused))
        return list(suggestion.selectors)
