"""pytest fixtures for corvane (loaded automatically once the package is installed).

Configure with command-line options, ``pytest.ini`` / ``pyproject.toml`` keys, or environment
variables (in that order of precedence):

=========================  =====================  ====================================================
option                     ini key                meaning
=========================  =====================  ====================================================
``--corvane-server``       ``corvane_server``     corvane-server program (``$CORVANE_SERVER``, PATH)
``--corvane-agent``        ``corvane_agent``      bridge agent jar (``$CORVANE_AGENT_JAR``; default:
                                                  beside corvane-server)
``--corvane-app``          ``corvane_app``        the application's command (``$CORVANE_APP``),
                                                  for example ``java -jar app.jar``
``--corvane-window``       ``corvane_window``     regular expression searched in its window's title
                                                  (default: its first new window)
``--corvane-app-scope``    ``corvane_app_scope``  ``function`` (default), ``module`` or ``session``
``--corvane-timeout``      ``corvane_timeout``    seconds to wait for the server and the window (90)
``--corvane-port``         ``corvane_port``       port of ``corvane_server`` on 127.0.0.1
                                                  (``$CORVANE_PORT``; default: a free one)
=========================  =====================  ====================================================

Each setting is taken from the first of these that gives it: the command-line option, the ini key,
the environment variable.

Fixtures:

* ``corvane_server`` (session): a corvane-server started on a free loopback port.
* ``corvane_client``: a :class:`corvane.Client` of that server.
* ``corvane_launch``: a function ``launch(command, title=..., ...)`` that starts another application
  as :func:`corvane.testing.launch_app` does and stops it after the test.
* ``corvane_app_process``: the configured application, started with the agent, its window waited for;
  an application that ends before its window shows fails the fixture at once, with what it wrote.
* ``corvane_app``: a :class:`corvane.Client` with that window selected — what most tests use::

      def test_ok_button(corvane_app):
          corvane_app.locator("push_button[name='OK']").click()
"""

from __future__ import annotations

import os
from typing import Any, Callable, Iterator, List, Optional

import pytest

from corvane._client import Client
from corvane.testing import AppProcess, ServerProcess, find_agent_jar, find_server_executable, launch_app, start_server

_OPTIONS = [
    ("server", "CORVANE_SERVER", "corvane-server program"),
    ("agent", "CORVANE_AGENT_JAR", "bridge agent jar (default: beside corvane-server)"),
    ("app", "CORVANE_APP", "command that starts the application under test"),
    ("window", None, "regular expression searched in the title of the application's window"),
    ("app_scope", None, "scope of corvane_app: function (default), module or session"),
    ("timeout", None, "seconds to wait for the server and the application's window (default 90)"),
    ("port", "CORVANE_PORT", "port of the corvane_server fixture on 127.0.0.1 (default: a free one)"),
]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("corvane", "corvane: Java applications through corvane-server")
    for name, _, text in _OPTIONS:
        group.addoption("--corvane-" + name.replace("_", "-"), dest="corvane_" + name, default=None, help=text)
        parser.addini("corvane_" + name, text, default=None)


def _setting(config: pytest.Config, name: str) -> Optional[str]:
    value = config.getoption("corvane_" + name) or config.getini("corvane_" + name)
    if not value:
        variable = next(v for n, v, _ in _OPTIONS if n == name)
        value = os.environ.get(variable) if variable else None
    return str(value) if value else None


def _timeout(config: pytest.Config) -> float:
    return float(_setting(config, "timeout") or 90.0)


def _port(config: pytest.Config) -> int:
    text = _setting(config, "port")
    if text is None:
        return 0
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        raise pytest.UsageError(f"corvane_port must be a port number from 0 to 65535 (0: a free one): {text}")
    return port


def _app_scope(fixture_name: str, config: pytest.Config) -> Any:
    scope = _setting(config, "app_scope") or "function"
    if scope not in ("function", "class", "module", "package", "session"):
        raise pytest.UsageError(f"corvane_app_scope must be function, class, module, package or session: {scope}")
    return scope


@pytest.fixture(scope="session")
def corvane_server(pytestconfig: pytest.Config) -> Iterator[ServerProcess]:
    """corvane-server on a loopback port (``corvane_port``, else a free one), for the whole session."""
    try:
        program = find_server_executable(_setting(pytestconfig, "server"))
    except FileNotFoundError as error:
        raise pytest.UsageError(str(error)) from None
    port = _port(pytestconfig)
    with start_server(program, port=port, timeout=_timeout(pytestconfig)) as server:
        yield server


@pytest.fixture
def corvane_client(corvane_server: ServerProcess) -> Iterator[Client]:
    """A client of the session's server."""
    with corvane_server.client() as client:
        yield client


def _agent(config: pytest.Config, server: ServerProcess) -> Optional[str]:
    try:
        return find_agent_jar(server.executable, _setting(config, "agent"))
    except FileNotFoundError as error:
        raise pytest.UsageError(str(error)) from None


@pytest.fixture
def corvane_launch(pytestconfig: pytest.Config, corvane_server: ServerProcess) -> Iterator[Callable[..., AppProcess]]:
    """``launch(command, *, title=None, title_contains=None, title_matches=None, ...)``: starts an
    application with the agent, waits for its new window, and stops it after the test."""
    started: List[AppProcess] = []
    with corvane_server.client() as client:

        def launch(command: Any, **options: Any) -> AppProcess:
            options.setdefault("agent_jar", _agent(pytestconfig, corvane_server))
            options.setdefault("timeout", _timeout(pytestconfig))
            app = launch_app(client, command, **options)
            started.append(app)
            return app

        try:
            yield launch
        finally:
            for app in reversed(started):
                app.stop()


@pytest.fixture(scope=_app_scope)
def corvane_app_process(pytestconfig: pytest.Config, corvane_server: ServerProcess) -> Iterator[AppProcess]:
    """The configured application (``--corvane-app``), running with the agent, its window found."""
    command = _setting(pytestconfig, "app")
    if not command:
        raise pytest.UsageError("corvane_app needs the application's command: --corvane-app, the ini key "
                                "corvane_app, or CORVANE_APP")
    with corvane_server.client() as client:
        app = launch_app(client, command, agent_jar=_agent(pytestconfig, corvane_server),
                         title_matches=_setting(pytestconfig, "window"), timeout=_timeout(pytestconfig))
    try:
        yield app
    finally:
        app.stop()


@pytest.fixture(scope=_app_scope)
def corvane_app(corvane_server: ServerProcess, corvane_app_process: AppProcess) -> Iterator[Client]:
    """A client with the configured application's window selected."""
    with corvane_server.client() as client:
        assert corvane_app_process.window is not None
        client.select_window(corvane_app_process.window)
        yield client
