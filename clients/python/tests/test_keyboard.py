"""Typed text, SetText's commits and a focus that does not arrive, through the client against the real
server and the Swing test application's "Keyboard Form"."""

from __future__ import annotations

from typing import Iterator

import pytest

import corvane
from corvane.testing import AppProcess

KEYBOARD_TITLE = "Keyboard Form"
PLAIN = "text[name='Plain Field']"
COMMIT_FIELD = "text[name='Commit Field']"
HIDDEN = "text[name='Hidden Field']"


@pytest.fixture(scope="module")
def keyboard(corvane_app: corvane.Client, corvane_app_process: AppProcess) -> Iterator[corvane.Client]:
    """The application's "Keyboard Form", selected."""
    corvane_app_process.send("keyboard open")
    window = corvane_app.wait_for_window(title=KEYBOARD_TITLE, timeout=90)
    corvane_app.select_window(window)
    yield corvane_app
    corvane_app_process.send(f"close {KEYBOARD_TITLE}")


def test_press_types_text_after_the_chords(keyboard: corvane.Client) -> None:
    plain = keyboard.locator(PLAIN)
    plain.press("x", "Backspace", text="\u00e9\U0001F600 Ab!")
    keyboard.locator(f"{PLAIN}[text='\u00e9\U0001F600 Ab!']").wait(timeout=60)
    keyboard.press(text="?")  # to the focus, still the field
    keyboard.locator(f"{PLAIN}[text='\u00e9\U0001F600 Ab!?']").wait(timeout=60)

    with pytest.raises(corvane.InvalidArgumentError) as nul:
        plain.press(text="a\0b")
    assert "NUL" in str(nul.value)
    with pytest.raises(ValueError):
        plain.press()
    with pytest.raises(TypeError):
        plain.press(text=7)  # type: ignore[arg-type]
    assert plain.text() == "\u00e9\U0001F600 Ab!?"


def test_set_text_commits_as_asked(keyboard: corvane.Client) -> None:
    field = keyboard.locator(COMMIT_FIELD)
    field.set_text("enter", commit="enter")
    keyboard.locator("label[name='Committed: enter']").wait(timeout=60)
    field.set_text("tab", commit="tab")
    keyboard.locator("label[name='Committed: tab']").wait(timeout=60)
    with pytest.raises(ValueError):
        field.set_text("x", commit="later")  # type: ignore[arg-type]
    with pytest.raises(corvane.InvalidArgumentError):
        field.set_text("a\0b")
    assert field.text() == "tab"


def test_a_field_that_cannot_have_the_focus_is_refused(keyboard: corvane.Client) -> None:
    hidden = keyboard.locator(HIDDEN, timeout=0.3)
    for attempt in (hidden.focus, lambda: hidden.press("x")):
        with pytest.raises(corvane.PreconditionError) as refused:
            attempt()
        assert str(refused.value).startswith("element is not showing")
