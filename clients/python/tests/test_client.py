"""The client against the real server and the Swing test application: windows, locators, and the
exceptions that the server's statuses become."""

from __future__ import annotations

import re
import time
import zlib

import grpc
import pytest

import corvane
from corvane.testing import AppProcess

from conftest import MAIN_TITLE, wait_until

PRESS_ME = "push_button[name='Press Me']"



# Windows ---------------------------------------------------------------------------------------

def test_windows_lists_the_application_window(corvane_app: corvane.Client, corvane_app_process: AppProcess) -> None:
    window = corvane_app_process.window
    assert window is not None and window.title == MAIN_TITLE
    assert window in corvane_app.windows()


@pytest.mark.parametrize("how", [
    {"title": MAIN_TITLE},
    {"title_contains": "Swing Te"},
    {"title_matches": r"^Corvane\s+Swing"},
    {"title_matches": re.compile(r"swing test$", re.IGNORECASE)},
    {"by_window": True},
    {"by_hwnd": True},
])
def test_select_window_by_handle_or_title(fresh_server, corvane_app_process: AppProcess,  # type: ignore[no-untyped-def]
                                          how: dict) -> None:
    expected = corvane_app_process.window
    assert expected is not None
    # A server of its own starts without a selection, so what is selected below is this call's doing.
    with fresh_server.client() as client:
        with pytest.raises(corvane.NoWindowSelectedError):
            client.selected_hwnd()
        if how.get("by_window"):
            selected = client.select_window(expected)
        elif how.get("by_hwnd"):
            selected = client.select_window(expected.hwnd)
        else:
            selected = client.select_window(**how)
        assert selected == expected
        assert client.selected_hwnd() == expected.hwnd
        assert client.locator(PRESS_ME).info().name == "Press Me"


def test_select_window_refuses_unknown_and_ambiguous_titles(corvane_app: corvane.Client,
                                                            corvane_app_process: AppProcess) -> None:
    with pytest.raises(corvane.WindowNotFoundError) as missing:
        corvane_app.select_window(title="No Such Window")
    assert "'No Such Window'" in str(missing.value) and repr(MAIN_TITLE) in str(missing.value)
    assert isinstance(missing.value, LookupError)

    corvane_app_process.send("open-frame Corvane Second")
    second = corvane_app.wait_for_window(title="Corvane Second", timeout=60)
    try:
        with pytest.raises(corvane.AmbiguousWindowError) as several:
            corvane_app.select_window(title_contains="Corvane")
        assert "Corvane Second" in str(several.value) and MAIN_TITLE in str(several.value)
        with pytest.raises(corvane.AmbiguousWindowError):
            corvane_app.wait_for_window(title_matches="^Corvane", timeout=1)
        # A refused selection changes nothing.
        assert corvane_app.selected_hwnd() == corvane_app_process.window.hwnd  # type: ignore[union-attr]
    finally:
        corvane_app_process.send("close Corvane Second")
        wait_until(lambda: second not in corvane_app.windows())


def test_select_window_with_a_dead_handle_is_the_servers_invalid_argument(corvane_app: corvane.Client) -> None:
    with pytest.raises(corvane.InvalidArgumentError) as refused:
        corvane_app.select_window(12345)
    assert refused.value.code == grpc.StatusCode.INVALID_ARGUMENT
    assert refused.value.method == "SelectWindow"
    assert str(refused.value).endswith("does not contain a hwnd to a valid Java window")


@pytest.mark.parametrize("arguments", [
    {},
    {"title": "a", "title_contains": "b"},
    {"window": 1, "title": "a"},
])
def test_select_window_needs_exactly_one_choice(corvane_app: corvane.Client, arguments: dict) -> None:
    with pytest.raises(ValueError):
        corvane_app.select_window(**arguments)


def test_wait_for_window_times_out_with_the_title_in_the_message(corvane_app: corvane.Client) -> None:
    with pytest.raises(corvane.WaitTimeoutError, match="'Never There'"):
        corvane_app.wait_for_window(title="Never There", timeout=0.3)


def test_version_and_refresh(corvane_app: corvane.Client) -> None:
    version = corvane_app.version()
    assert re.match(r"\d+", version.vm_version), version
    corvane_app.refresh()
    assert corvane_app.locator(PRESS_ME).exists()


# Locators --------------------------------------------------------------------------------------

def test_info_reads_the_element(corvane_app: corvane.Client) -> None:
    info = corvane_app.locator(PRESS_ME).info(timeout=30)
    assert (info.role, info.name) == ("push_button", "Press Me")
    assert "enabled" in info.states and "enabled" in info.states_en_us
    assert isinstance(info.states, tuple)
    assert info.width > 0 and info.height > 0 and info.accessible_action


def test_text_actions_and_click(corvane_app: corvane.Client) -> None:
    counter = corvane_app.locator("label[name^='Pressed ']")
    before = int(counter.info().name.split()[1])
    button = corvane_app.locator(PRESS_ME)
    assert "click" in button.actions()
    button.click()
    # A label's new text fires no accessibility event, so the snapshot is rebuilt to see it.
    pressed_once = corvane_app.locator(f"label[name='Pressed {before + 1} times']")
    wait_until(lambda: corvane_app.refresh() or pressed_once.exists())
    button.do("click")
    pressed_twice = corvane_app.locator(f"label[name='Pressed {before + 2} times']", refresh=True)

    def seen_after_refresh_before_fail() -> bool:
        try:
            pressed_twice.wait(timeout=0)
            return True
        except corvane.WaitTimeoutError:
            return False

    wait_until(seen_after_refresh_before_fail)
    assert corvane_app.locator("text:not([name='Long Text'])").text() == "Field text"
    long_text = corvane_app.locator("text[name='Long Text']").text()
    assert len(long_text) == 9999 and long_text.startswith("abcdefghij")  # U+1F600 is one character


def test_a_text_read_while_the_application_is_busy_raises_and_the_next_read_answers(
        corvane_app: corvane.Client, corvane_app_process: AppProcess) -> None:
    field = corvane_app.locator("text:not([name='Long Text'])", timeout=30)
    corvane_app.refresh()  # a snapshot none of whose texts has been read yet
    # The agent gives each read up after 5 s: the stall outlasts both reads below with room.
    corvane_app_process.send("sleep 30000")
    wait_until(lambda: "sleeping" in corvane_app_process.output)
    with pytest.raises(corvane.ApplicationNotRespondingError,
                       match=r"^The selected window's application does not respond \(JAB call "):
        field.text()
    assert field.text(report_bridge_errors=False) == ""
    wait_until(lambda: "done sleep" in corvane_app_process.output, timeout=90)
    # The failed reads were not kept: no refresh is needed.
    assert field.text() == "Field text"


def test_all_count_and_exists_answer_at_once(corvane_app: corvane.Client) -> None:
    buttons = corvane_app.locator("push_button").all()
    names = {b.name for b in buttons}
    assert {"Press Me", "Open Modal", "Dynamic 0"} <= names
    assert all(b.role == "push_button" for b in buttons)
    assert corvane_app.locator("push_button").count() == len(buttons)
    nothing = corvane_app.locator("push_button[name='Nothing Like This']", timeout=60)
    started = time.monotonic()
    assert nothing.all() == [] and not nothing.exists()
    assert time.monotonic() - started < 30  # no waiting, even with a long time-out


def test_wait_sees_an_element_created_later(corvane_app: corvane.Client, corvane_app_process: AppProcess) -> None:
    later = corvane_app.locator("push_button[name='Made Later']")
    assert not later.exists()
    corvane_app_process.send("add Made Later")
    try:
        assert later.wait(timeout=60) is later
        assert later.info().name == "Made Later"
    finally:
        corvane_app_process.send("remove Made Later")


def test_watch_follows_a_label_as_the_application_renames_it(corvane_app: corvane.Client,
                                                               corvane_app_process: AppProcess) -> None:
    watched = "label[name^='Pressed '], label[name='Watched From Python']"
    with corvane_app.watch(watched) as watch:
        events = iter(watch)
        added = next(events)
        assert (added.kind, added.element is not None and added.element.role) == ("added", "label")
        assert added.element is not None and added.element.name.startswith("Pressed ")
        original = added.element.name
        assert next(events).kind == "synced"
        corvane_app_process.send("rename counter Watched From Python")
        try:
            changed = next(events)
            assert (changed.kind, changed.element_id) == ("changed", added.element_id)
            assert changed.element is not None and changed.element.name == "Watched From Python"
        finally:
            corvane_app_process.send(f"rename counter {original}")
        restored = next(events)
        assert restored.element is not None and restored.element.name == original
    assert list(events) == []  # closed: the iteration ends quietly


def test_race_answers_the_position_of_the_first_match(corvane_app: corvane.Client) -> None:
    assert corvane_app.race("push_button[name='Absent']", PRESS_ME, timeout=30) == 1
    assert corvane_app.race(PRESS_ME, "push_button[name='Open Modal']", timeout=30) == 0
    # The end of the server's message: pytest 8 and later also match the error's notes (the hint),
    # after a line break.
    with pytest.raises(corvane.WaitTimeoutError,
                       match=r"^No element matched any of selectors .* within timeout of 100ms(\n|$)"):
        corvane_app.race("push_button[name='Absent']", timeout=0.1)


def test_options_of_the_locator_and_of_one_call(corvane_app: corvane.Client) -> None:
    absent = corvane_app.locator("push_button[name='Absent']", timeout=0.25)
    with pytest.raises(corvane.WaitTimeoutError, match=r"within timeout of 250ms(\n|$)"):
        absent.wait()
    with pytest.raises(corvane.WaitTimeoutError, match=r"within timeout of 0ms(\n|$)"):
        absent.info(timeout=0)
    with pytest.raises(corvane.WaitTimeoutError, match=r"within timeout of 120ms(\n|$)"):
        absent.with_options(timeout=0.12).text()
    with pytest.raises(ValueError):
        corvane_app.locator(PRESS_ME, timeout=-1)
    with pytest.raises(ValueError):
        corvane_app.locator(PRESS_ME).info(timeout=-0.5)


# Statuses become exceptions ---------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda app: app.locator("push_button[").all(),
    lambda app: app.locator("push_button[name=").info(timeout=1),
    lambda app: app.race(PRESS_ME, "]", timeout=1),
    lambda app: app.locator("$").do("click"),
])
def test_bad_selectors_are_invalid_selector_errors(corvane_app: corvane.Client, call) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(corvane.InvalidSelectorError) as refused:
        call(corvane_app)
    assert refused.value.code == grpc.StatusCode.INVALID_ARGUMENT
    assert str(refused.value).startswith(("Parse error: ", "Lexing error: "))
    assert isinstance(refused.value, ValueError)


def test_missing_action_is_a_bridge_error_and_performs_nothing(corvane_app: corvane.Client) -> None:
    counter = corvane_app.locator("label[name^='Pressed ']").info().name
    with pytest.raises(corvane.BridgeError) as refused:
        corvane_app.locator(PRESS_ME).do("no_such_action")
    assert refused.value.code == grpc.StatusCode.INTERNAL and str(refused.value).startswith("No ")
    assert "no_such_action" in str(refused.value)
    corvane_app.locator("label").all()  # a round trip through the server after the refusal
    assert corvane_app.locator("label[name^='Pressed ']").info().name == counter


def test_timeout_is_a_wait_timeout_error_with_the_servers_text(corvane_app: corvane.Client) -> None:
    with pytest.raises(corvane.WaitTimeoutError) as late:
        corvane_app.locator("push_button[name='Absent']").wait(timeout=0.2)
    assert str(late.value) == "No element matched selector push_button[name='Absent'] within timeout of 200ms"
    assert late.value.code == grpc.StatusCode.DEADLINE_EXCEEDED and late.value.method == "WaitFor"
    assert isinstance(late.value, TimeoutError)


def test_without_a_selected_window(fresh_server) -> None:  # type: ignore[no-untyped-def]
    with fresh_server.client() as client:
        for call in (client.selected_hwnd, client.refresh, client.version, client.locator(PRESS_ME).all):
            with pytest.raises(corvane.NoWindowSelectedError, match=r"^No window selected\. Call SelectWindow first\.$"):
                call()
        # Waiting methods wait for a window like for anything else.
        with pytest.raises(corvane.WaitTimeoutError):
            client.locator(PRESS_ME).wait(timeout=0.1)


def test_unreachable_server(fresh_server) -> None:  # type: ignore[no-untyped-def]
    address = fresh_server.address
    fresh_server.stop()
    with pytest.raises(corvane.ServerUnavailableError, match=re.escape(address)) as refused:
        corvane.Client(address, connect_timeout=0.5)
    assert isinstance(refused.value, ConnectionError)
    lazy = corvane.Client(address, connect_timeout=None)
    with pytest.raises(corvane.ServerUnavailableError) as failed:
        lazy.windows()
    assert failed.value.code == grpc.StatusCode.UNAVAILABLE and failed.value.method == "ListJavaWindows"
    lazy.close()


class FakeCall(grpc.RpcError, grpc.Call):  # type: ignore[misc]
    """A failed call as grpcio raises it, for the codes the twelve methods never answer."""

    def __init__(self, code: grpc.StatusCode, details: str) -> None:
        self._code, self._details = code, details

    def code(self) -> grpc.StatusCode:
        return self._code

    def details(self) -> str:
        return self._details

    def initial_metadata(self):  # type: ignore[no-untyped-def]
        return ()

    def trailing_metadata(self):  # type: ignore[no-untyped-def]
        return ()

    def is_active(self) -> bool:
        return False

    def time_remaining(self):  # type: ignore[no-untyped-def]
        return None

    def cancel(self) -> bool:
        return False

    def add_callback(self, callback) -> bool:  # type: ignore[no-untyped-def]
        return False


@pytest.mark.parametrize("code, details, kind, text", [
    (grpc.StatusCode.NOT_FOUND, "No element matches selector x", corvane.NotFoundError, "No element matches selector x"),
    (grpc.StatusCode.OUT_OF_RANGE, "too large", corvane.InvalidArgumentError, "too large"),
    (grpc.StatusCode.INVALID_ARGUMENT, "Parse error: at 3", corvane.InvalidSelectorError, "Parse error: at 3"),
    (grpc.StatusCode.INVALID_ARGUMENT, "locator argument must be specified", corvane.InvalidArgumentError,
     "locator argument must be specified"),
    (grpc.StatusCode.UNIMPLEMENTED, "", corvane.UnsupportedMethodError, "TypeText failed with UNIMPLEMENTED"),
    (grpc.StatusCode.FAILED_PRECONDITION, "the element is not editable", corvane.PreconditionError,
     "the element is not editable"),
    (grpc.StatusCode.FAILED_PRECONDITION, "No window selected. Call SelectWindow first.",
     corvane.NoWindowSelectedError, "No window selected. Call SelectWindow first."),
    (grpc.StatusCode.PERMISSION_DENIED, "no", corvane.CorvaneError, "no"),
    (grpc.StatusCode.UNAVAILABLE, "failed to connect to all addresses", corvane.ServerUnavailableError,
     "failed to connect to all addresses"),
    (grpc.StatusCode.UNAVAILABLE, "The selected window's application does not respond (JAB call getAccessibleActions "
     "failed). Call RefreshTree once it responds again.", corvane.ApplicationNotRespondingError,
     "The selected window's application does not respond (JAB call getAccessibleActions failed). Call RefreshTree "
     "once it responds again."),
])
def test_status_codes_map_to_exceptions(code: grpc.StatusCode, details: str, kind: type, text: str) -> None:
    error = corvane._errors.error_from_rpc(FakeCall(code, details), "TypeText")
    assert type(error) is kind and str(error) == text and error.code == code and error.method == "TypeText"


# Screenshots -----------------------------------------------------------------------------------

SWATCH = "panel[name='Colour Swatch']"
SWATCH_RGB = (0x1E, 0x90, 0xC8)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_pixels(png: bytes) -> "tuple[int, int, list[bytes]]":
    """Width, height and the rows (RGB bytes) of an 8-bit RGB PNG, decoded with zlib alone."""
    assert png.startswith(PNG_SIGNATURE)
    position, data, header = len(PNG_SIGNATURE), b"", b""
    while position < len(png):
        length = int.from_bytes(png[position:position + 4], "big")
        kind, body = png[position + 4:position + 8], png[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            data += body
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    assert header[8:10] == b"\x08\x02", "8-bit RGB"
    raw, stride, rows = zlib.decompress(data), width * 3, []
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 3] if i >= 3 else 0
            up, corner = previous[i], previous[i - 3] if i >= 3 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def test_screenshot_of_an_element_shows_its_bounds(corvane_app: corvane.Client, tmp_path) -> None:  # type: ignore[no-untyped-def]
    swatch = corvane_app.locator(SWATCH)
    info = swatch.info()
    target = tmp_path / "swatch.png"
    shot = swatch.screenshot(target)
    assert (shot.x, shot.y, shot.width, shot.height) == (info.x, info.y, info.width, info.height)
    assert target.read_bytes() == shot.png
    width, height, rows = png_pixels(shot.png)
    assert (width, height) == (info.width, info.height)
    # The swatch is one solid colour: every pixel of it.
    assert all(row == bytes(SWATCH_RGB) * width for row in rows)


def test_screenshot_of_a_window(corvane_app: corvane.Client, corvane_app_process: AppProcess, tmp_path) -> None:  # type: ignore[no-untyped-def]
    selected = corvane_app.screenshot()
    window = corvane_app_process.window
    assert window is not None
    given = corvane_app.screenshot(window, path=tmp_path / "window.png")
    assert (tmp_path / "window.png").read_bytes() == given.png
    for shot in (selected, given):
        width, height, rows = png_pixels(shot.png)
        assert (width, height) == (shot.width, shot.height)
        assert (width, height) == (given.width, given.height) and (shot.x, shot.y) == (given.x, given.y)
    # The window holds the swatch: its pixels are in the window's picture where its bounds say.
    swatch = corvane_app.locator(SWATCH).info()
    _, _, rows = png_pixels(given.png)
    middle = rows[swatch.y - given.y + swatch.height // 2]
    column = swatch.x - given.x + swatch.width // 2
    assert middle[column * 3:column * 3 + 3] == bytes(SWATCH_RGB)
    assert "png=" not in repr(given)  # the bytes stay out of the repr

    with pytest.raises(corvane.InvalidArgumentError) as dead:
        corvane_app.screenshot(12345)
    assert dead.value.method == "Screenshot"


def test_screenshot_without_a_selected_window(fresh_server) -> None:  # type: ignore[no-untyped-def]
    with fresh_server.client() as client:
        with pytest.raises(corvane.NoWindowSelectedError):
            client.screenshot()


@pytest.mark.parametrize("test, expected", [
    ({"title": "Order Form"}, ("Order Form", "EXACT")),
    ({"title_contains": "Order"}, ("Order", "CONTAINS")),
    ({"title_matches": r"^Order\s"}, (r"^Order\s", "REGEX")),
    ({"title_matches": re.compile("order", re.IGNORECASE)}, ("(?i)order", "REGEX")),
    ({"title_matches": re.compile("a.b$", re.DOTALL | re.MULTILINE)}, ("(?ms)a.b$", "REGEX")),
    # What RE2 cannot be told is left to the client's own polling.
    ({"title_matches": re.compile("a b", re.VERBOSE)}, None),
    ({"title_matches": re.compile(r"\w", re.ASCII)}, None),
    ({"title": ""}, None),
])
def test_title_tests_become_the_servers_window_locator(test: dict, expected: object) -> None:
    from corvane._client import _window_locator
    from corvane._proto import jab_pb2

    request = _window_locator(test.get("title"), test.get("title_contains"), test.get("title_matches"))
    if expected is None:
        assert request is None
    else:
        assert (request.title, jab_pb2.TitleMatch.Name(request.match)) == expected
        assert not request.HasField("timeout_ms")


def test_wait_for_window_polls_a_server_without_wait_for_window(corvane_app: corvane.Client,  # type: ignore[no-untyped-def]
                                                                corvane_app_process: AppProcess, monkeypatch) -> None:
    asked = []

    def unimplemented(request):  # type: ignore[no-untyped-def]
        asked.append(request.title)
        raise FakeCall(grpc.StatusCode.UNIMPLEMENTED, "")

    monkeypatch.setattr(corvane_app._stub, "WaitForWindow", unimplemented)
    assert corvane_app.wait_for_window(title=MAIN_TITLE, timeout=30) == corvane_app_process.window
    with pytest.raises(corvane.WaitTimeoutError, match="^no Java window has the title 'Never There' appeared") as late:
        corvane_app.wait_for_window(title="Never There", timeout=0.2, interval=0.05)
    assert late.value.method is None  # the client's own waiting ran out
    assert asked == [MAIN_TITLE, "Never There"]
