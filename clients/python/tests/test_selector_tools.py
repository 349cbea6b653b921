"""The selector helpers (explain, suggest, the hint of a miss) and the windows' comings and goings
(wait_for_window_gone, titles without regard to case), through the client against the real server
and the Swing test application."""

from __future__ import annotations

import grpc
import pytest

import corvane
from corvane.testing import AppProcess

from conftest import MAIN_TITLE, wait_until

PRESS_ME = "push_button[name='Press Me']"
NEAR_MISS = "push_button[name='Press Mee']"
TABLE = "table[name='Data Table']"



def test_a_miss_carries_the_servers_explanation_as_its_hint(corvane_app: corvane.Client) -> None:
    explained = corvane_app.explain(NEAR_MISS).summary
    assert "Press Me" in explained and "name differs" in explained

    with pytest.raises(corvane.WaitTimeoutError) as late:
        corvane_app.locator(NEAR_MISS, timeout=0.2).info()
    # The message stays the server's; the hint comes with it, and shows in tracebacks.
    assert str(late.value) == f"No element matched selector {NEAR_MISS} within timeout of 200ms"
    assert late.value.hint == explained
    assert getattr(late.value, "__notes__", [explained]) == [explained]

    with pytest.raises(corvane.NotFoundError) as missing:
        corvane_app.suggest(NEAR_MISS)
    assert missing.value.hint == explained

    with pytest.raises(corvane.WaitTimeoutError) as raced:
        corvane_app.race(NEAR_MISS, "slidr", timeout=0.2)
    hint = raced.value.hint
    assert hint is not None
    assert hint.startswith(f"{NEAR_MISS}:\n  {explained}\nslidr:\n  ")
    assert "slider" in hint  # the nearest existing role

    # Errors that are no miss carry none.
    with pytest.raises(corvane.InvalidSelectorError) as bad:
        corvane_app.locator("push_button[", timeout=0).info()
    assert bad.value.hint is None
    with pytest.raises(corvane.WaitTimeoutError) as no_window:
        corvane_app.wait_for_window(title="No Such Window", timeout=0.1)
    assert no_window.value.hint is None


def test_explain_reports_what_matches_and_the_near_misses(corvane_app: corvane.Client) -> None:
    found = corvane_app.locator(PRESS_ME).explain()
    assert found.matches == 1 and found.nodes_in_snapshot > found.nodes_visited > 0
    assert [a.breaks_at for a in found.alternatives] == [None]

    missed = corvane_app.explain(f"panel > {NEAR_MISS}, slidr")
    assert missed.matches == 0
    first, second = missed.alternatives
    assert first.breaks_at == 0 and first.compounds[0].compound == NEAR_MISS
    assert first.compounds[1].combinator == ">"
    assert ("push_button", "Press Me") in {(m.role, m.name) for m in first.compounds[0].candidates}
    assert not second.compounds[0].role_exists and "slider" in second.compounds[0].closest_roles
    assert missed.summary and missed.text.strip()

    with pytest.raises(corvane.InvalidSelectorError):
        corvane_app.explain("push_button[")


def test_suggest_for_a_selector_the_focus_and_a_table_cell(corvane_app: corvane.Client) -> None:
    by_selector = corvane_app.locator(PRESS_ME).suggest()
    assert by_selector.element.name == "Press Me" and by_selector.inner is None
    for selector in by_selector.selectors:
        assert corvane_app.locator(selector).count() == 1, selector

    corvane_app.locator(PRESS_ME).focus()
    wait_until(lambda: corvane_app.suggest(focused=True).element.name == "Press Me")

    # A cell at a point is handed out afresh by the bridge, and told by its place in the table:
    # the suggestion is the cell the snapshot holds, with a selector for it.
    cell = corvane_app.locator(f"{TABLE} > label[name='r2c1']").info()
    suggestion = corvane_app.suggest(at=(cell.x + cell.width // 2, cell.y + cell.height // 2))
    assert (suggestion.element.name, suggestion.element.index_in_parent, suggestion.inner) == ("r2c1", 7, None)
    assert corvane_app.locator(suggestion.selectors[0]).info().index_in_parent == 7

    with pytest.raises(ValueError):
        corvane_app.suggest(PRESS_ME, focused=True)
    with pytest.raises(corvane.NotFoundError):
        corvane_app.suggest(at=(-5000, -5000))


@pytest.mark.parametrize("test, found", [
    ({"title": "corvane swing TEST"}, True),
    ({"title": "corvane swing TEST", "ignore_case": False}, False),
    ({"title_contains": "SWING"}, True),
    ({"title_matches": "^CORVANE s"}, True),
    ({"title": "Corvane"}, False),  # still the whole title
])
def test_window_titles_without_regard_to_case(corvane_app: corvane.Client, test: dict, found: bool) -> None:
    options = {"ignore_case": True, **test}
    windows = corvane_app.find_windows(**options)
    assert [w.title for w in windows] == ([MAIN_TITLE] if found else [])
    if found:
        assert corvane_app.wait_for_window(timeout=5, **options).title == MAIN_TITLE
        with pytest.raises(corvane.WaitTimeoutError):
            corvane_app.wait_for_window_gone(timeout=0.1, **options)
    else:
        with pytest.raises(corvane.WaitTimeoutError):
            corvane_app.wait_for_window(timeout=0.1, **options)
        corvane_app.wait_for_window_gone(timeout=0.1, **options)


def test_wait_for_window_gone_ends_when_the_window_closes(corvane_app: corvane.Client,
                                                          corvane_app_process: AppProcess) -> None:
    corvane_app_process.send("open-frame Corvane Going")
    going = corvane_app.wait_for_window(title="Corvane Going", timeout=90)
    with pytest.raises(corvane.WaitTimeoutError) as stays:
        corvane_app.wait_for_window_gone(title_contains="going", ignore_case=True, timeout=0.2)
    assert stays.value.code == grpc.StatusCode.DEADLINE_EXCEEDED and stays.value.method == "WaitForWindowGone"
    assert str(stays.value) == (f"A Java window with a title containing \"going\" (ignoring case) was still open "
                                f"after timeout of 200ms: \"Corvane Going\" (hwnd {going.hwnd})")
    corvane_app_process.send("close Corvane Going")
    corvane_app.wait_for_window_gone(title="Corvane Going", timeout=90)
    assert going not in corvane_app.windows()
    # A pattern only Python reads (a look-behind) is waited for on the window list.
    corvane_app.wait_for_window_gone(title_matches=r"(?<=Corvane )Going", timeout=5)
    with pytest.raises(corvane.WaitTimeoutError) as polled:
        corvane_app.wait_for_window_gone(title_matches=r"(?<=Corvane )Swing", timeout=0.2)
    assert str(polled.value) == (f"a Java window that has a title matching '(?<=Corvane )Swing' was still open "
                                 f"after 0.2 s: {MAIN_TITLE!r} ({corvane_app.selected_hwnd()})")
