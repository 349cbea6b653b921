"""The client: a connection to corvane-server, its windows, and locators."""

from __future__ import annotations

import dataclasses
import os
import re
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterator, List, Literal, Optional, Pattern, Tuple, Type, TypeVar, Union

import grpc

from corvane._errors import (AmbiguousWindowError, CorvaneError, InvalidArgumentError, NotFoundError,
                             ServerUnavailableError, UnsupportedMethodError, WaitTimeoutError, WindowNotFoundError,
                             error_from_rpc)
from corvane._proto import jab_pb2, jab_pb2_grpc

__all__ = ["Client", "Locator", "Window", "ElementInfo", "VersionInfo", "Value", "Table", "TableRow",
           "TableCell", "Screenshot", "SelectMode", "MouseButton", "TextCommit", "Watch", "WatchEvent",
           "DEFAULT_ADDRESS", "MAX_TABLE_ROWS_PER_READ", "Explanation", "ExplainedAlternative", "ExplainedCompound",
           "NearMiss", "Suggestion", "InnerTarget"]

#: The address corvane-server listens on by default.
DEFAULT_ADDRESS = "127.0.0.1:50051"

#: The most rows the server reads in one GetTable request.
MAX_TABLE_ROWS_PER_READ = 1000

#: How :meth:`Locator.select` changes the selection of the element's parent.
SelectMode = Literal["replace", "add", "remove"]
#: What SetText does after the text is set: nothing, press Enter, or move the focus on with Tab.
TextCommit = Literal["none", "enter", "tab"]

_COMMITS = {"none": jab_pb2.COMMIT_NONE, "enter": jab_pb2.COMMIT_ENTER, "tab": jab_pb2.COMMIT_TAB}

#: The mouse button of :meth:`Client.click` and :meth:`Locator.click`.
MouseButton = Literal["left", "right", "middle"]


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


@dataclass(frozen=True)
class WatchEvent:
    """One event of a :meth:`Client.watch` stream.

    ``kind`` is ``"added"``, ``"removed"``, ``"changed"`` or ``"synced"`` (every current match has
    been sent; ``snapshot_replaced`` when they are those of a new snapshot). ``element_id`` names an
    element for as long as it stays in the server's snapshot; ``element`` is None on ``"synced"``.
    """

    kind: str
    element_id: int
    element: Optional[ElementInfo]
    snapshot_replaced: bool


@dataclass(frozen=True)
class NearMiss:
    """An element that nearly satisfies a compound: its role and name, and what differs."""

    role: str
    name: str
    differs: str


@dataclass(frozen=True)
class ExplainedCompound:
    """One compound of an alternative, counted from the right (index 0 is the subject)."""

    index: int
    compound: str
    combinator: str
    alone: int
    with_combinators: int
    role_exists: bool
    closest_roles: Tuple[str, ...]
    candidates: Tuple[NearMiss, ...]


@dataclass(frozen=True)
class ExplainedAlternative:
    """One alternative of a selector list; ``breaks_at`` is the compound where the count drops
    to 0, or None when it matches."""

    selector: str
    matches: int
    breaks_at: Optional[int]
    compounds: Tuple[ExplainedCompound, ...]


@dataclass(frozen=True)
class Explanation:
    """What a selector matches in the server's snapshot now, and why nothing when it matches
    nothing (:meth:`Client.explain`). ``summary`` is the short form, ``text`` the whole report."""

    summary: str
    text: str
    matches: int
    nodes_visited: int
    nodes_in_snapshot: int
    alternatives: Tuple[ExplainedAlternative, ...]


@dataclass(frozen=True)
class InnerTarget:
    """A target the snapshot does not hold, inside the element a :class:`Suggestion` is for:
    itself, the child indexes down to it, and for a table's cell its row and column (as
    :meth:`Locator.table` numbers them; None for anything else)."""

    element: ElementInfo
    index_path: Tuple[int, ...]
    table_cell: bool
    row: Optional[int]
    column: Optional[int]


@dataclass(frozen=True)
class Suggestion:
    """Selectors that each match exactly ``element``, best first (:meth:`Client.suggest`).

    When the target itself is not in the snapshot (a table cell, say), ``element`` is its nearest
    ancestor that is, and ``inner`` says what the target is and where it lies in it."""

    element: ElementInfo
    selectors: Tuple[str, ...]
    inner: Optional[InnerTarget]


_WATCH_KINDS = {0: "added", 1: "removed", 2: "changed", 3: "synced"}


class Watch:
    """An open Watch stream: iterate over it for its :class:`WatchEvent` s; :meth:`close` (or
    leaving a ``with`` block) ends it. Iteration ends quietly after :meth:`close`; a stream the
    server ends (the selected window closed) raises its :class:`CorvaneError`."""

    def __init__(self, call: Any) -> None:
        self._call = call
        self._closed = False

    def __iter__(self) -> Iterator[WatchEvent]:
        try:
            for message in self._call:
                kind = _WATCH_KINDS.get(message.kind, str(message.kind))
                element = _from_message(ElementInfo, message.element) if kind != "synced" else None
                yield WatchEvent(kind, int(message.element_id), element, bool(message.snapshot_replaced))
        except grpc.RpcError as error:
            if self._closed and error.code() == grpc.StatusCode.CANCELLED:
                return
            raise error_from_rpc(error, "Watch") from None

    def close(self) -> None:
        """Ends the stream."""
        self._closed = True
        self._call.cancel()

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()


@dataclass(frozen=True)
class Value:
    """The values of a slider, spinner, progress bar or scroll bar, as the bridge reports them (text,
    for example ``"40"``)."""

    current: str
    minimum: str
    maximum: str


@dataclass(frozen=True)
class TableCell:
    """One cell of a table: its text (the cell's accessible name) and whether it is selected."""

    text: str
    selected: bool


@dataclass(frozen=True)
class TableRow:
    """One row of a table: its index in the whole table and its cells, column by column."""

    index: int
    cells: Tuple[TableCell, ...]

    @property
    def texts(self) -> Tuple[str, ...]:
        """The texts of the cells."""
        return tuple(cell.text for cell in self.cells)


@dataclass(frozen=True)
class Table:
    """A page of a table's rows and what describes the whole table.

    ``row_count`` and ``column_count`` count the whole table; ``rows`` are the page asked for, from
    ``first_row`` on.
    """

    row_count: int
    column_count: int
    caption: str
    summary: str
    headers: Tuple[str, ...]
    first_row: int
    rows: Tuple[TableRow, ...]


@dataclass(frozen=True)
class Screenshot:
    """A PNG picture of what the screen shows in the rectangle ``x``, ``y``, ``width``, ``height``
    (screen coordinates: the target's bounds, clipped to the screen)."""

    png: bytes = dataclasses.field(repr=False)
    x: int
    y: int
    width: int
    height: int

    def save(self, path: Union[str, "os.PathLike[str]"]) -> Path:
        """Writes the PNG to ``path`` and returns the path."""
        target = Path(path)
        target.write_bytes(self.png)
        return target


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


def _table_from(response: Any, first_row: int) -> Table:
    rows = tuple(TableRow(int(row.index), tuple(TableCell(cell.text, bool(cell.selected)) for cell in row.cells))
                 for row in response.rows)
    return Table(int(response.row_count), int(response.column_count), str(response.caption),
                 str(response.summary), tuple(response.column_headers), first_row, rows)


def _screenshot_from(response: Any) -> Screenshot:
    return Screenshot(bytes(response.png), int(response.x), int(response.y), int(response.width),
                      int(response.height))


def _explanation_from(response: Any) -> Explanation:
    alternatives = tuple(
        ExplainedAlternative(
            str(a.selector), int(a.matches), None if a.breaks_at < 0 else int(a.breaks_at),
            tuple(ExplainedCompound(int(c.index), str(c.compound), str(c.combinator), int(c.alone),
                                    int(c.with_combinators), bool(c.role_exists), tuple(c.closest_roles),
                                    tuple(NearMiss(str(m.role), str(m.name), str(m.differs)) for m in c.candidates))
                  for c in a.compounds))
        for a in response.alternatives)
    return Explanation(str(response.summary), str(response.text), int(response.matches), int(response.nodes_visited),
                       int(response.nodes_in_snapshot), alternatives)


def _suggestion_from(response: Any) -> Suggestion:
    inner = None
    if response.HasField("inner"):
        cell = bool(response.inner.table_cell)
        inner = InnerTarget(_from_message(ElementInfo, response.inner.element), tuple(response.inner.index_path), cell,
                            int(response.inner.row) if cell else None, int(response.inner.column) if cell else None)
    return Suggestion(_from_message(ElementInfo, response.element), tuple(response.selectors), inner)


def _selectors_of(request: Any) -> List[str]:
    """The selectors a request locates elements with: what a miss is explained for."""
    name = request.DESCRIPTOR.name
    if name == "Locator":
        return [request.selector]
    if name == "RaceRequest":
        return list(request.selectors)
    if name == "SuggestRequest":
        return [request.selector] if request.WhichOneof("target") == "selector" else []
    if "locator" in request.DESCRIPTOR.fields_by_name and request.HasField("locator"):
        return [request.locator.selector]
    return []


def _hwnd(window: Union["Window", int]) -> int:
    return window.hwnd if isinstance(window, Window) else int(window)


def _keys(keys: Tuple[str, ...], text: Optional[str] = None) -> List[str]:
    if not keys and not text:
        raise ValueError("press needs at least one key chord or a text")
    for key in keys:
        if not isinstance(key, str):
            raise TypeError(f"a key chord is a string such as 'Ctrl+S', not {key!r}")
    if text is not None and not isinstance(text, str):
        raise TypeError(f"the typed text is a string, not {text!r}")
    return list(keys)


_SELECT_MODES = {"replace": jab_pb2.REPLACE, "add": jab_pb2.ADD, "remove": jab_pb2.REMOVE}

_BUTTONS = {"left": jab_pb2.BUTTON_LEFT, "right": jab_pb2.BUTTON_RIGHT, "middle": jab_pb2.BUTTON_MIDDLE}


def _click_request(button: str, count: int, modifiers: Union[str, Tuple[str, ...], List[str]]) -> Any:
    """A ClickRequest without its target: the button, the count and the modifier names."""
    if button not in _BUTTONS:
        raise ValueError(f"button must be 'left', 'right' or 'middle', not {button!r}")
    if not isinstance(count, int) or count < 1:
        raise ValueError(f"count must be 1 (a click), 2 (a double click) or 3, not {count!r}")
    names = modifiers.split("+") if isinstance(modifiers, str) and modifiers else list(modifiers)
    return jab_pb2.ClickRequest(button=_BUTTONS[button], click_count=count, modifiers=names)

# Python's regular expression flags that RE2 knows as inline flags (re.UNICODE is implied by str).
_RE2_FLAGS = ((re.IGNORECASE, "i"), (re.MULTILINE, "m"), (re.DOTALL, "s"))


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
        """Calls a unary method of jab.JabService; a failure becomes a :class:`CorvaneError`.

        When a request with a selector finds nothing, the error carries the server's short
        explanation of the selector as its ``hint``."""
        try:
            return getattr(self._stub, method)(request)
        except grpc.RpcError as error:
            failure = error_from_rpc(error, method)
        if isinstance(failure, (NotFoundError, WaitTimeoutError)) and not isinstance(failure, WindowNotFoundError):
            hint = self._hint_for(_selectors_of(request))
            if hint:
                failure._set_hint(hint)
        raise failure

    def _hint_for(self, selectors: List[str]) -> str:
        """The short explanations of ``selectors`` (each under its selector when there are
        several); "" when the server explains none."""
        parts = []
        for selector in selectors:
            try:
                summary = self.explain(selector).summary
            except CorvaneError:
                continue
            if summary:
                parts.append(summary if len(selectors) == 1 else f"{selector}:\n  " + summary.replace("\n", "\n  "))
        return "\n".join(parts)

    # Selector helpers ------------------------------------------------------------------------

    def explain(self, selector: str) -> Explanation:
        """What ``selector`` matches in the snapshot now, compound by compound, and why nothing
        when it matches nothing (Explain); it does not wait.

        Raises:
            InvalidSelectorError: the selector does not parse.
            NoWindowSelectedError: no window is selected.
        """
        try:
            response = self._stub.Explain(jab_pb2.Locator(selector=selector))
        except grpc.RpcError as error:
            raise error_from_rpc(error, "Explain") from None
        return _explanation_from(response)

    def suggest(self, selector: Optional[str] = None, *, at: Optional[Tuple[int, int]] = None,
                focused: bool = False) -> Suggestion:
        """Selectors for one element (SuggestSelectors): the first match of ``selector``, the
        element at the screen point ``at=(x, y)``, or with ``focused=True`` the one with the
        keyboard focus. Give exactly one.

        Raises:
            NotFoundError: nothing is there, or neither it nor an ancestor is in the snapshot.
        """
        if sum((selector is not None, at is not None, bool(focused))) != 1:
            raise ValueError("give exactly one of selector, at and focused=True")
        request = jab_pb2.SuggestRequest()
        if selector is not None:
            request.selector = selector
        elif at is not None:
            request.point.x, request.point.y = int(at[0]), int(at[1])
        else:
            request.focused = True
        return _suggestion_from(self._call("SuggestSelectors", request))

    # Windows ---------------------------------------------------------------------------------

    def windows(self) -> List[Window]:
        """The top-level Java windows (ListJavaWindows)."""
        response = self._call("ListJavaWindows", jab_pb2.Empty())
        return [Window(w.hwnd, w.title) for w in response.windows]

    def find_windows(self, *, title: Optional[str] = None, title_contains: Optional[str] = None,
                     title_matches: Union[str, Pattern[str], None] = None,
                     ignore_case: bool = False) -> List[Window]:
        """The windows whose title equals ``title``, contains ``title_contains``, or in which the
        regular expression ``title_matches`` finds a match (``re.search``). Give exactly one.
        ``ignore_case`` compares without regard to case (``str.casefold``; ``re.IGNORECASE``)."""
        test = _title_test(title, title_contains, title_matches, ignore_case)
        return [w for w in self.windows() if test(w.title)]

    def wait_for_window(self, *, title: Optional[str] = None, title_contains: Optional[str] = None,
                        title_matches: Union[str, Pattern[str], None] = None, timeout: float = 60.0,
                        interval: float = 0.1, ignore_case: bool = False) -> Window:
        """Waits until exactly one window matches (as :meth:`find_windows`) and returns it.

        The server waits (WaitForWindow); the window it answers is then checked against the
        title test as :meth:`find_windows` does it, so a regular expression keeps Python's meaning
        and several matching windows are an error. A pattern RE2 cannot take, and a server without
        WaitForWindow, are waited for by asking for the window list every ``interval`` seconds.

        Raises:
            WaitTimeoutError: no window matched in ``timeout`` seconds.
            AmbiguousWindowError: several windows match.
        """
        test = _title_test(title, title_contains, title_matches, ignore_case)
        timeout_ms = _milliseconds(timeout)
        deadline = time.monotonic() + timeout
        request = _window_locator(title, title_contains, title_matches, ignore_case)
        if request is not None:
            request.timeout_ms = timeout_ms
            try:
                self._call("WaitForWindow", request)
            except UnsupportedMethodError:
                pass  # an older server: the list is polled below
            except InvalidArgumentError:
                if request.match != jab_pb2.REGEX:
                    raise
                # RE2 refused a Python pattern (a look-around, a back reference): polled below.
            except WaitTimeoutError as error:
                # RE2 and Python may read a pattern differently, and a window may have come at the
                # last moment: the last word is Python's test of the window list.
                found = [w for w in self.windows() if test(w.title)]
                if len(found) > 1:
                    raise AmbiguousWindowError(_several(found)) from None
                if not found:
                    # One text for either way of waiting, in the terms of the title test given.
                    raise WaitTimeoutError(_timed_out(title, title_contains, title_matches, timeout, ignore_case),
                                           code=error.code, method=error.method) from None
        while True:
            found = [w for w in self.windows() if test(w.title)]
            if len(found) > 1:
                raise AmbiguousWindowError(_several(found))
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                raise WaitTimeoutError(_timed_out(title, title_contains, title_matches, timeout, ignore_case))
            time.sleep(interval)

    def wait_for_window_gone(self, *, title: Optional[str] = None, title_contains: Optional[str] = None,
                             title_matches: Union[str, Pattern[str], None] = None, timeout: float = 60.0,
                             interval: float = 0.1, ignore_case: bool = False) -> None:
        """Waits until no window matches (as :meth:`find_windows`), for example after closing one.

        The server waits (WaitForWindowGone), woken when the bridge tells a window's closing; the
        window list then has the last word, with Python's title test. A pattern RE2 cannot take,
        and a server without the method, are waited for by asking for the list every ``interval``
        seconds.

        Raises:
            WaitTimeoutError: a window still matched after ``timeout`` seconds (the text names it).
        """
        test = _title_test(title, title_contains, title_matches, ignore_case)
        deadline = time.monotonic() + timeout
        request = _window_locator(title, title_contains, title_matches, ignore_case)
        if request is not None:
            request.timeout_ms = _milliseconds(timeout)
            try:
                self._call("WaitForWindowGone", request)
            except UnsupportedMethodError:
                pass
            except InvalidArgumentError:
                if request.match != jab_pb2.REGEX:
                    raise
            except WaitTimeoutError:
                # The list decides: a window may have gone at the last moment, and RE2 and Python
                # may read a pattern differently.
                if any(test(w.title) for w in self.windows()):
                    raise
        while True:
            still = [w for w in self.windows() if test(w.title)]
            if not still:
                return
            if time.monotonic() >= deadline:
                raise WaitTimeoutError(f"a Java window that {_describe(title, title_contains, title_matches, ignore_case)}"
                                       f" was still open after {timeout:g} s: {still[0].title!r} ({still[0].hwnd})")
            time.sleep(interval)

    def close_window(self, window: Union[Window, int]) -> None:
        """Asks a window to close, as its title bar's close button would (CloseWindow).

        The application decides: it may close the window, ask first, or do nothing.

        Raises:
            InvalidArgumentError: the handle is not a live Java window.
        """
        self._call("CloseWindow", jab_pb2.WindowInfo(hwnd=_hwnd(window)))

    def press(self, *keys: str, text: Optional[str] = None) -> None:
        """Sends key chords to the keyboard focus of the selected window (PressKeys).

        A chord is a key name with optional modifiers joined by ``+`` (``"Escape"``, ``"Ctrl+S"``,
        ``"Shift+Tab"``); a single character types that character: ``press("Ctrl+A", "h", "i")``.
        ``text`` is typed after the chords, character by character: ``press("Ctrl+A", text="Lyon")``.

        Raises:
            InvalidArgumentError: an unknown key name, or a NUL in the text (nothing is sent then).
            NoWindowSelectedError: no window is selected.
        """
        self._call("PressKeys", jab_pb2.KeysRequest(keys=_keys(keys, text), text=text or ""))

    def click(self, x: int, y: int, *, button: MouseButton = "left", count: int = 1,
              modifiers: Union[str, Tuple[str, ...], List[str]] = ()) -> None:
        """Clicks at the screen point ``(x, y)`` inside the selected window (Click), where a real
        click there would land: for canvases, maps and editors that have no accessible children.

        Args:
            button: ``"left"``, ``"right"`` or ``"middle"``.
            count: 1 a click, 2 a double click, 3 a triple click.
            modifiers: keys held during the click, ``"Shift+Ctrl"`` or ``("Shift", "Ctrl")``
                (``Ctrl``, ``Shift``, ``Alt``, ``Meta``, in any case).

        Raises:
            InvalidArgumentError: the point lies outside the selected window, more than three
                clicks, or an unknown modifier (nothing is clicked then).
            NoWindowSelectedError: no window is selected.
        """
        request = _click_request(button, count, modifiers)
        request.screen_point.x = x
        request.screen_point.y = y
        self._call("Click", request)

    def screenshot(self, window: Union[Window, int, None] = None, *,
                   path: Union[str, "os.PathLike[str]", None] = None) -> Screenshot:
        """A PNG of the selected window, or of ``window`` (Screenshot), written to ``path`` when given.

        Raises:
            NoWindowSelectedError: no window is given and none is selected.
            InvalidArgumentError: the handle is not a live Java window.
            PreconditionError: the window is not showing on the screen.
        """
        request = jab_pb2.ScreenshotRequest()
        if window is not None:
            request.window.hwnd = _hwnd(window)
        shot = _screenshot_from(self._call("Screenshot", request))
        if path is not None:
            shot.save(path)
        return shot

    def select_window(self, window: Union[Window, int, None] = None, *, title: Optional[str] = None,
                      title_contains: Optional[str] = None,
                      title_matches: Union[str, Pattern[str], None] = None, ignore_case: bool = False) -> Window:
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
            hwnd = _hwnd(window)
            self._call("SelectWindow", jab_pb2.WindowInfo(hwnd=hwnd))
            if isinstance(window, Window):
                return window
            return next((w for w in self.windows() if w.hwnd == hwnd), Window(hwnd, ""))
        found = self.find_windows(title=title, title_contains=title_contains, title_matches=title_matches,
                                  ignore_case=ignore_case)
        if not found:
            titles = ", ".join(repr(w.title) for w in self.windows()) or "none"
            raise WindowNotFoundError(
                f"no Java window {_describe(title, title_contains, title_matches, ignore_case)}; windows: {titles}")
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
                refresh: bool = False, strict: bool = False) -> "Locator":
        """A locator of the elements that ``selector`` matches in the selected window.

        Args:
            selector: the selector text (see the README's selector section).
            timeout: seconds its waiting methods wait; None takes the client's default.
            refresh: rebuild the snapshot once before giving up (``refresh_before_fail``).
            strict: refuse (FAILED_PRECONDITION) a selector with more than one match a user could
                act on; the error names each with a selector that picks it.
        """
        return Locator(self, selector, timeout=self.timeout if timeout is None else timeout, refresh=refresh,
                       strict=strict)

    def watch(self, selector: str) -> Watch:
        """Follows the elements ``selector`` matches as the application changes (Watch): first an
        ``"added"`` event for each current match and one ``"synced"``, then ``"added"``,
        ``"removed"`` and ``"changed"`` events as they happen. A reader that falls behind gets
        the latest state, not every step. Use it in a ``with`` block, or close it."""
        return Watch(self._stub.Watch(jab_pb2.WatchRequest(selector=selector)))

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
    need one element wait until the selector matches (up to the time-out) and work on one match;
    methods that act work on the first match a user could act on (showing, on the screen, enabled
    where the act needs it), and wait for one. Methods accept ``timeout`` and ``refresh`` to
    override the locator's own for one call. A ``strict`` locator refuses a selector with more than
    one actionable match.
    """

    def __init__(self, client: Client, selector: str, *, timeout: Optional[float] = None,
                 refresh: bool = False, strict: bool = False) -> None:
        _milliseconds(timeout)  # refuses a negative time-out now
        self.client = client
        self.selector = selector
        self.timeout = timeout
        self.refresh = refresh
        self.strict = strict

    def __repr__(self) -> str:
        return (f"Locator({self.selector!r}, timeout={self.timeout!r}, refresh={self.refresh!r}, "
                f"strict={self.strict!r})")

    def with_options(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None,
                     strict: Optional[bool] = None) -> "Locator":
        """A copy with another time-out, refresh or strict choice."""
        return Locator(self.client, self.selector, timeout=self.timeout if timeout is None else timeout,
                       refresh=self.refresh if refresh is None else refresh,
                       strict=self.strict if strict is None else strict)

    def _message(self, timeout: Optional[float], refresh: Optional[bool]) -> Any:
        message = jab_pb2.Locator(selector=self.selector,
                                  refresh_before_fail=self.refresh if refresh is None else refresh,
                                  strict=self.strict)
        ms = _milliseconds(self.timeout if timeout is None else timeout)
        if ms is not None:
            message.timeout_ms = ms
        return message

    def wait(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None,
             actionable: bool = False) -> "Locator":
        """Waits until the selector matches an element (WaitFor); returns the locator.

        With ``actionable``, only a match a user could act on (showing, on the screen) counts.

        Raises:
            WaitTimeoutError: nothing matched in time.
        """
        message = self._message(timeout, refresh)
        message.actionable = actionable
        self.client._call("WaitFor", message)
        return self

    def wait_gone(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None,
                  actionable: bool = False) -> "Locator":
        """Waits until nothing matches the selector (WaitForGone); returns the locator.

        With ``actionable``, until nothing a user could act on matches (a hidden page's controls
        stay in the tree). Also ends when the selected window closes.

        Raises:
            WaitTimeoutError: something still matched in time.
        """
        message = self._message(timeout, refresh)
        message.actionable = actionable
        self.client._call("WaitForGone", message)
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

    def text(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None,
             report_bridge_errors: bool = True) -> str:
        """The text of a matching element (GetText); empty when it has none.

        Raises:
            ApplicationNotRespondingError: the application does not respond (stopped, or busy), so
                its text could not be read; ``report_bridge_errors=False`` answers ``""`` instead.
            BridgeError: the application refused the read (likewise).
        """
        message = self._message(timeout, refresh)
        message.report_bridge_errors = report_bridge_errors
        return str(self.client._call("GetText", message).text)

    def actions(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None,
                report_bridge_errors: bool = True) -> List[str]:
        """The action names of a matching element (GetActions), lower case with ``_`` for blanks.

        Raises as :meth:`text` does; ``report_bridge_errors=False`` answers ``[]`` instead.
        """
        message = self._message(timeout, refresh)
        message.report_bridge_errors = report_bridge_errors
        response = self.client._call("GetActions", message)
        return [action.name for action in response.actions]

    def do(self, action: str, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Performs the named action of a matching element (DoAction).

        Raises:
            BridgeError: the element has no such action, or the application refused it.
        """
        request = jab_pb2.DoActionRequest(locator=self._message(timeout, refresh), action=jab_pb2.Action(name=action))
        self.client._call("DoAction", request)

    def click(self, offset: Optional[Tuple[int, int]] = None, *, button: MouseButton = "left", count: int = 1,
              modifiers: Union[str, Tuple[str, ...], List[str]] = (), mouse: bool = False,
              timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Clicks a matching element.

        Plainly, ``click()`` performs the element's ``click`` action (DoAction), which works wherever
        the element is, on the screen or not. With an ``offset``, another ``button``, a ``count``
        above 1, ``modifiers`` or ``mouse=True`` it clicks with the mouse instead (Click): at
        ``offset`` pixels ``(x, y)`` from the element's top-left corner, or at its centre, where a
        real click there would land; for canvases, maps and editors that have no accessible
        children, double clicks and context menus.

        Args:
            button: ``"left"``, ``"right"`` or ``"middle"``.
            count: 1 a click, 2 a double click, 3 a triple click.
            modifiers: keys held during the click, ``"Shift+Ctrl"`` or ``("Shift", "Ctrl")``.

        Raises:
            BridgeError: (the action) the element has no click action, or the application refused it.
            InvalidArgumentError: (the mouse) the offset lies outside the element, more than three
                clicks, or an unknown modifier.
            PreconditionError: (the mouse) the element is not showing, has no bounds on the screen,
                or its point lies outside the selected window.
        """
        if offset is None and button == "left" and count == 1 and not modifiers and not mouse:
            self.do("click", timeout=timeout, refresh=refresh)
            return
        request = _click_request(button, count, modifiers)
        request.locator.CopyFrom(self._message(timeout, refresh))
        if offset is not None:
            request.offset.x, request.offset.y = offset
        self.client._call("Click", request)

    def set_text(self, text: str, *, commit: TextCommit = "none", timeout: Optional[float] = None,
                 refresh: Optional[bool] = None) -> None:
        """Replaces the whole text of a matching editable element (SetText); ``""`` empties it.

        A focusable element is given the keyboard focus first. Then ``commit`` says what follows:
        ``"none"`` (the focus stays on it), ``"enter"`` (presses Enter in it) or ``"tab"`` (moves
        the focus on with Tab, as a user leaving the field; an application that commits a field
        when it loses the focus commits it then).

        Raises:
            PreconditionError: "element has no editable text", "the keyboard focus did not move to
                the element", or (with a commit) "element cannot take the keyboard focus".
            InvalidArgumentError: a NUL in the text.
            ValueError: an unknown ``commit``.
        """
        if commit not in _COMMITS:
            raise ValueError(f"commit is one of {', '.join(map(repr, _COMMITS))}, not {commit!r}")
        request = jab_pb2.SetTextRequest(locator=self._message(timeout, refresh), text=text,
                                         commit=_COMMITS[commit])
        self.client._call("SetText", request)

    def focus(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Gives a matching element the keyboard focus (Focus).

        Raises:
            PreconditionError: "element cannot take the keyboard focus".
        """
        self.client._call("Focus", self._message(timeout, refresh))

    def press(self, *keys: str, text: Optional[str] = None, timeout: Optional[float] = None,
              refresh: Optional[bool] = None) -> None:
        """Focuses a matching element and sends it key chords, then ``text`` (PressKeys), as
        :meth:`Client.press`. No key is sent unless the focus arrived on the element.

        Raises:
            InvalidArgumentError: an unknown key name, or a NUL in the text (nothing is sent then).
            PreconditionError: "element cannot take the keyboard focus", "the keyboard focus did
                not move to the element".
        """
        request = jab_pb2.KeysRequest(locator=self._message(timeout, refresh), keys=_keys(keys, text),
                                      text=text or "")
        self.client._call("PressKeys", request)

    def select(self, *, mode: SelectMode = "replace", timeout: Optional[float] = None,
               refresh: Optional[bool] = None) -> None:
        """Selects a matching element within its parent's selection (Select): a list item, a table
        cell, a tab, a tree row; an entry of a combo box's list sets the combo box's value.

        Args:
            mode: ``"replace"`` the parent's selection with the element, ``"add"`` it to the
                selection, or ``"remove"`` it.

        Raises:
            PreconditionError: "element's parent offers no selection", "element has no index in its
                parent".
            BridgeError: the application did not take the change.
        """
        if mode not in _SELECT_MODES:
            raise ValueError(f"mode must be 'replace', 'add' or 'remove', not {mode!r}")
        request = jab_pb2.SelectRequest(locator=self._message(timeout, refresh), mode=_SELECT_MODES[mode])
        self.client._call("Select", request)

    def add_to_selection(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Adds a matching element to its parent's selection: ``select(mode="add")``."""
        self.select(mode="add", timeout=timeout, refresh=refresh)

    def remove_from_selection(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Removes a matching element from its parent's selection: ``select(mode="remove")``."""
        self.select(mode="remove", timeout=timeout, refresh=refresh)

    def clear_selection(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> None:
        """Clears the selection of a matching container: list, table, tab list, combo box (ClearSelection).

        Raises:
            PreconditionError: "element offers no selection".
        """
        self.client._call("ClearSelection", self._message(timeout, refresh))

    def selection(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> List[ElementInfo]:
        """The selected children of a matching container (GetSelection).

        Raises:
            PreconditionError: "element offers no selection".
        """
        response = self.client._call("GetSelection", self._message(timeout, refresh))
        return [_from_message(ElementInfo, element) for element in response.elements]

    def value(self, *, timeout: Optional[float] = None, refresh: Optional[bool] = None) -> Value:
        """The current, minimum and maximum value of a matching slider, spinner, progress or scroll
        bar (GetValue).

        Raises:
            PreconditionError: "element has no value".
        """
        return _from_message(Value, self.client._call("GetValue", self._message(timeout, refresh)))

    def table(self, first_row: int = 0, row_count: int = 0, *, timeout: Optional[float] = None,
              refresh: Optional[bool] = None) -> Table:
        """A page of a matching table's rows with its headers and sizes (GetTable).

        Args:
            first_row: the first row of the page.
            row_count: how many rows, at most :data:`MAX_TABLE_ROWS_PER_READ`; 0 reads every row
                from ``first_row`` on up to that limit. :meth:`rows` reads the whole table.

        Raises:
            PreconditionError: "element is not a table".
            InvalidArgumentError: a negative argument, ``row_count`` above the limit, or
                ``first_row`` past the table's last row.
        """
        request = jab_pb2.TableRequest(locator=self._message(timeout, refresh), first_row=first_row,
                                       row_count=row_count)
        return _table_from(self.client._call("GetTable", request), first_row)

    def rows(self, *, page_size: int = MAX_TABLE_ROWS_PER_READ, timeout: Optional[float] = None,
             refresh: Optional[bool] = None) -> Iterator[TableRow]:
        """Every row of a matching table, read in pages of ``page_size`` rows as the iteration
        goes on (GetTable). Rows the application adds or removes meanwhile shift the pages: the
        iteration ends where the table ends when the page is read."""
        if not 1 <= page_size <= MAX_TABLE_ROWS_PER_READ:
            raise ValueError(f"page_size must be 1 to {MAX_TABLE_ROWS_PER_READ}, not {page_size!r}")
        _milliseconds(timeout)  # refuses a negative time-out now, not at the first row
        return self._pages(page_size, timeout, refresh)

    def _pages(self, page_size: int, timeout: Optional[float], refresh: Optional[bool]) -> Iterator[TableRow]:
        next_row = 0
        while True:
            try:
                page = self.table(next_row, page_size, timeout=timeout, refresh=refresh)
            except InvalidArgumentError as error:
                if next_row > 0 and error.code == grpc.StatusCode.OUT_OF_RANGE:
                    return  # the table lost rows since the last page
                raise
            yield from page.rows
            next_row += len(page.rows)
            if not page.rows or next_row >= page.row_count:
                return

    def screenshot(self, path: Union[str, "os.PathLike[str]", None] = None, *, timeout: Optional[float] = None,
                   refresh: Optional[bool] = None) -> Screenshot:
        """A PNG of what the screen shows inside a matching element's bounds (Screenshot), written to
        ``path`` when given.

        Raises:
            PreconditionError: the element is not showing, or has no bounds on the screen.
        """
        request = jab_pb2.ScreenshotRequest(locator=self._message(timeout, refresh))
        shot = _screenshot_from(self.client._call("Screenshot", request))
        if path is not None:
            shot.save(path)
        return shot

    def explain(self) -> Explanation:
        """What the selector matches now and why nothing when it matches nothing
        (:meth:`Client.explain`)."""
        return self.client.explain(self.selector)

    def suggest(self) -> Suggestion:
        """Selectors for the selector's first match now (:meth:`Client.suggest`)."""
        return self.client.suggest(self.selector)


def _title_test(title: Optional[str], contains: Optional[str], matches: Union[str, Pattern[str], None],
                ignore_case: bool = False) -> Any:
    given = [t for t in (title, contains, matches) if t is not None]
    if len(given) != 1:
        raise ValueError("give exactly one of title, title_contains and title_matches")

    def fold(text: str) -> str:
        return text.casefold() if ignore_case else text

    if title is not None:
        wanted = fold(title)
        return lambda text: fold(text) == wanted
    if contains is not None:
        part = fold(contains)
        return lambda text: part in fold(text)
    assert matches is not None
    if isinstance(matches, str):
        pattern = re.compile(matches, re.IGNORECASE if ignore_case else 0)
    else:
        pattern = re.compile(matches.pattern, matches.flags | re.IGNORECASE) if ignore_case else matches
    return lambda text: pattern.search(text) is not None


def _window_locator(title: Optional[str], contains: Optional[str],
                    matches: Union[str, Pattern[str], None], ignore_case: bool = False) -> Any:
    """The WaitForWindow request for a title test, or None when RE2 cannot express it."""
    if title is not None:
        return jab_pb2.WindowLocator(title=title, match=jab_pb2.EXACT, ignore_case=ignore_case) if title else None
    if contains is not None:
        return (jab_pb2.WindowLocator(title=contains, match=jab_pb2.CONTAINS, ignore_case=ignore_case)
                if contains else None)
    if isinstance(matches, str):
        return (jab_pb2.WindowLocator(title=matches, match=jab_pb2.REGEX, ignore_case=ignore_case)
                if matches else None)
    assert matches is not None
    flags = matches.flags & ~re.UNICODE
    inline = ""
    for flag, letter in _RE2_FLAGS:
        if flags & flag:
            inline += letter
            flags &= ~flag
    if flags or not matches.pattern:
        return None  # re.VERBOSE, re.ASCII, ...: Python's own matching decides
    pattern = f"(?{inline}){matches.pattern}" if inline else matches.pattern
    return jab_pb2.WindowLocator(title=pattern, match=jab_pb2.REGEX, ignore_case=ignore_case)


def _describe(title: Optional[str], contains: Optional[str], matches: Union[str, Pattern[str], None],
              ignore_case: bool = False) -> str:
    how = " (ignoring case)" if ignore_case else ""
    if title is not None:
        return f"has the title {title!r}{how}"
    if contains is not None:
        return f"has a title containing {contains!r}{how}"
    pattern = matches.pattern if isinstance(matches, re.Pattern) else matches
    return f"has a title matching {pattern!r}{how}"


def _timed_out(title: Optional[str], contains: Optional[str], matches: Union[str, Pattern[str], None],
               timeout: float, ignore_case: bool = False) -> str:
    return f"no Java window {_describe(title, contains, matches, ignore_case)} appeared within {timeout:g} s"


def _several(found: List[Window]) -> str:
    return "several Java windows match: " + ", ".join(f"{w.hwnd} {w.title!r}" for w in found)

