"""Start and stop corvane-server and Java applications for tests and scripts.

The pytest fixtures (:mod:`corvane.pytest_plugin`) are built on these; they work without pytest too::

    from corvane.testing import start_server, launch_app

    with start_server() as server, server.client() as client:
        with launch_app(client, "java -jar app.jar", title="My App") as app:
            client.select_window(app.window)
            ...
"""

from __future__ import annotations

import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import IO, Any, Dict, List, Mapping, Optional, Pattern, Sequence, Set, Union

import grpc

from corvane._client import Client, Window
from corvane._errors import AmbiguousWindowError, CorvaneError, ServerUnavailableError, WaitTimeoutError

__all__ = ["ServerProcess", "AppProcess", "start_server", "launch_app", "find_server_executable",
           "find_agent_jar"]

_AGENT_JAR_NAME = "corvane-bridge-agent.jar"


def find_server_executable(explicit: Optional[str] = None) -> str:
    """``explicit``, else ``$CORVANE_SERVER``, else ``corvane-server`` on ``PATH``."""
    candidate = explicit or os.environ.get("CORVANE_SERVER") or shutil.which("corvane-server")
    if not candidate:
        raise FileNotFoundError("corvane-server not found: put it on PATH, set CORVANE_SERVER, "
                                "or pass its path (pytest: --corvane-server)")
    if not os.access(candidate, os.X_OK):
        raise FileNotFoundError(f"{candidate} is not an executable program")
    return str(candidate)


def find_agent_jar(server_executable: Optional[str] = None, explicit: Optional[str] = None) -> Optional[str]:
    """The Linux bridge agent: ``explicit``, else ``$CORVANE_AGENT_JAR``, else the one the build puts
    beside corvane-server. None on Windows, where the Java Access Bridge needs no agent."""
    candidate = explicit or os.environ.get("CORVANE_AGENT_JAR")
    if candidate:
        if not os.path.isfile(candidate):
            raise FileNotFoundError(f"the bridge agent {candidate} does not exist")
        return str(candidate)
    if sys.platform == "win32":
        return None
    if server_executable:
        beside = Path(server_executable).resolve().parent / _AGENT_JAR_NAME
        if beside.is_file():
            return str(beside)
    raise FileNotFoundError(f"{_AGENT_JAR_NAME} not found beside corvane-server: set CORVANE_AGENT_JAR "
                            "or pass its path (pytest: --corvane-agent)")


def _tail(path: Path, limit: int = 4000) -> str:
    try:
        text = path.read_text(errors="replace")
    except OSError:
        return ""
    return text[-limit:].strip()


def _stop(process: "subprocess.Popen[bytes]", grace: float) -> None:
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class ServerProcess:
    """A running corvane-server; :meth:`stop` (or leaving the ``with`` block) ends it.

    Attributes:
        process: the process.
        address: ``HOST:PORT`` it listens on.
        executable: the program that runs.
    """

    def __init__(self, process: "subprocess.Popen[bytes]", address: str, logs: Path, executable: str) -> None:
        self.process = process
        self.address = address
        self.executable = executable
        self._logs = logs

    def client(self, **options: Any) -> Client:
        """A new client connected to this server (options as for :class:`Client`)."""
        return Client(self.address, **options)

    @property
    def errors(self) -> str:
        """What the server wrote to standard error so far."""
        return _tail(self._logs / "server.err")

    def stop(self) -> None:
        _stop(self.process, 10.0)
        shutil.rmtree(self._logs, ignore_errors=True)

    def __enter__(self) -> "ServerProcess":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.stop()


def _free_port(host: str) -> int:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.bind((host, 0))
        return int(probe.getsockname()[1])


def start_server(executable: Optional[str] = None, *, host: str = "127.0.0.1", port: int = 0,
                 timeout: float = 60.0, env: Optional[Mapping[str, str]] = None) -> ServerProcess:
    """Starts corvane-server and waits until it accepts connections.

    Args:
        executable: the program (default: :func:`find_server_executable`).
        host: a numeric address to listen on.
        port: the port; 0 picks a free one (and tries another if it is taken meanwhile).
        timeout: seconds to wait for the server to accept connections.
        env: the environment of the server (default: this process's).

    Raises:
        CorvaneError: the server ended at once; the message holds its error report.
        ServerUnavailableError: it did not accept connections in time.
    """
    program = find_server_executable(executable)
    attempts = 5 if port == 0 else 1
    for attempt in range(attempts):
        chosen = port or _free_port(host)
        address = f"[{host}]:{chosen}" if ":" in host else f"{host}:{chosen}"
        logs = Path(tempfile.mkdtemp(prefix="corvane-server-"))
        with open(logs / "server.out", "wb") as out, open(logs / "server.err", "wb") as err:
            process = subprocess.Popen([program, host, str(chosen)], stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err, env=dict(env) if env is not None else None)
        server = ServerProcess(process, address, logs, program)
        deadline = time.monotonic() + timeout
        channel = grpc.insecure_channel(address)
        ready = grpc.channel_ready_future(channel)
        try:
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    ready.result(timeout=0.2)
                    return server
                except grpc.FutureTimeoutError:
                    pass
        finally:
            ready.cancel()
            channel.close()
        errors = server.errors
        server.stop()
        if process.returncode is None:
            raise ServerUnavailableError(f"corvane-server did not accept connections at {address} "
                                         f"within {timeout:g} s")
        if "in use" in errors and attempt + 1 < attempts:
            continue  # another process took the free port first
        raise CorvaneError(f"corvane-server exited with status {process.returncode}: {errors}")
    raise AssertionError("unreachable")


class AppProcess:
    """A Java application started with the bridge agent; :meth:`stop` ends it.

    Attributes:
        process: the process; its standard input is a pipe (see :meth:`send`).
        window: its window that :func:`launch_app` waited for.
    """

    def __init__(self, process: "subprocess.Popen[bytes]", command: List[str], logs: Path) -> None:
        self.process = process
        self.command = command
        self.window: Optional[Window] = None
        self._logs = logs

    @property
    def output(self) -> str:
        """What the application wrote to standard output so far (the last few kilobytes)."""
        return _tail(self._logs / "app.out")

    @property
    def errors(self) -> str:
        """What the application wrote to standard error so far (the last few kilobytes)."""
        return _tail(self._logs / "app.err")

    def send(self, line: str) -> None:
        """Writes one line to the application's standard input."""
        stdin: Optional[IO[bytes]] = self.process.stdin
        assert stdin is not None
        stdin.write(line.encode() + b"\n")
        stdin.flush()

    def stop(self) -> None:
        """Asks the application to end (so the agent removes its socket), then kills it if needed."""
        if self.process.stdin is not None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        _stop(self.process, 10.0)
        shutil.rmtree(self._logs, ignore_errors=True)

    def __enter__(self) -> "AppProcess":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.stop()


def _agent_options(agent_jar: str, existing: Optional[str]) -> str:
    # The JVM splits JAVA_TOOL_OPTIONS at blanks and honours quotes around an option.
    option = f"-javaagent:{agent_jar}"
    if any(c.isspace() for c in agent_jar):
        option = f'"{option}"'
    return f"{option} {existing}" if existing else option


def launch_app(client: Client, command: Union[str, Sequence[str]], *, agent_jar: Optional[str] = None,
               title: Optional[str] = None, title_contains: Optional[str] = None,
               title_matches: Union[str, Pattern[str], None] = None, timeout: float = 90.0,
               env: Optional[Mapping[str, str]] = None, cwd: Optional[str] = None) -> AppProcess:
    """Starts a Java application with the bridge agent and waits for its window.

    The window waited for is a new one (not listed before the start) whose title passes the title
    test when one is given (as :meth:`Client.find_windows`), else the first new window. It is not
    selected; :meth:`Client.select_window` does that.

    Args:
        client: a client of the server that is to see the application.
        command: the command line (split as a POSIX shell would, when a string).
        agent_jar: the bridge agent (Linux); None starts the application without it (Windows, or an
            application that enables the agent itself).
        timeout: seconds to wait for the window.

    Raises:
        CorvaneError: the application ended before its window appeared.
        WaitTimeoutError: no such window appeared in time.
    """
    arguments = shlex.split(command) if isinstance(command, str) else list(command)
    if not arguments:
        raise ValueError("the application's command is empty")
    environment: Dict[str, str] = dict(env if env is not None else os.environ)
    if agent_jar:
        environment["JAVA_TOOL_OPTIONS"] = _agent_options(agent_jar, environment.get("JAVA_TOOL_OPTIONS"))
    before: Set[int] = {w.hwnd for w in client.windows()}
    logs = Path(tempfile.mkdtemp(prefix="corvane-app-"))
    with open(logs / "app.out", "wb") as out, open(logs / "app.err", "wb") as err:
        process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=out, stderr=err, env=environment,
                                   cwd=cwd)
    app = AppProcess(process, arguments, logs)
    has_test = title is not None or title_contains is not None or title_matches is not None
    deadline = time.monotonic() + timeout

    def ended() -> CorvaneError:
        # What it wrote says why: a missing class, no display, a bad option.
        said = "; ".join(f"its {what}: {text}" for what, text in (("output", app.output), ("errors", app.errors))
                         if text) or "it wrote nothing"
        return CorvaneError(f"{arguments[0]} exited with status {process.returncode} before its window "
                            f"appeared; {said}")

    try:
        while True:
            if process.poll() is not None:
                raise ended()
            if has_test:
                candidates = client.find_windows(title=title, title_contains=title_contains,
                                                 title_matches=title_matches)
            else:
                candidates = client.windows()
            fresh = [w for w in candidates if w.hwnd not in before]
            if len(fresh) > 1 and has_test:
                raise AmbiguousWindowError("several new Java windows match: "
                                           + ", ".join(f"{w.hwnd} {w.title!r}" for w in fresh))
            if fresh:
                app.window = fresh[0]
                return app
            if process.poll() is not None:
                raise ended()
            if time.monotonic() >= deadline:
                raise WaitTimeoutError(f"no new Java window of {shlex.join(arguments)} appeared within "
                                       f"{timeout:g} s; its errors: {app.errors}")
            try:
                process.wait(0.1)  # ends the pause at once when the application exits
            except subprocess.TimeoutExpired:
                pass
    except BaseException:
        app.stop()
        raise
