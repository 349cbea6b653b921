"""Mouse clicks through the client against the real server and the Swing test application's "Click
Pad": a canvas with no accessible children that logs, as its accessible description, the mouse events
of the last gesture it received; and a button."""

from __future__ import annotations

from typing import Iterator

import grpc
import pytest

import corvane
from corvane.testing import AppProcess

from conftest import wait_until

PAD_TITLE = "Click Pad"
CANVAS = "panel[name='Click Pad Canvas']"



@pytest.fixture(scope="module")
def pad(corvane_app: corvane.Client, corvane_app_process: AppProcess) -> Iterator[corvane.Client]:
    """The application's "Click Pad", selected."""
    corvane_app_process.send("open-click-pad")
    window = corvane_app.wait_for_window(title=PAD_TITLE, timeout=90)
    corvane_app.select_window(window)
    yield corvane_app
    corvane_app_process.send(f"close {PAD_TITLE}")


def gesture(pad: corvane.Client, expected: str, test: str = "=") -> str:
    """The canvas's log once it reads `expected` (ends with it, with `test` "$="), or what it reads
    when it never does."""
    canvas = pad.locator(f"{CANVAS}[description{test}'{expected}']")
    try:
        canvas.wait(timeout=60)
    except corvane.WaitTimeoutError:
        pass
    return pad.locator(CANVAS).info().description


def test_locator_and_screen_point_clicks_land_where_asked(pad: corvane.Client) -> None:
    canvas = pad.locator(CANVAS)
    canvas.click((7, 8), button="right")
    # The pointer enters the canvas, unless a click of another test brought it there before.
    expected = "moved 7,8; pressed 7,8 right 1 none popup; released 7,8 right 1 Meta; clicked 7,8 right 1 Meta"
    assert gesture(pad, expected, "$=").endswith(expected)

    canvas.click((20, 30), count=2, modifiers="Shift+Ctrl")
    expected = ("moved 20,30; pressed 20,30 left 1 Shift+Ctrl; released 20,30 left 1 Shift+Ctrl; "
                "clicked 20,30 left 1 Shift+Ctrl; pressed 20,30 left 2 Shift+Ctrl; "
                "released 20,30 left 2 Shift+Ctrl; clicked 20,30 left 2 Shift+Ctrl")
    assert gesture(pad, expected) == expected

    bounds = canvas.info()
    canvas.click(mouse=True)
    centre = f"{bounds.width // 2},{bounds.height // 2}"
    expected = f"moved {centre}; pressed {centre} left 1 none; released {centre} left 1 none; clicked {centre} left 1 none"
    assert gesture(pad, expected) == expected

    pad.click(bounds.x + 40, bounds.y + 50, button="middle", modifiers=("alt",))
    expected = "moved 40,50; pressed 40,50 middle 1 Alt; released 40,50 middle 1 Alt; clicked 40,50 middle 1 Alt"
    assert gesture(pad, expected) == expected


def test_a_plain_click_is_still_the_action_and_a_mouse_click_fires_it_too(
        pad: corvane.Client, corvane_app_process: AppProcess) -> None:
    button = pad.locator("push_button[name='Pad Button']")
    button.click()
    wait_until(lambda: "pad button 1" in corvane_app_process.output.splitlines())
    button.click(mouse=True)
    wait_until(lambda: "pad button 2" in corvane_app_process.output.splitlines())
    pad.locator("label[name='Pad button pressed 2 times']").wait(timeout=60)


def test_refusals(pad: corvane.Client) -> None:
    canvas = pad.locator(CANVAS)
    width = canvas.info().width
    with pytest.raises(corvane.InvalidArgumentError, match="^offset .* lies outside the element's bounds") as outside:
        canvas.click((width, 0))
    assert outside.value.method == "Click" and outside.value.code == grpc.StatusCode.INVALID_ARGUMENT
    with pytest.raises(corvane.InvalidArgumentError, match='^unknown modifier "Hyper"$'):
        canvas.click(modifiers="Shift+Hyper")
    with pytest.raises(corvane.InvalidArgumentError, match="^click_count must be at most 3, not 4$"):
        canvas.click(count=4)
    with pytest.raises(corvane.InvalidArgumentError, match="lies outside the selected window"):
        pad.click(-100000, -100000)
    # Refused before anything is sent.
    with pytest.raises(ValueError, match="button must be"):
        canvas.click(button="fourth")  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="count must be"):
        pad.click(1, 1, count=0)
