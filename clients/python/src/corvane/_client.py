"""The client: a connection to corvane-server, its windows, and locators."""

from __future__ import annotations

import dataclasses
import re
import time
from dataclasses import dataclass
from typing import Any, List, Optional, Pattern, Tuple, Type, TypeVar, Union

import grpc

from corvane._errors import (AmbiguousWindowError, ServerUnavailableError, WaitTimeoutError,
                             WindowNotFoundError, error_from_rpc)
from corvane._proto import jab_pb2, jab_pb2_grpc

__all__ = ["Client", "Locator", "Window", "ElementInfo", "VersionInfo", "DEFAULT_ADDRESS"]

#: The address corvane-server listens on by default.
DEFAULT_ADDRESS = "127.0.0.1:50051"


@dataclass(frozen=True)
class Window:
    """A top-level Java window: its handle and title."""

    hwnd: int
    title: str


@dataclass(frozen=True)
class VersionInfo:
    """The Java and bridge versions of the selected window's JVM."""

    vm_version: str
    bridge_java_class_version: str
    bridge_java_dll_version: str
    bridge_win_dll_version: str


@dataclass(frozen=True)
class ElementInfo:
    """The properties of one element, as the server read them.

    ``states`` are lower case with blanks written as ``_`` (as in selectors); ``states_en_us`` are
    the bridge's English texts. ``x``, ``y``, ``width`` and ``height`` are screen coordinates.
    """

    name: str
    role: str
    states: Tuple[str, ...]
    states_en_us: Tuple[str, ...]
    description: str
    x: int
    y: int
    width: int
    height: int
    accessible_action: bool
    accessible_text: bool
    accessible_selection: bool
    children_count: int
    index_in_parent: int
    depth: int


_Record = TypeVar("_Record")


def _from_message(kind: Type[_Record], message: Any) -> _Record:
    """The dataclass ``kind`` filled from the proto message fields of the same names."""
    values = {}
    for field in dataclasses.fields(kind):
        value = getattr(message, field.name)
        values[field.name] = value if isinstance(value, (str, int, float, bool)) else tuple(value)
    return kind(**values)


def _milliseconds(timeout: Optional[float]) -> Optional[int]:
    if timeout is None:
        return None
    if timeout < 0:
        raise ValueError(f"a time-out cannot be negative: {timeout!r}")
    return int(round(timeout * 1000))


class Client:
    """A connection to corvane-server.

    The server serves one selected window for all of its clients: :meth:`select_window` chooses it
    and every locator works in it.

    Example::

        with Client("127.0.0.1:50051") as app:
            app.select_window(title="SwingSet2")
            app.locator("push_button[name='OK']").click()

    Args:
        address: ``HOST:PORT`` of the server.
        connect_timeout: seconds to wait for the connection; :class:`ServerUnavailableError` when it
            is not made in that time. None connects lazily, on the first call.
        timeout: the default time-out, in seconds, of the locators this client makes; None leaves
            it to the server (60 seconds).
    """

    def __init__(self, address: str = DEFAULT_ADDRESS, *, connect_timeout: Optional[float] = 10.0,
                 timeout: Optional[float] = None) -> None:
        self.address = address
        self.timeout = timeout
        self._channel = grpc.insecure_channel(address)
        self._stub: Any = jab_pb2_grpc.JabServiceStub(self._channel)  # type: ignore[no-untyped-call]
        if connect_timeout is not None:
            ready = grpc.channel_ready_future(self._channel)
            try:
                ready.result(timeout=connect_timeout)
            except grpc.FutureTimeoutError:
                ready.cancel()
                self._channel.close()
                raise ServerUnavailableError(
                    f"corvane-server does not answer at {address} (waited {connect_timeout:g} s); "
                    "is it running?") from None

    def close(self) -> None:
        """Closes the connection."""
        self._channel.close()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"Client({self.address!r})"

    def _call(self, method: str, request: Any) -> Any:
        """Calls a unary method of jab.JabService; a failure becomes a :class:`CorvaneError`."""
        try:
            return getattr(self._stub, method)(request)
        except grpc.RpcError as error:
            raise error_from_rpc(error, method) from None

    # Windows ---------------------------------------------------------------------------------

    def windows(self) -> List[Window]:
        """The top-level Java windows (ListJavaWindows)."""
        response = self._call("ListJavaWindows", jab_pb2.Empty())
        return [Window(w.hwnd, w.title) for w in response.windows]

    def find_windows(self, *, title: Optional[str] = None, title_contains: Optional[str] = None,
                     title_matches: Union[str, Pattern[str], None] = None) -> List[Window]:
        """The windows whose title equals ``title``, contains ``title_contains``, or in which the
        regular expression ``title_matches`` finds a match (``re.search``). Give exactly one."""
        test = _title_test(title, title_contains, title_matches)
        return [w for w in self.windows() if test(w.title)]

    def wait_for_window(self, *, title: Optional[str] = None, title_contains: Optional[str] = None,
                        title_matches: Union[str, Pattern[str], None] = None, timeout: float = 60.0,
                        interval: float = 0.1) -> Window:
        """Waits until exactly one window matches (as :meth:`find_windows`) and returns it.

        Raises:
            WaitTimeoutError: no window matched in ``timeout`` seconds.
            AmbiguousWindowError: several windows match.
        """
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_windows(title=title, title_contains=title_contains, title_matches=title_matches)
            if len(found) > 1:
                raise AmbiguousWindowError(_several(found))
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                raise WaitTimeoutError(f"no Java window {_describe(title, title_contains, title_matches)} "
                                       f"appeared within {timeout:g} s")
            time.sleep(interval)

    def select_window(self, window: Union[Window, int, None] = None, *, title: Optional[str] = None,
                      title_contains: Optional[str] = None,
                      title_matches: Union[str, Pattern[str], None] = None) -> Window:
        """Selects the window that later calls work in (SelectWindow) and returns it.

        Give a :class:`Window` or handle, or one title test (as :meth:`find_windows`).

        Raises:
            WindowNotFoundError: no window has that title.
            AmbiguousWindowError: several windows have it.
            InvalidArgumentError: the handle is not a live Java window.
        """
        if window is not None:
            if title is not None or title_contains is not None or title_matches is not None:
                raise ValueError("give either a window or a title test, not both")
            hwnd = window.hwnd if isinstance(window, Window) else int(window)
            self._call("SelectWindow", jab_pb2.WindowInfo(hwnd=hwnd))
            if isinstance(window, Window):
                return window
            return next((w for w in self.windows() if w.hwnd == hwnd), Window(hwnd, ""))
        found = self.find_windows(title=title, title_contains=title_contains, title_matches=title_matches)
        if not found:
            titles = ", ".join(repr(w.title) for w in self.windows()) or "none"
            raise WindowNotFoundError(
                f"no Java window {_describe(title, title_contains, title_matches)}; windows: {titles}")
        if len(found) > 1:
            raise AmbiguousWindowError(_several(found))
        self._call("SelectWindow", jab_pb2.WindowInfo(hwnd=found[0].hwnd, title=found[0].title))
        return found[0]

    def selected_hwnd(self) -> int:
        """The handle of the selected window (GetSelectedWindowHwnd)."""
        return int(self._call("GetSelectedWindowHwnd", jab_pb2.Empty()).hwnd)

    def refresh(self) -> None:
        """Rebuilds the server's snapshot of the selected window from its root (RefreshTree)."""
        self._call("RefreshTree", jab_pb2.Empty())

    def version(self) -> VersionInfo:
        """The Java and bridge versions of the selected window's JVM (GetVersionInfo)."""
        return _from_message(VersionInfo, self._call("GetVersionInfo", jab_pb2.Empty()))

    # Elements --------------------------------------------------------------------------------

    def locator(self, selector: str, *, timeout: Optional[float] = None,
                refresh: bool = False) -> "Locator":
        """A locator of the elements that ``selector`` matches in the selected window.

        Args:
            selector: the selector text (see the README's selector section).
            timeout: seconds its waiting methods wait; None takes the client's default.
            refresh: rebuild the snapshot once before giving up (``refresh_before_fail``).
        """
        return Locator(self, selector, timeout=self.timeout if timeout is None else timeout, refresh=refresh)

    def race(self, *selectors: str, timeout: Optional[float] = None, refresh: bool = False) -> int:
        """Waits for the first of several selectors to match and returns its position (Race).

        When several match at once, the lowest position wins.
        """
        timeout = self.timeout if timeout is None else timeout
        request = jab_pb2.RaceRequest(selectors=list(selectors), refresh_before_fail=refresh)
        ms = _milliseconds(timeout)
        if ms is not None:
            request.timeout_ms = ms
        return int(self._call("Race", request).index)


class Locator:
    """The elements a selector matches in the selected window.

    A locator is a description, not an element: every method asks the server again. Methods that
    need one element wait until the selector matches (up to the time-out) and work on one match.
    Methods accept ``timeout`` and ``refresh`` to override the locator's own for one call.
    """

    def __init__(self, client: Client, selector: str, *, timeout: Optional[float] = None,
                 refresh: bool = False) -> None:
        _milliseconds(timeout)  # refuses a negative time-out now
        self.client = client
        self.selector = selector
        self.timeout = timeout
        self.refresh = refresh

    def __repr__(self) -> str:
        return f"Locator({self.selector!r}, timeout={self.timeout!r}, refresh={self.refresh!r})"

    def with_options(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> "Locator":
        """A copy with another time-out or refresh choice."""
        return Locator(self.client, self.selector, timeout=self.timeout if timeout is None else timeout,
                       refresh=self.refresh if refresh is None else refresh)

    def _message(self, timeout: Optional[float], refresh: Optional[bool]) -> Any:
        message = jab_pb2.Locator(selector=self.selector,
                                  refresh_before_fail=self.refresh if refresh is None else refresh)
        ms = _milliseconds(self.timeout if timeout is None else timeout)
        if ms is not None:
            message.timeout_ms = ms
        return message

    def wait(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> "Locator":
        """Waits until the selector matches an element (WaitFor); returns the locator.

        Raises:
            WaitTimeoutError: nothing matched in time.
        """
        self.client._call("WaitFor", self._message(timeout, refresh))
        return self

    def info(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> ElementInfo:
        """The properties of a matching element (GetInfo)."""
        return _from_message(ElementInfo, self.client._call("GetInfo", self._message(timeout, refresh)))

    def all(self) -> List[ElementInfo]:
        """The properties of every matching element, at once, without waiting (GetInfoFromAll).

        An empty list when nothing matches; :class:`NoWindowSelectedError` without a window."""
        response = self.client._call("GetInfoFromAll", self._message(None, None))
        return [_from_message(ElementInfo, element) for element in response.elements]

    def count(self) -> int:
        """How many elements match now."""
        return len(self.all())

    def exists(self) -> bool:
        """Whether an element matches now (no waiting)."""
        return bool(self.all())

    def text(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> str:
        """The text of a matching element (GetText); empty when it has none."""
        return str(self.client._call("GetText", self._message(timeout, refresh)).text)

    def actions(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> List[str]:
        """The action names of a matching element (GetActions), lower case with ``_`` for blanks."""
        response = self.client._call("GetActions", self._message(timeout, refresh))
        return [action.name for action in response.actions]

    def do(self, action: str, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Performs the named action of a matching element (DoAction).

        Raises:
            BridgeError: the element has no such action, or the application refused it.
        """
        request = jab_pb2.DoActionRequest(locator=self._message(timeout, refresh), action=jab_pb2.Action(name=action))
        self.client._call("DoAction", request)

    def click(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Performs the element's ``click`` action."""
        self.do("click", timeout=timeout, refresh=refresh)


def _title_test(title: Optional[str], contains: Optional[str], matches: Union[str, Pattern[str], None]) -> Any:
    given = [t for t in (title, contains, matches) if t is not None]
    if len(given) != 1:
        raise ValueError("give exactly one of title, title_contains and title_matches")
    if title is not None:
        return lambda text: text == title
    if contains is not None:
        return lambda text: contains in text
    pattern = re.compile(matches) if isinstance(matches, str) else matches
    assert pattern is not None
    return lambda text: pattern.search(text) is not None


def _describe(title: Optional[str], contains: Optional[str], matches: Union[str, Pattern[str], None]) -> str:
    if title is not None:
        return f"has the title {title!r}"
    if contains is not None:
        return f"has a title containing {contains!r}"
    pattern = matches.pattern if isinstance(matches, re.Pattern) else matches
    return f"has a title matching {pattern!r}"


def _several(found: List[Window]) -> str:
    return "several Java windows match: " + ", ".join(f"{w.hwnd} {w.title!r}" for w in found)

