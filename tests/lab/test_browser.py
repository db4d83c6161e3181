"""The lab view's page in a real browser: headless Chromium on zelvo_lab's page, following three
simulated shakers through their zelvo_sila_server, driven by a SiLA client as a scheduler would.

Every check waits for what the page shows (WebDriverWait); none relies on a pause."""

import re
import threading
import time
import urllib.error
import urllib.request

import grpc
import pytest
from conftest import (NAMES, PATIENCE, displayed, fetch, log_in, open_overview, tile, tile_text,
                      wait)
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select
from sila_calls import lock_server, shake, shake_result, unlock_server

CONTENT_SECURITY_POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self'; connect-src 'self'; form-action 'self'; "
                           "frame-ancestors 'none'; base-uri 'none'")
SAMPLES_HEADER = "time_s,speed_rpm,temperature_c,remaining_s"


def response_headers(url):
    """The headers of the response to GET `url`, whatever its status."""
    try:
        with urllib.request.urlopen(url, timeout=30) as response:
            return response.headers
    except urllib.error.HTTPError as error:
        return error.headers


def stop_button(browser, tile_id):
    return wait(browser, lambda b: displayed(tile(b, tile_id).find_element(
        By.CSS_SELECTOR, "button.stop")), "the tile has no stop button")


class Observed:
    """Distinct values a function of the page returned while a wait looked at it, in order."""

    def __init__(self, read):
        self.read = read
        self.values = []

    def look(self, browser):
        value = self.read(browser)
        if not self.values or self.values[-1] != value:
            self.values.append(value)
        return self.values


def watch_overview(stubs, client):
    """Follows the server's Overview on a thread of its own; returns (list of (wall-clock time,
    Overview), the stream to cancel)."""
    seen = []
    stream = client.device.Subscribe_Overview(stubs.device.Subscribe_Overview_Parameters(),
                                              timeout=10 * PATIENCE)

    def follow():
        try:
            for response in stream:
                seen.append((time.time(), response.Overview))
        except grpc.RpcError:
            pass  # cancelled at the end of the test

    threading.Thread(target=follow, daemon=True).start()
    return seen, stream


@pytest.mark.parametrize("trust", ["file", "insecure"])
def test_the_tiles_appear_with_their_names(start_lab, page, trust):
    lab = start_lab(trust=trust)
    open_overview(page, lab.lab, lab.instruments)
    for instrument in lab.instruments:
        uuid = instrument.server.uuid
        assert tile_text(page, uuid, "name") == instrument.name
        # The page may put a word before the serial number or the address ("SN 501").
        assert tile_text(page, uuid, "serial").split()[-1] == instrument.serial.lstrip("0")
        assert tile_text(page, uuid, "instrument") == "Orbital Shaker TC ELM"
        assert tile_text(page, uuid, "host").split()[-1] == f"127.0.0.1:{instrument.server.port}"
        wait(page, lambda b, uuid=uuid: tile_text(b, uuid, "state") == "Idle",
             "a tile does not say Idle")
        assert tile(page, uuid).get_attribute("data-line") == "open"
        assert tile(page, uuid).get_attribute("data-locked") == "false"
    names = [element.get_property("textContent")
             for element in page.find_elements(By.CSS_SELECTOR, "#tiles article.tile .name")]
    assert sorted(names) == sorted(NAMES)


def shown_names(browser):
    """The names of the tiles the page shows, in its order."""
    return [tile.find_element(By.CLASS_NAME, "name").get_property("textContent")
            for tile in browser.find_elements(By.CSS_SELECTOR, "#tiles article.tile")
            if tile.is_displayed()]


def test_the_filter_and_the_sort_choose_and_order_the_tiles_as_they_change(
        start_lab, page, stubs):
    lab = start_lab()
    open_overview(page, lab.lab, lab.instruments)
    cold_room = lab.instruments[2]
    execution = shake(stubs, lab.clients[2], duration=0)
    wait(page, lambda b: tile_text(b, cold_room.server.uuid, "state") == "Running",
         "the run does not show")
    assert shown_names(page) == NAMES  # sorted by name at first

    entry = page.find_element(By.ID, "filter")
    for words, wanted in [("bench", NAMES[:2]), ("BENCH door", NAMES[:1]),
                          (cold_room.serial.lstrip("0"), NAMES[2:]),
                          (f"127.0.0.1:{cold_room.server.port}", NAMES[2:]),
                          ("running", NAMES[2:]), ("no such shaker", [])]:
        entry.clear()
        entry.send_keys(words)
        wait(page, lambda b, wanted=wanted: shown_names(b) == wanted,
             f"the filter {words!r} does not show {wanted}")
    # The filter holds as the tiles change: a shaker that stops running leaves "running".
    entry.clear()
    entry.send_keys("running")
    wait(page, lambda b: shown_names(b) == NAMES[2:], "the running shaker is not shown")
    lab.clients[2].shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    assert shake_result(stubs, lab.clients[2], execution, timeout=PATIENCE) == "Stopped"
    wait(page, lambda b: shown_names(b) == [], "a stopped shaker still shows as running")
    entry.clear()
    entry.send_keys(" ")

    by_port = [one.name for one in sorted(lab.instruments, key=lambda one: one.server.port)]
    Select(page.find_element(By.ID, "sort")).select_by_value("host")
    wait(page, lambda b: shown_names(b) == by_port, f"not sorted by host: {by_port}")
    Select(page.find_element(By.ID, "sort")).select_by_value("name")
    wait(page, lambda b: shown_names(b) == NAMES, "not sorted by name again")


def test_a_shake_shows_its_speed_and_time_left_changing(start_lab, page, stubs):
    lab = start_lab()
    open_overview(page, lab.lab, lab.instruments)
    uuid = lab.instruments[0].server.uuid
    execution = shake(stubs, lab.clients[0], speed=500, acceleration=5, duration=40)

    speeds = Observed(lambda b: tile_text(b, uuid, "speed"))
    wait(page, lambda b: len(speeds.look(b)) >= 3 and re.fullmatch(
        r"(4[6-9]\d|5[0-3]\d) rpm of 500", speeds.values[-1]),
        f"the speed did not climb to 500: {speeds.values}")
    running = [value for value in speeds.values if value.endswith(" of 500")]
    assert all(re.fullmatch(r"\d+ rpm of 500", value) for value in running), speeds.values
    assert len(set(running)) >= 2, speeds.values
    assert tile_text(page, uuid, "state") == "Running"
    assert tile(page, uuid).get_attribute("data-state") == "Run"

    left = Observed(lambda b: tile_text(b, uuid, "time"))
    wait(page, lambda b: len([t for t in left.look(b) if t.endswith(" left")]) >= 3,
         f"the time left did not count down: {left.values}")
    counted = [t for t in left.values if t.endswith(" left")]
    assert all(re.fullmatch(r"0:[0-4]\d left", t) for t in counted), counted
    seconds = [int(t[2:4]) for t in counted]
    assert seconds == sorted(seconds, reverse=True) and seconds[0] > seconds[-1], counted

    lab.clients[0].shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    assert shake_result(stubs, lab.clients[0], execution, timeout=PATIENCE) == "Stopped"
    wait(page, lambda b: tile_text(b, uuid, "state") == "Idle", "the tile stays running")


def test_a_pulled_cable_shows_the_lost_line_within_two_seconds_and_a_reset_clears_it(
        start_lab, page, stubs):
    lab = start_lab()
    open_overview(page, lab.lab, lab.instruments)
    instrument, client = lab.instruments[1], lab.clients[1]
    uuid = instrument.server.uuid
    # A run keeps the server talking to the instrument, so that it notices the line at once.
    shake(stubs, client, duration=0)
    wait(page, lambda b: tile_text(b, uuid, "state") == "Running", "the run does not show")
    # The page notes when the tile first shows the line lost, on the wall clock.
    page.execute_script("""
        const id = arguments[0];
        window.lineLostAt = null;
        const look = () => {
          const shown = document.querySelector(`article.tile[data-id="${id}"]`);
          if (window.lineLostAt === null && shown && shown.dataset.line === 'lost')
            window.lineLostAt = performance.timeOrigin + performance.now();
        };
        new MutationObserver(look).observe(document.getElementById('tiles'),
            {subtree: true, childList: true, attributes: true, characterData: true});""", uuid)
    overview, stream = watch_overview(stubs, client)
    try:
        instrument.simulator.control("pull-cable")
        wait(page, lambda b: tile_text(b, uuid, "line") == "Line lost",
             "the tile does not show the line lost")
        assert tile(page, uuid).get_attribute("data-line") == "lost"
        lost_at = wait(page, lambda _: next(
            (at for at, value in overview if not value.LineOpen.value), None),
            "the server's Overview does not say the line is lost")
        shown_at = wait(page, lambda b: b.execute_script("return window.lineLostAt"),
                        "the observer saw no lost line") / 1000
        assert shown_at - lost_at <= 2.0, f"shown {shown_at - lost_at:.3f} s after the server"
    finally:
        stream.cancel()
    others = [one.server.uuid for one in lab.instruments if one is not instrument]
    assert all(tile(page, other).get_attribute("data-line") == "open" for other in others)

    instrument.replug()
    client.device.ResetInstrument(stubs.device.ResetInstrument_Parameters(), timeout=120)
    wait(page, lambda b: tile(b, uuid).get_attribute("data-line") == "open"
         and tile_text(b, uuid, "line") == "", "the lost line stays on the tile after the reset")


def test_a_server_name_holding_markup_is_shown_as_text(start_lab, page, stubs):
    lab = start_lab()
    open_overview(page, lab.lab, lab.instruments)
    uuid = lab.instruments[2].server.uuid
    markup = "<img src=x onerror=alert(1)>"
    lab.clients[2].service.SetServerName(stubs.service.SetServerName_Parameters(
        ServerName=stubs.framework.String(value=markup)), timeout=30)
    wait(page, lambda b: tile_text(b, uuid, "name") == markup, "the new name does not show")
    assert tile(page, uuid).find_elements(By.TAG_NAME, "img") == []
    assert page.execute_script("return document.querySelectorAll('img[src=x]').length") == 0
    with pytest.raises(NoAlertPresentException):
        page.switch_to.alert.text
    page.refresh()  # drawn from the first snapshot as well as from a change
    wait(page, lambda b: tile_text(b, uuid, "name") == markup, "the name does not show again")
    assert tile(page, uuid).find_elements(By.TAG_NAME, "img") == []
    with pytest.raises(NoAlertPresentException):
        page.switch_to.alert.text


def test_a_locked_server_refuses_a_stop_from_the_page_until_it_is_unlocked(
        start_lab, page, stubs):
    lab = start_lab(control=True)
    assert lab.lab.url.startswith("https://")
    open_overview(page, lab.lab, lab.instruments)
    log_in(page)
    instrument, client = lab.instruments[0], lab.clients[0]
    uuid = instrument.server.uuid
    execution = shake(stubs, client, duration=0)
    wait(page, lambda b: tile_text(b, uuid, "state") == "Running", "the run does not show")

    lock_server(stubs, client, "scheduler-7")
    wait(page, lambda b: tile_text(b, uuid, "lock") == "Locked"
         and tile(b, uuid).get_attribute("data-locked") == "true", "the lock does not show")
    stop_button(page, uuid).click()
    refusal = wait(page, lambda b: tile_text(b, uuid, "control-message"),
                   "the page does not say why the stop was refused")
    assert "lock" in refusal.lower(), refusal
    assert float(instrument.simulator.state()["speed"]) > 0, "the locked server stopped"
    assert tile_text(page, uuid, "state") == "Running"

    unlock_server(stubs, client, "scheduler-7")
    wait(page, lambda b: tile_text(b, uuid, "lock") == ""
         and tile(b, uuid).get_attribute("data-locked") == "false", "the lock stays shown")
    stop_button(page, uuid).click()
    assert shake_result(stubs, client, execution, timeout=PATIENCE) == "Stopped"
    wait(page, lambda b: tile_text(b, uuid, "state") == "Idle", "the tile stays running")


def test_a_server_locked_before_the_lab_starts_shows_its_values_and_its_lock(
        start_lab, page, stubs):
    lab = start_lab(before_lab=lambda clients: lock_server(stubs, clients[0], "scheduler-7"))
    open_overview(page, lab.lab, lab.instruments)
    uuid = lab.instruments[0].server.uuid
    wait(page, lambda b: tile_text(b, uuid, "lock") == "Locked"
         and tile(b, uuid).get_attribute("data-locked") == "true", "the lock does not show")
    assert tile_text(page, uuid, "state") == "Idle"
    assert tile_text(page, uuid, "speed").startswith("0 rpm")
    assert tile_text(page, uuid, "instrument") == "Orbital Shaker TC ELM"


def test_a_shakers_page_lists_its_runs_with_their_plot_and_samples(start_lab, page, stubs):
    lab = start_lab()
    # A run on two shakers; the first one's page lists its own alone.
    executions = [shake(stubs, client, acceleration=1, duration=4) for client in lab.clients[:2]]
    for client, execution in zip(lab.clients, executions):
        assert shake_result(stubs, client, execution, timeout=PATIENCE) == "Finished"
    open_overview(page, lab.lab, lab.instruments)
    uuid = lab.instruments[0].server.uuid
    tile(page, uuid).find_element(By.CSS_SELECTOR, "a.history").click()
    wait(page, lambda b: b.current_url.endswith(f"/shakers/{uuid}"), "no shaker's page")
    wait(page, lambda b: b.find_element(By.CLASS_NAME, "name").get_property("textContent")
         == lab.instruments[0].name, "the shaker's page does not name it")
    rows = wait(page, lambda b: b.find_elements(By.CSS_SELECTOR, "table#runs tr.run"),
                "the run does not show in the shaker's history")
    assert len(rows) == 1
    run_id = rows[0].get_attribute("data-run-id")
    rows[0].find_element(By.CSS_SELECTOR, "a.show").click()

    plot = wait(page, lambda b: b.find_element(By.ID, "plot"), "no plot")
    wait(page, lambda b: b.execute_script(
        "const plot = arguments[0]; return plot.complete && plot.naturalWidth > 0;", plot),
        "the plot does not load")
    assert plot.get_attribute("src").endswith(f"/api/runs/{run_id}/plot.svg")

    csv = page.find_element(By.ID, "csv").get_attribute("href")
    assert csv.endswith(f"/api/runs/{run_id}/samples.csv")
    status, content_type, text = fetch(page, csv)
    assert status == 200 and content_type.startswith("text/csv"), (status, content_type)
    lines = text.splitlines()
    assert lines[0] == SAMPLES_HEADER
    samples = [line.split(",") for line in lines[1:]]
    assert len(samples) >= 3 and all(len(sample) == 4 for sample in samples), lines
    assert max(int(sample[1]) for sample in samples if sample[1]) >= 460, lines

    status, content_type, text = fetch(page, page.find_element(By.ID, "json").get_attribute(
        "href"))
    assert status == 200 and content_type.startswith("application/json"), (status, text)


def test_the_page_keeps_to_its_own_files_under_its_content_security_policy(start_lab, page):
    lab = start_lab()
    open_overview(page, lab.lab, lab.instruments)
    origin = lab.lab.url.rstrip("/")
    loaded = page.execute_script(
        "return performance.getEntriesByType('resource').map(entry => entry.name)")
    assert loaded, "the page loaded no file of its own"
    assert all(name.startswith(origin + "/") for name in loaded), loaded
    # Script errors and refusals by the policy; a browser's own look for /favicon.ico aside.
    complaints = [entry["message"] for entry in page.get_log("browser")
                  if (entry["level"] == "SEVERE" or "Content Security Policy" in entry["message"])
                  and "favicon.ico" not in entry["message"]]
    assert complaints == [], complaints

    files = {name[len(origin) + 1:] for name in loaded} - {"api/events"}
    for path in ["", *sorted(files), "api/shakers", "api/shakers/no-such-shaker"]:
        headers = response_headers(lab.lab.url + path)
        assert headers["Content-Security-Policy"] == CONTENT_SECURITY_POLICY, path
        assert headers["X-Content-Type-Options"] == "nosniff", path
        assert headers["Referrer-Policy"] == "no-referrer", path
        assert headers["X-Frame-Options"] == "DENY", path


def test_servers_found_by_discovery_alone_show_once_their_announcement_is_trusted(
        avahi, start_lab, page):
    lab = start_lab(trust="announced")
    open_overview(page, lab.lab, lab.instruments)
    for instrument in lab.instruments:
        assert tile_text(page, instrument.server.uuid, "name") == instrument.name
