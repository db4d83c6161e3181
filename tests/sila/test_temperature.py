"""TemperatureControl against zelvo_sila_server: a target reached while CurrentTemperature
follows, the instrument's range in kelvin, targets out of range, switching off, a new target,
and shaking beside temperature control."""

import math
import re

import grpc
import pytest
from conftest import SHAKING, TEMPERATURE, sila_error
from test_runs import STATUS_NAMES, info_statuses, shake
from zelvo_sim_process import switching_commands

ZERO_CELSIUS = 273.15
AMBIENT = 22.0 + ZERO_CELSIUS  # the simulator's room and starting temperature


def control(stubs, client, kelvin):
    confirmation = client.temperature.ControlTemperature(
        stubs.temperature.ControlTemperature_Parameters(
            TargetTemperature=stubs.framework.Real(value=kelvin)), timeout=10)
    return confirmation.commandExecutionUUID


def final_status(client, uuid):
    """The status that ends the Info stream."""
    statuses = [STATUS_NAMES[info.commandStatus]
                for info in client.temperature.ControlTemperature_Info(uuid, timeout=120)]
    return statuses[-1]


def result_error(stubs, client, uuid):
    with pytest.raises(grpc.RpcError) as raised:
        client.temperature.ControlTemperature_Result(uuid, timeout=10)
    return sila_error(stubs, raised.value)


def assert_control_on(stubs, client, simulator):
    """Temperature control is on, as the server reports it and on the instrument."""
    status = client.device.Subscribe_Status(stubs.device.Subscribe_Status_Parameters(), timeout=10)
    # The server follows the changes as they are delivered: right after the command, the first
    # value can still be the one before it.
    assert any(response.Status.TemperatureControl.value for response in status)
    status.cancel()
    assert simulator.state()["control"] == "on"


def switch_off(stubs, client):
    client.temperature.SwitchOffTemperatureControl(
        stubs.temperature.SwitchOffTemperatureControl_Parameters(), timeout=60)


def test_target_is_reached_while_current_temperature_follows(stubs, client, simulator):
    temperatures = client.temperature.Subscribe_CurrentTemperature(
        stubs.temperature.Subscribe_CurrentTemperature_Parameters(), timeout=120)
    assert next(temperatures).CurrentTemperature.value == pytest.approx(AMBIENT, abs=0.5)
    target = 30.0 + ZERO_CELSIUS
    uuid = control(stubs, client, target)
    assert final_status(client, uuid) == "finishedSuccessfully"
    client.temperature.ControlTemperature_Result(uuid, timeout=10)

    seen = []
    for response in temperatures:
        seen.append(response.CurrentTemperature.value)
        if abs(seen[-1] - target) < 0.25:
            break
    temperatures.cancel()
    assert seen == sorted(seen), "the temperature rose toward the target"
    assert_control_on(stubs, client, simulator)

    switch_off(stubs, client)
    assert simulator.state()["control"] == "off"
    switch_off(stubs, client)  # nothing to switch off: no error


def test_range_is_the_instruments_in_kelvin(stubs, client):
    low = client.temperature.Get_MinimalTargetTemperature(
        stubs.temperature.Get_MinimalTargetTemperature_Parameters(), timeout=10)
    high = client.temperature.Get_MaximalTargetTemperature(
        stubs.temperature.Get_MaximalTargetTemperature_Parameters(), timeout=10)
    assert low.MinimalTargetTemperature.value == pytest.approx(-10.0 + ZERO_CELSIUS)
    assert high.MaximalTargetTemperature.value == pytest.approx(99.0 + ZERO_CELSIUS)


@pytest.mark.parametrize("kelvin", [400.0, 263.0, math.nan, math.inf, 372.19],
                         ids=["above the range", "below the range", "not a number", "infinite",
                              "above by less than the tenths kept"])
def test_target_out_of_range_is_a_validation_error_naming_the_range(stubs, client, kelvin):
    with pytest.raises(grpc.RpcError) as raised:
        control(stubs, client, kelvin)
    error = sila_error(stubs, raised.value).validationError
    assert error.parameter == \
        TEMPERATURE + "/Command/ControlTemperature/Parameter/TargetTemperature"
    assert "263.15 to 372.15 K" in error.message


def test_edges_of_the_range_are_accepted(stubs, client):
    for kelvin in (372.15, 263.15):
        control(stubs, client, kelvin)
    switch_off(stubs, client)


def test_new_target_or_switching_off_interrupts_a_target_not_reached(stubs, client, simulator):
    first = control(stubs, client, 90.0 + ZERO_CELSIUS)
    second = control(stubs, client, 80.0 + ZERO_CELSIUS)
    assert final_status(client, first) == "finishedWithError"
    interrupted = result_error(stubs, client, first).definedExecutionError
    assert interrupted.errorIdentifier == TEMPERATURE + "/DefinedExecutionError/ControlInterrupted"
    # The error names the record of temperature control.
    assert re.search(r" \(RunRecordId [0-9a-f-]{36}\)$", interrupted.message), interrupted.message
    assert simulator.state()["target_temp"] == "80.0"

    switch_off(stubs, client)
    assert final_status(client, second) == "finishedWithError"
    assert "switched off" in result_error(stubs, client, second).definedExecutionError.message
    assert simulator.state()["control"] == "off"


def test_a_heater_that_does_not_heat_ends_control_with_temperature_not_reached(
        stubs, client, simulator):
    # The progress check gives up after 40 s (the server's and the simulator's time scale
    # shorten them): the temperature has not moved by 1 K.
    simulator.control("heater-fail on")
    uuid = control(stubs, client, 60.0 + ZERO_CELSIUS)
    assert final_status(client, uuid) == "finishedWithError"
    error = result_error(stubs, client, uuid).definedExecutionError
    assert error.errorIdentifier == TEMPERATURE + "/DefinedExecutionError/TemperatureNotReached"
    assert "510: Warning. Not reached defined temp in default time." in error.message
    assert_control_on(stubs, client, simulator)
    switch_off(stubs, client)


def test_shaking_goes_on_beside_temperature_control_and_leaves_it_on(stubs, client, simulator):
    # The lab's heated shaking: hold a temperature, shake (timed, then until stopped), switch off.
    first = control(stubs, client, 37.0 + ZERO_CELSIUS)
    timed = shake(stubs, client, duration=8)
    assert info_statuses(stubs, client, timed)[-1][0] == "finishedSuccessfully"
    assert simulator.state()["control"] == "on"

    untimed = shake(stubs, client, duration=0)
    with pytest.raises(grpc.RpcError) as raised:
        shake(stubs, client)
    assert sila_error(stubs, raised.value).definedExecutionError.errorIdentifier == \
        SHAKING + "/DefinedExecutionError/RunInProgress"
    info_statuses(stubs, client, untimed, until="running")
    second = control(stubs, client, 36.5 + ZERO_CELSIUS)  # a new target during the run
    assert simulator.state()["target_temp"] == "36.5"
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    assert client.shaking.Shake_Result(untimed, timeout=10).RunEnd.value == "Stopped"
    assert_control_on(stubs, client, simulator)

    switch_off(stubs, client)
    assert simulator.state()["control"] == "off"
    assert switching_commands(simulator.transcript()) == \
        ["tempOn", "shakeOnWithRuntime8", "shakeOn", "shakeOff", "tempOff"]
    for uuid in (first, second):
        final_status(client, uuid)  # each ended: reached, or interrupted by what came after
