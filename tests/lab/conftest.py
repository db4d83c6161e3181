"""Fixtures of the lab view's browser tests: three simulated shakers, each with its
zelvo_sila_server, zelvo_lab following them, and headless Chromium on its page.

Paths come from ctest: ZELVO_SIM, ZELVO_SILA_SERVER, ZELVO_LAB, ZELVO_SILA_PROTO.
"""

import contextlib
import json
import os
import ssl
import sys
import types
import urllib.request

import pytest
from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                        TimeoutException)
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from avahi_daemon import avahi  # noqa: E402,F401 (fixture)
from lab_process import (Instrument, LabView, add_user, chromium,  # noqa: E402
                         concatenated_certificates, self_signed_https)
from sila_server_process import TIME_SCALE, Client, compile_stubs  # noqa: E402

NAMES = ["Bench 1 by the door", "Bench 2", "Cold room"]
USER, PASSWORD = "manager", "correct horse battery staple"
# How long a wait for the page may take: generous, a loaded machine runs the test.
PATIENCE = 60 * 2 / TIME_SCALE


@pytest.fixture(scope="session")
def stubs(tmp_path_factory):
    return compile_stubs(tmp_path_factory.mktemp("stubs"))


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    """One headless Chromium for the tests of a module; it quits after them, in any case."""
    with chromium(tmp_path_factory.mktemp("chromium")) as driver:
        yield driver


@pytest.fixture
def page(browser):
    """The module's browser, left without the cookies and console messages of an earlier
    test."""
    browser.delete_all_cookies()
    browser.get_log("browser")  # reading the messages takes them
    yield browser
    browser.get("about:blank")


@pytest.fixture
def start_lab(tmp_path, stubs):
    """Starts three shakers with their servers and zelvo_lab following them:

    start_lab(trust="file")       TLS servers, trusted by --trust with their certificates
    start_lab(trust="insecure")   plain-text servers and --insecure
    start_lab(trust="announced")  TLS servers found by DNS-SD alone, --trust-announced
    start_lab(control=True)       adds HTTPS for the page, --allow-control and a user USER
    start_lab(before_lab=f)       calls f(clients) before zelvo_lab starts

    Returns a namespace: instruments, clients (a SiLA client for each server) and lab (LabView).
    At the test's end zelvo_lab and the servers must end with status 0."""
    with contextlib.ExitStack() as stack:
        ended = []

        def start(trust="file", control=False, before_lab=None):
            records = tmp_path / "runs.sqlite"
            server_options = ["--insecure"] if trust == "insecure" else []
            instruments = []
            for number, name in enumerate(NAMES):
                instrument = Instrument(tmp_path / f"shaker{number}", number, name, records,
                                        *server_options)
                instruments.append(instrument)
                stack.callback(lambda one=instrument: ended.append(("server", one.end())))
            clients = [Client(stubs, one.server.channel()) for one in instruments]
            for client in clients:
                stack.callback(client.channel.close)
            if before_lab:
                before_lab(clients)
            options = ["--records", str(records), "--pins", str(tmp_path / "pins.json")]
            if trust == "announced":
                options += ["--trust-announced"]
            else:
                options += ["--no-discovery"]
                for one in instruments:
                    options += ["--server", f"127.0.0.1:{one.server.port}"]
            if trust == "insecure":
                options += ["--insecure"]
            if trust == "file":
                options += ["--trust", str(concatenated_certificates(
                    instruments, tmp_path / "servers.pem"))]
            if control:
                certificate, key = self_signed_https(tmp_path)
                users = tmp_path / "users"
                add_user(users, USER, PASSWORD)
                options += ["--https-cert", str(certificate), "--https-key", str(key),
                            "--allow-control", "--users", str(users)]
            lab = LabView(*options, env={"XDG_STATE_HOME": str(tmp_path / "state")})
            stack.callback(lambda: ended.append(("zelvo_lab", lab.end())))
            return types.SimpleNamespace(instruments=instruments, clients=clients, lab=lab)

        yield start
    assert all(status == 0 for _, status in ended), f"exit statuses: {ended}"


def wait(browser, condition, message, timeout=PATIENCE):
    """What `condition(browser)` returns once it is true; a tile re-drawn meanwhile is found
    again."""
    return WebDriverWait(browser, timeout, poll_frequency=0.05, ignored_exceptions=(
        NoSuchElementException, StaleElementReferenceException)).until(condition, message)


def tile(browser, tile_id):
    return browser.find_element(By.CSS_SELECTOR, f'article.tile[data-id="{tile_id}"]')


def tile_text(browser, tile_id, part):
    """The text of the tile's element of class `part`, as the page set it."""
    return tile(browser, tile_id).find_element(By.CLASS_NAME, part).get_property("textContent")


def open_overview(browser, lab, instruments):
    """Opens the overview and waits until every instrument's tile shows its server connected;
    when they do not, the failure tells what the view knows of each."""
    browser.get(lab.url)
    try:
        wait(browser, lambda b: all(
            tile(b, one.server.uuid).get_attribute("data-reach") == "connected"
            for one in instruments), "the tiles did not all show their servers connected")
    except TimeoutException:
        with urllib.request.urlopen(lab.url + "api/shakers", timeout=30,
                                    context=ssl._create_unverified_context()) as response:
            known = {view["id"]: view for view in json.load(response)["shakers"]}
        wanted = {one.server.uuid: one.server.port for one in instruments}
        told = [f"{uuid} (port {port}): " + (
            f"{known[uuid]['reach']} {known[uuid]['reachDetail']!r}" if uuid in known
            else "no tile") for uuid, port in wanted.items()]
        others = sorted((view["host"], view["reach"]) for view in known.values()
                        if view["id"] not in wanted)
        pytest.fail("the tiles did not all show their servers connected: " + "; ".join(told) +
                    f"; other tiles: {others}")


def displayed(element):
    """`element` when it is displayed, else None (for wait)."""
    return element if element.is_displayed() else None


def log_in(browser):
    form = wait(browser, lambda b: displayed(b.find_element(By.ID, "login")), "no login form")
    form.find_element(By.NAME, "user").send_keys(USER)
    form.find_element(By.NAME, "password").send_keys(PASSWORD)
    form.find_element(By.CSS_SELECTOR, "button[type=submit], input[type=submit]").click()
    wait(browser, lambda b: b.find_element(By.ID, "user").get_property("textContent") == USER,
         "the session bar does not show the user logged in")


def fetch(browser, url):
    """(status, content type, text) of `url` fetched by the page, with its cookies."""
    return browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(r => r.text().then("
        "  t => done([r.status, r.headers.get('content-type'), t])),"
        "  e => done([0, null, String(e)]));", url)
