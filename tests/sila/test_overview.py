"""DeviceControl's Overview against zelvo_sila_server on the simulator: the identity and the idle
values at once; a timed Shake's target speed, time, execution and record while it runs and
their end; a run's warnings as they come and when cleared; the lock, and its timeout ending it
without any call; a pulled cable's lost line until a reset opens it again; temperature control's
target; a new server name. Every value is sent once: two in a row never equal."""

import re
import threading
import time

import grpc
import pytest
from test_lock import lock_server, unlock_server
from test_runs import info_statuses, shake
from test_temperature import control
from zelvo_sim_process import Simulator

ZERO_CELSIUS = 273.15


def fields(overview):
    """The Overview as a dict of plain values; Warnings as (code, text) pairs."""
    plain = {field.name: value.value for field, value in overview.ListFields()
             if field.name != "Warnings"}
    plain["Warnings"] = [(w.Code.value, w.Text.value) for w in overview.Warnings]
    return plain


class Overviews:
    """A subscription to Overview read on a thread of its own, for the values to be waited for."""

    def __init__(self, stubs, client):
        self.stream = client.device.Subscribe_Overview(
            stubs.device.Subscribe_Overview_Parameters(), timeout=600)
        self.values = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Subscribed: what the test does from now on shows.
        self.wait_for(lambda overview: True)

    def _read(self):
        try:
            for response in self.stream:
                with self.changed:
                    self.values.append(fields(response.Overview))
                    self.changed.notify_all()
        except grpc.RpcError as error:
            assert error.code() == grpc.StatusCode.CANCELLED, error

    def wait_for(self, test, after=0, timeout=60):
        """The index of the first value from `after` on that passes `test`."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for index in range(after, len(self.values)):
                    if test(self.values[index]):
                        return index
                left = deadline - time.monotonic()
                assert left > 0, f"no such overview in {timeout} s; the last: {self.values[-1:]}"
                self.changed.wait(left)

    def __getitem__(self, index):
        with self.changed:
            return self.values[index]

    def close(self):
        self.stream.cancel()
        self.reader.join(timeout=10)
        for one, other in zip(self.values, self.values[1:]):
            assert one != other, f"an overview sent twice in a row: {one}"


@pytest.fixture
def overviews(stubs, client):
    opened = []

    def subscribe():
        opened.append(Overviews(stubs, client))
        return opened[-1]

    yield subscribe
    for watch in opened:
        watch.close()


IDLE = {"LineOpen": True, "Error": "", "Warnings": [], "Locked": False, "TargetSpeed": 0,
        "Duration": 0, "ShakeExecution": "", "TargetTemperature": 0.0, "RunRecordId": ""}


def matches(expected):
    return lambda overview: all(overview.get(key) == value for key, value in expected.items())


def test_the_first_value_tells_the_identity_and_an_idle_instrument(stubs, client, overviews):
    first = overviews()[0]
    description = client.service.Get_ServerDescription(
        stubs.service.Get_ServerDescription_Parameters(), timeout=10).ServerDescription.value
    assert f"Zelvo {first['InstrumentType']} with serial number {first['SerialNumber']}:" \
        in description
    assert re.fullmatch(r"[1-9][0-9]*", first["SerialNumber"])
    assert first["ServerName"] == client.service.Get_ServerName(
        stubs.service.Get_ServerName_Parameters(), timeout=10).ServerName.value
    assert matches(IDLE)(first), first


def test_a_timed_shake_shows_its_targets_execution_and_record_until_it_ends(stubs, client,
                                                                            overviews):
    watch = overviews()
    uuid = shake(stubs, client, speed=500, duration=6).value
    running = watch.wait_for(lambda o: o["ShakeExecution"] == uuid and o["RunRecordId"] != "")
    assert matches({"TargetSpeed": 500, "Duration": 6})(watch[running]), watch[running]
    execution = stubs.framework.CommandExecutionUUID(value=uuid)
    assert info_statuses(stubs, client, execution)[-1][0] == "finishedSuccessfully"
    result = client.shaking.Shake_Result(execution, timeout=10)
    assert watch[running]["RunRecordId"] == result.RunRecordId.value
    watch.wait_for(matches(IDLE), after=running)


def test_a_runs_warnings_show_as_they_come_and_go_when_cleared(stubs, client, simulator,
                                                                overviews):
    watch = overviews()
    simulator.control("motor-stall on")
    uuid = shake(stubs, client, duration=0).value
    # The speed is never reached: warning 502 comes during the run, not at its end.
    warned = watch.wait_for(lambda o: "502" in [code for code, _ in o["Warnings"]])
    assert watch[warned]["ShakeExecution"] == uuid
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    stopped = watch.wait_for(lambda o: o["ShakeExecution"] == "", after=warned)
    assert "502" in [code for code, _ in watch[stopped]["Warnings"]]
    # At rest nothing else changes: clearing them is what shows.
    client.device.ClearWarnings(stubs.device.ClearWarnings_Parameters(), timeout=10)
    watch.wait_for(lambda o: o["Warnings"] == [], after=stopped)


def test_the_lock_shows_and_its_timeout_ends_it_without_any_call(stubs, client, overviews):
    watch = overviews()
    lock_server(stubs, client, "scheduler", 0)
    locked = watch.wait_for(matches({"Locked": True}))
    unlock_server(stubs, client, "scheduler")
    unlocked = watch.wait_for(matches({"Locked": False}), after=locked)

    timeout = 3
    lock_server(stubs, client, "scheduler", timeout)
    taken = time.monotonic()
    locked = watch.wait_for(matches({"Locked": True}), after=unlocked)
    # Nobody calls: the server's own timer ends the lock and the stream tells.
    watch.wait_for(matches({"Locked": False}), after=locked, timeout=10 * timeout)
    assert time.monotonic() - taken >= timeout - 0.5


def test_a_pulled_cable_shows_the_lost_line_until_a_reset_opens_it_again(stubs, client, simulator,
                                                                         overviews, time_scale):
    watch = overviews()
    uuid = shake(stubs, client, duration=0).value
    watch.wait_for(matches({"ShakeExecution": uuid}))
    simulator.control("pull-cable")
    lost = watch.wait_for(matches({"LineOpen": False, "ShakeExecution": ""}))
    replugged = Simulator(simulator.link, time_scale)
    try:
        client.device.ResetInstrument(stubs.device.ResetInstrument_Parameters(), timeout=120)
        watch.wait_for(matches({"LineOpen": True, "Error": ""}), after=lost)
    finally:
        replugged.stop()


def test_a_cable_pulled_while_idle_shows_once_the_temperature_is_read(stubs, client, simulator,
                                                                      overviews):
    watch = overviews()
    # A client that follows the temperature has it read about once a second, which finds the
    # line lost without any command.
    temperatures = client.temperature.Subscribe_CurrentTemperature(
        stubs.temperature.Subscribe_CurrentTemperature_Parameters(), timeout=120)
    next(temperatures)
    simulator.control("pull-cable")
    try:
        watch.wait_for(matches({"LineOpen": False}))
    finally:
        temperatures.cancel()


def test_temperature_control_shows_its_target_and_none_once_off(stubs, client, overviews):
    watch = overviews()
    control(stubs, client, 37.0 + ZERO_CELSIUS)
    on = watch.wait_for(lambda o: o["TargetTemperature"] == pytest.approx(37.0))
    control(stubs, client, 35.5 + ZERO_CELSIUS)
    moved = watch.wait_for(lambda o: o["TargetTemperature"] == pytest.approx(35.5), after=on)
    client.temperature.SwitchOffTemperatureControl(
        stubs.temperature.SwitchOffTemperatureControl_Parameters(), timeout=10)
    watch.wait_for(matches({"TargetTemperature": 0.0}), after=moved)


def test_a_new_server_name_shows_at_once(stubs, client, overviews):
    watch = overviews()
    client.service.SetServerName(stubs.service.SetServerName_Parameters(
        ServerName=stubs.framework.String(value="Shaker 3, bench <B>")), timeout=10)
    watch.wait_for(matches({"ServerName": "Shaker 3, bench <B>"}))


def test_a_target_the_rule_gives_up_on_shows_warning_510_beside_control(stubs, client, simulator,
                                                                       overviews):
    watch = overviews()
    # No run, no status change: the temperature reading that finds the rule giving up (after
    # 40 s, shortened by the time scale) tells.
    simulator.control("heater-fail on")
    control(stubs, client, 60.0 + ZERO_CELSIUS)
    warned = watch.wait_for(lambda o: "510" in [code for code, _ in o["Warnings"]], timeout=120)
    assert watch[warned]["TargetTemperature"] == pytest.approx(60.0)
    client.temperature.SwitchOffTemperatureControl(
        stubs.temperature.SwitchOffTemperatureControl_Parameters(), timeout=10)
