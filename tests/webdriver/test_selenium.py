"""Selenium's Python bindings against the WebDriver endpoint and the Swing test application."""

from __future__ import annotations

import base64
import json
import struct
import threading
import urllib.error
import urllib.request
import xml.etree.ElementTree as ElementTree

import pytest
from selenium import webdriver
from selenium.common.exceptions import (ElementNotInteractableException, InvalidArgumentException,
                                        InvalidSelectorException, InvalidSessionIdException,
                                        NoSuchElementException, NoSuchWindowException,
                                        SessionNotCreatedException, StaleElementReferenceException)
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.command import Command
from selenium.webdriver.support.ui import WebDriverWait

from conftest import MAIN_TITLE, options_for

PRESS = "push_button[name='Press Me']"
COUNTER = "label[name^='Pressed ']"


def png_size(data: bytes):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_find_click_and_read_the_change(driver, app):
    before = driver.find_element(By.CSS_SELECTOR, COUNTER).text
    count = int(before.split()[1])
    driver.find_element(By.CSS_SELECTOR, PRESS).click()
    app.expect(f"pressed {count + 1}")
    counter = driver.find_element(By.CSS_SELECTOR, COUNTER)
    WebDriverWait(driver, 30).until(lambda _: counter.text == f"Pressed {count + 1} times")
    assert driver.title == MAIN_TITLE


def test_send_keys_clear_and_key_codes(driver, app):
    field = driver.find_element(By.CSS_SELECTOR, "text[text='Field text']")
    field.clear()
    WebDriverWait(driver, 30).until(lambda _: field.get_property("text") == "")
    field.send_keys("Hello World")
    WebDriverWait(driver, 30).until(lambda _: field.get_property("text") == "Hello World")
    # Backspace and the Shift modifier held from its key code to the end of the text.
    field.send_keys(Keys.BACKSPACE * 5 + Keys.SHIFT + "corvane")
    WebDriverWait(driver, 30).until(lambda _: field.get_property("text") == "Hello CORVANE")
    app.command("settext field Field text")
    WebDriverWait(driver, 30).until(lambda _: field.get_property("text") == "Field text")


def test_attributes_properties_and_states(driver):
    button = driver.find_element(By.CSS_SELECTOR, PRESS)
    assert button.tag_name == "push_button"
    assert button.get_dom_attribute("name") == "Press Me"
    assert button.get_attribute("role") == "push_button"  # Selenium's own script, answered by its marker
    assert "enabled" in button.get_property("states")
    assert button.get_dom_attribute("states").split(",").count("showing") == 1
    assert isinstance(button.get_property("index"), int)
    assert button.get_dom_attribute("no-such-field") is None
    assert button.is_enabled() and button.is_displayed()
    rect = button.rect
    assert rect["width"] > 0 and rect["height"] > 0
    assert not driver.find_element(By.CSS_SELECTOR, "check_box[name='Check Me']").is_selected()
    # tag name is the role, blanks and all.
    assert driver.find_element(By.TAG_NAME, "push button").tag_name == "push_button"


def test_table_cells_from_the_table(driver):
    table = driver.find_element(By.CSS_SELECTOR, "table[name='Data Table']")
    cells = table.find_elements(By.CSS_SELECTOR, "*")
    texts = [cell.get_dom_attribute("name") for cell in cells]
    for row in range(4):
        for column in range(3):
            assert f"r{row}c{column}" in texts
    # A search from an element stays inside it.
    assert table.find_elements(By.CSS_SELECTOR, PRESS) == []


def test_screenshots_decode_to_the_element_and_window(driver):
    width, height = png_size(base64.b64decode(driver.get_screenshot_as_base64()))
    window = driver.get_window_rect()
    assert (width, height) == (window["width"], window["height"])
    button = driver.find_element(By.CSS_SELECTOR, PRESS)
    assert png_size(button.screenshot_as_png) == (button.rect["width"], button.rect["height"])


def test_page_source_is_xml_with_references(driver):
    root = ElementTree.fromstring(driver.page_source.encode())
    buttons = [node for node in root.iter("push_button") if node.get("name") == "Press Me"]
    assert len(buttons) == 1
    found = driver.find_element(By.CSS_SELECTOR, PRESS)
    assert found.id == buttons[0].get("id")


def test_stale_reference_after_the_element_left(driver, app):
    app.command("add Passing")
    driver.implicitly_wait(30)
    passing = driver.find_element(By.CSS_SELECTOR, "push_button[name='Passing']")
    app.command("remove Passing")

    def stale(_):
        try:
            passing.tag_name
            return False
        except StaleElementReferenceException:
            return True

    WebDriverWait(driver, 30).until(stale)
    with pytest.raises(StaleElementReferenceException):
        passing.click()


def test_implicit_wait_sees_an_element_appear(driver, app):
    with pytest.raises(NoSuchElementException):
        driver.find_element(By.CSS_SELECTOR, "push_button[name='Later']")
    driver.implicitly_wait(60)
    timer = threading.Timer(0.5, lambda: app.command("add Later"))
    timer.start()
    try:
        assert driver.find_element(By.CSS_SELECTOR, "push_button[name='Later']").tag_name == "push_button"
    finally:
        timer.join()
        app.command("remove Later")


def test_errors_are_the_clients_own_exceptions(driver, app, server):
    with pytest.raises(InvalidSelectorException) as bad:
        driver.find_element(By.CSS_SELECTOR, "push_button[name=")
    assert bad.value.msg
    with pytest.raises(InvalidArgumentException):
        driver.find_element(By.XPATH, "//button")
    with pytest.raises(NoSuchElementException):
        driver.find_element(By.CSS_SELECTOR, "push_button[name='Nobody']")
    app.command("disable press")
    try:
        with pytest.raises(ElementNotInteractableException):
            driver.find_element(By.CSS_SELECTOR, PRESS).click()
    finally:
        app.command("enable press")
    with pytest.raises(NoSuchWindowException):
        # Not switch_to.window, which on this error retries by a script of the client's own.
        driver.execute(Command.SWITCH_TO_WINDOW, {"handle": "12345"})
    with pytest.raises(SessionNotCreatedException):
        webdriver.Remote(command_executor=server.url, options=options_for("No Such Window", windowTimeout=0))


def test_wire_errors_and_limits(server, driver):
    def call(method, path, body=None):
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        request = urllib.request.Request(server.url + path, data=data, method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    status, body = call("GET", "/status")
    assert status == 200 and body["value"]["ready"] is True
    assert call("GET", "/nowhere")[1]["value"]["error"] == "unknown command"
    assert call("PUT", "/status", {})[0] == 405
    assert call("POST", "/session/nobody/element", {"using": "css selector", "value": "x"}) == \
        (404, call("POST", "/session/nobody/element", {"using": "css selector", "value": "x"})[1])
    assert call("POST", f"/session/{driver.session_id}/element", b"{not json")[1]["value"]["error"] == \
        "invalid argument"
    assert call("POST", f"/session/{driver.session_id}/element", {"using": "css selector"})[1]["value"]["error"] == \
        "invalid argument"
    status, body = call("POST", f"/session/{driver.session_id}/element", b"[" * (17 * 1024 * 1024))
    assert (status, body["value"]["error"]) == (400, "invalid argument")
    assert call("POST", "/session", {"capabilities": {"alwaysMatch": {"unknownThing": 1}}})[1]["value"]["error"] == \
        "invalid argument"
    with pytest.raises(InvalidSessionIdException):
        other = webdriver.Remote(command_executor=server.url, options=options_for())
        other.quit()
        other.title


def test_pointer_and_key_actions(driver, app):
    counter = driver.find_element(By.CSS_SELECTOR, COUNTER)
    count = int(counter.text.split()[1])
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, PRESS)).click().perform()
    app.expect(f"pressed {count + 1}")
    field = driver.find_element(By.CSS_SELECTOR, "text[text='Field text']")
    field.click()
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).send_keys("x").perform()
    WebDriverWait(driver, 30).until(lambda _: field.get_property("text") == "x")
    app.command("settext field Field text")


def test_sessions_have_their_own_windows(server, driver, app):
    app.command("open-frame Second Frame")
    second = webdriver.Remote(command_executor=server.url, options=options_for("Second Frame"))
    try:
        assert second.title == "Second Frame"
        assert driver.title == MAIN_TITLE
        assert second.current_window_handle != driver.current_window_handle
        second.find_element(By.CSS_SELECTOR, "push_button[name='Close']")
        with pytest.raises(NoSuchElementException):
            second.find_element(By.CSS_SELECTOR, PRESS)
        driver.find_element(By.CSS_SELECTOR, PRESS)
        handles = driver.window_handles
        assert second.current_window_handle in handles and driver.current_window_handle in handles
        second.find_element(By.CSS_SELECTOR, "push_button[name='Close']").click()
        app.expect("closed Second Frame")
    finally:
        second.quit()


def test_session_limit_and_status(server, driver):
    def ready():
        with urllib.request.urlopen(server.url + "/status", timeout=30) as answer:
            return json.loads(answer.read())["value"]["ready"]

    # The driver fixture holds one of the four sessions a server takes by default.
    others = [webdriver.Remote(command_executor=server.url, options=options_for()) for _ in range(3)]
    try:
        assert ready() is False
        with pytest.raises(SessionNotCreatedException):
            webdriver.Remote(command_executor=server.url, options=options_for())
    finally:
        for other in others:
            other.quit()
    assert ready() is True


def test_a_session_starts_its_application_and_ends_it(server):
    # The JDK's Notepad demo (openjdk-17-demo), started with the bridge agent by the session, which
    # attaches to its new window and ends it on quit.
    notepad = "/usr/lib/jvm/java-17-openjdk-amd64/demo/jfc/Notepad/Notepad.jar"
    options = options_for()
    options.set_capability("corvane:options", {"titleContains": "Notepad", "windowTimeout": 90000,
                                               "app": {"command": ["java", "-jar", notepad]}})
    own = webdriver.Remote(command_executor=server.url, options=options)
    try:
        handle = own.current_window_handle
        assert "Notepad" in own.title
        assert own.find_elements(By.CSS_SELECTOR, "menu_bar menu")
    finally:
        own.quit()

    probe = webdriver.Remote(command_executor=server.url, options=options_for())
    try:
        WebDriverWait(probe, 60).until(lambda _: handle not in probe.window_handles)
    finally:
        probe.quit()


def test_connections_beyond_the_limit_and_silent_clients_do_not_stall_it(server):
    import socket
    import time
    from urllib.parse import urlparse

    address = urlparse(server.url)
    # Clients that connect and say nothing, or half a request: each holds a connection thread.
    silent = []
    for number in range(64):
        connection = socket.create_connection((address.hostname, address.port), timeout=30)
        if number % 2:
            connection.sendall(b"POST /session HTTP/1.1\r\nContent-Length: 100\r\n\r\n{")
        silent.append(connection)
    try:
        def status_of_one_more():
            with socket.create_connection((address.hostname, address.port), timeout=30) as more:
                more.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = b""
                while b"\r\n\r\n" not in answer or not answer.rstrip().endswith(b"}"):
                    chunk = more.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                return answer

        # The accept loop hands connections on in order, so the 65th is refused once all 64 are taken.
        deadline = time.monotonic() + 30
        answer = status_of_one_more()
        while b"too many connections" not in answer and time.monotonic() < deadline:
            answer = status_of_one_more()
        assert b" 500 " in answer.split(b"\r\n", 1)[0]
        assert b'"error":"unknown error"' in answer and b"too many connections" in answer
    finally:
        for connection in silent:
            connection.close()
    # Once they are gone the endpoint serves again.
    deadline = time.monotonic() + 60
    while True:
        try:
            with urllib.request.urlopen(server.url + "/status", timeout=30) as answer:
                assert json.loads(answer.read())["value"]["message"]
                break
        except urllib.error.HTTPError:
            assert time.monotonic() < deadline
            time.sleep(0.1)


@pytest.mark.parametrize("attach", [
    {"titleContains": "Swing Te"},
    {"titlePattern": "^corvane swing", "ignoreCase": True},
    {"title": "CORVANE SWING TEST", "ignoreCase": True},
])
def test_sessions_attach_by_any_title_test_or_handle(server, driver, attach):
    by_title = webdriver.Remote(command_executor=server.url, options=options_for(**attach))
    try:
        assert by_title.current_window_handle == driver.current_window_handle
        by_handle = webdriver.Remote(command_executor=server.url,
                                     options=options_for(handle=driver.current_window_handle))
        try:
            assert by_handle.title == MAIN_TITLE
        finally:
            by_handle.quit()
    finally:
        by_title.quit()
