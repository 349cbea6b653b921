"""Filling, focusing, selecting, values, tables, keys and windows, through the client against the real
server and the Swing test application's "Order Form"."""

from __future__ import annotations

import re
from typing import Callable, Iterator, List

import grpc
import pytest

import corvane
from corvane.testing import AppProcess

from conftest import wait_until

FORM_TITLE = "Order Form"
CUSTOMER = "text[name='Customer']"
CITY = "text[name='City']"
FRUITS = "list[name='Fruits']"
PEOPLE = "table[name='People']"
VOLUME = "slider[name='Volume']"



def said(app: AppProcess, line: str) -> Callable[[], bool]:
    return lambda: line in app.output.splitlines()


@pytest.fixture(scope="module")
def form(corvane_app: corvane.Client, corvane_app_process: AppProcess) -> Iterator[corvane.Client]:
    """The application's "Order Form", selected."""
    corvane_app_process.send("open-form")
    window = corvane_app.wait_for_window(title=FORM_TITLE, timeout=90)
    corvane_app.select_window(window)
    yield corvane_app
    corvane_app_process.send(f"close {FORM_TITLE}")


def test_set_text_replaces_the_text_and_refuses_what_is_not_editable(form: corvane.Client) -> None:
    form.locator(CUSTOMER).set_text("Ada Lovelace")
    assert form.locator(CUSTOMER).text() == "Ada Lovelace"
    form.locator(CUSTOMER).set_text("Grace Hopper")
    assert form.locator(CUSTOMER).text() == "Grace Hopper"
    with pytest.raises(corvane.PreconditionError) as refused:
        form.locator("label[name='Customer']").set_text("x")
    assert str(refused.value) == "element has no editable text"
    assert refused.value.code == grpc.StatusCode.FAILED_PRECONDITION and refused.value.method == "SetText"
    assert form.locator("label[name='Customer']").exists()


def test_keys_go_to_the_focused_field(form: corvane.Client) -> None:
    city = form.locator(CITY)
    city.set_text("")
    city.focus()
    city.press("L", "y", "o", "n")
    # Typed keys reach the snapshot through the field's text events: wait for them.
    form.locator(f"{CITY}[text='Lyon']").wait(timeout=60)
    assert city.text() == "Lyon"
    # Without a locator the keys go to the window's focus owner, still the field.
    form.press("Backspace", "s")
    form.locator(f"{CITY}[text='Lyos']").wait(timeout=60)

    with pytest.raises(corvane.InvalidArgumentError) as unknown:
        city.press("a", "NoSuchKey")
    assert "NoSuchKey" in str(unknown.value) and unknown.value.method == "PressKeys"
    with pytest.raises(ValueError):
        city.press()
    with pytest.raises(TypeError):
        form.press(27)  # type: ignore[arg-type]
    form.locator(CUSTOMER).text()  # a round trip: nothing of the refused strokes was typed
    assert city.text() == "Lyos"


def test_focus_refuses_what_cannot_take_the_focus(form: corvane.Client) -> None:
    with pytest.raises(corvane.PreconditionError, match="^element cannot take the keyboard focus$"):
        form.locator("menu_item[name='Reset']").focus()  # a menu's item: not focusable


def test_select_add_remove_and_clear(form: corvane.Client, corvane_app_process: AppProcess) -> None:
    fruits = form.locator(FRUITS)

    def selected() -> List[str]:
        return [item.name for item in fruits.selection()]

    form.locator(f"{FRUITS} > label[name='Banana']").select()
    wait_until(said(corvane_app_process, "list Banana"))
    assert selected() == ["Banana"]
    # The snapshot sees the selection at once.
    assert [i.name for i in form.locator(f"{FRUITS} > label:require-state(selected)").all()] == ["Banana"]
    form.locator(f"{FRUITS} > label[name='Damson']").add_to_selection()
    wait_until(said(corvane_app_process, "list Banana,Damson"))
    assert selected() == ["Banana", "Damson"]
    form.locator(f"{FRUITS} > label[name='Apple']").select(mode="add")
    assert selected() == ["Apple", "Banana", "Damson"]
    form.locator(f"{FRUITS} > label[name='Banana']").remove_from_selection()
    assert selected() == ["Apple", "Damson"]
    form.locator(f"{FRUITS} > label[name='Cherry']").select(mode="replace")
    assert selected() == ["Cherry"]
    fruits.clear_selection()
    assert selected() == []

    with pytest.raises(ValueError):
        form.locator(f"{FRUITS} > label[name='Apple']").select(mode="toggle")  # type: ignore[arg-type]
    assert selected() == []
    with pytest.raises(corvane.PreconditionError, match="^element offers no selection$"):
        form.locator(CUSTOMER).selection()
    with pytest.raises(corvane.PreconditionError, match="^element offers no selection$"):
        form.locator(CUSTOMER).clear_selection()

    # An entry of a combo box's drop-down list sets the combo box's value.
    form.locator("combo_box[name='Size'] label[name='Large']").select()
    wait_until(said(corvane_app_process, "combo Large"))


def test_value_of_the_slider(form: corvane.Client) -> None:
    assert form.locator(VOLUME).value() == corvane.Value(current="40", minimum="0", maximum="100")
    with pytest.raises(corvane.PreconditionError, match="^element has no value$") as refused:
        form.locator(PEOPLE).value()
    assert refused.value.method == "GetValue"


def test_table_pages_and_rows(form: corvane.Client) -> None:
    people = form.locator(PEOPLE)
    page = people.table(10, 5)
    assert (page.row_count, page.column_count, page.first_row) == (25, 3, 10)
    assert page.headers == ("Name", "Age", "City")
    assert [row.index for row in page.rows] == list(range(10, 15))
    assert [row.texts for row in page.rows] == [(f"name{r}", str(20 + r), f"city{r}") for r in range(10, 15)]
    assert all(isinstance(cell, corvane.TableCell) for row in page.rows for cell in row.cells)

    whole = people.table()
    assert len(whole.rows) == 25 and whole.rows[-1].texts == ("name24", "44", "city24")
    assert people.table(25).rows == ()  # the end of the table is an empty page

    # Pages of 7 rows: 7 + 7 + 7 + 4, in order, nothing twice.
    rows = list(people.rows(page_size=7))
    assert [row.index for row in rows] == list(range(25))
    assert [row.texts[0] for row in rows] == [f"name{r}" for r in range(25)]

    with pytest.raises(corvane.InvalidArgumentError) as past:
        people.table(26)
    assert past.value.code == grpc.StatusCode.OUT_OF_RANGE
    with pytest.raises(corvane.InvalidArgumentError, match="1000"):
        people.table(0, corvane.MAX_TABLE_ROWS_PER_READ + 1)
    with pytest.raises(corvane.PreconditionError, match="^element is not a table$"):
        form.locator(VOLUME).table()
    for size in (0, corvane.MAX_TABLE_ROWS_PER_READ + 1):
        with pytest.raises(ValueError):
            people.rows(page_size=size)  # at once, not at the first row


def test_rows_reads_a_table_larger_than_one_request(form: corvane.Client, corvane_app_process: AppProcess) -> None:
    corvane_app_process.send("open-table 2100 2 Big Rows")
    big = form.wait_for_window(title="Big Rows", timeout=90)
    try:
        form.select_window(big)
        rows = form.locator("table[name='Big Table']").rows()
        seen = 0
        for expected, row in enumerate(rows):
            assert row.index == expected and row.texts == (f"r{expected}c0", f"r{expected}c1")
            seen += 1
        assert seen == 2100
    finally:
        form.select_window(title=FORM_TITLE)
        corvane_app_process.send("close Big Rows")
        wait_until(lambda: big not in form.windows())


def test_wait_for_window_and_close_window(form: corvane.Client, corvane_app_process: AppProcess) -> None:
    form.locator("push_button[name='About']").click()
    about = form.wait_for_window(title_contains="About", timeout=90)
    assert about.title == "About Order Form"
    # Python's regular expressions: flags RE2 knows go to the server; a look-behind RE2 refuses is
    # waited for by the client.
    assert form.wait_for_window(title_matches=re.compile("about ORDER", re.IGNORECASE), timeout=30) == about
    assert form.wait_for_window(title_matches=r"(?<=About )Order Form$", timeout=30) == about
    assert form.wait_for_window(title="About Order Form", timeout=30) == about

    form.close_window(about)
    wait_until(said(corvane_app_process, "closed About Order Form"))
    wait_until(lambda: about not in form.windows())
    with pytest.raises(corvane.InvalidArgumentError, match="does not contain a hwnd to a valid Java window$") as gone:
        form.close_window(about.hwnd)
    assert gone.value.method == "CloseWindow"
    with pytest.raises(corvane.WaitTimeoutError) as late:
        form.wait_for_window(title_contains="About", timeout=0.3)
    assert str(late.value) == "no Java window has a title containing 'About' appeared within 0.3 s"
    assert late.value.method == "WaitForWindow" and late.value.code == grpc.StatusCode.DEADLINE_EXCEEDED


def test_escape_closes_an_open_menu(form: corvane.Client, corvane_app_process: AppProcess) -> None:
    form.locator("menu[name='Options']").click()
    wait_until(said(corvane_app_process, "menu open Options"))
    form.press("Escape")
    wait_until(said(corvane_app_process, "menu closed Options"))


@pytest.fixture(scope="module")
def twins(corvane_app: corvane.Client, corvane_app_process: AppProcess) -> Iterator[corvane.Client]:
    """The application's "Twin Pages" (controls of the same names on two tab pages), selected."""
    corvane_app_process.send("open-twins")
    window = corvane_app.wait_for_window(title="Twin Pages", timeout=90)
    corvane_app.select_window(window)
    yield corvane_app
    corvane_app_process.send("close Twin Pages")
    wait_until(lambda: not corvane_app.find_windows(title="Twin Pages"))


def test_a_strict_locator_names_each_actionable_match(twins: corvane.Client) -> None:
    with pytest.raises(corvane.PreconditionError) as refused:
        twins.locator("text[name='Amount'], push_button[name='Apply']", strict=True).focus()
    assert "matches 2 actionable elements" in str(refused.value)
    # The hidden page's twin does not count: one actionable match is what strict asks for.
    assert twins.locator("push_button[name='Apply']", strict=True).info().name == "Apply"
    assert twins.locator("push_button[name='Apply']").with_options(strict=True).strict


def test_wait_gone_ends_when_the_page_stops_showing(twins: corvane.Client,
                                                   corvane_app_process: AppProcess) -> None:
    first_apply = twins.locator("page_tab[name='First'] push_button[name='Apply']", timeout=0.3)
    with pytest.raises(corvane.WaitTimeoutError):
        first_apply.wait_gone(actionable=True)
    corvane_app_process.send("select-item twins-tabs 1")
    first_apply.wait_gone(actionable=True, timeout=60)
    # Still in the tree, only not showing.
    with pytest.raises(corvane.WaitTimeoutError):
        first_apply.wait_gone()
    first_apply.wait(timeout=0)
    with pytest.raises(corvane.WaitTimeoutError):
        first_apply.wait(actionable=True)
    corvane_app_process.send("select-item twins-tabs 0")
    first_apply.wait(actionable=True, timeout=60)
