"""ClampControl and DeviceControl against zelvo_sila_server: the clamp moved and watched, a run
refused while it is open, the status followed through a run, warnings and the reset, a lost line
reopened by the reset; every property stream ends when the server ends."""

import signal

import grpc
import pytest
from conftest import SHAKING, TIME_SCALE, sila_error
from test_runs import info_statuses, result_error, shake
from zelvo_sim_process import Simulator


def states_until(stubs, client, state):
    """The states of a new Status subscription up to the first `state`. The server's status follows
    the instrument's changes as they are delivered, which a loaded machine delays: right after a
    command has returned, the first value can still be the state it passed through."""
    states = client.device.Subscribe_Status(stubs.device.Subscribe_Status_Parameters(), timeout=60)
    seen = []
    for response in states:
        seen.append(response.Status.State.value)
        if seen[-1] == state:
            break
    states.cancel()
    return seen


def test_the_clamp_moves_is_watched_and_an_open_clamp_refuses_a_run(stubs, client):
    states = client.clamp.Subscribe_ClampState(stubs.clamp.Subscribe_ClampState_Parameters(),
                                                timeout=60)
    assert next(states).ClampState.value == "Closed"
    client.clamp.UnlockClamp(stubs.clamp.UnlockClamp_Parameters(), timeout=60)
    assert next(states).ClampState.value == "Open"

    with pytest.raises(grpc.RpcError) as raised:
        shake(stubs, client)
    assert sila_error(stubs, raised.value).definedExecutionError.errorIdentifier == \
        SHAKING + "/DefinedExecutionError/ClampOpen"

    client.clamp.LockClamp(stubs.clamp.LockClamp_Parameters(), timeout=60)
    assert next(states).ClampState.value == "Closed"
    states.cancel()


def test_status_follows_a_run(stubs, client):
    statuses = client.device.Subscribe_Status(stubs.device.Subscribe_Status_Parameters(),
                                              timeout=60)
    first = next(statuses).Status
    assert (first.State.value, first.ClampOpen.value, first.TemperatureControl.value) == \
        ("Idle", False, False)
    uuid = shake(stubs, client, acceleration=1, duration=6)
    seen = []
    for response in statuses:
        seen.append(response.Status.State.value)
        if seen[-1] == "Idle":
            break
    statuses.cancel()
    assert "Run" in seen and seen[-1] == "Idle"
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"


def test_warnings_are_listed_and_cleared_and_the_instrument_resets(stubs, client, simulator):
    simulator.control("motor-stall on")
    uuid = shake(stubs, client, duration=0)
    # A speed never reached is a warning of the kernel, not a failure of the run.
    info_statuses(stubs, client, uuid, until="running")
    warnings = client.device.Get_Warnings(stubs.device.Get_Warnings_Parameters(), timeout=10)
    assert [warning.Code.value for warning in warnings.Warnings]
    client.device.ClearWarnings(stubs.device.ClearWarnings_Parameters(), timeout=10)
    assert not client.device.Get_Warnings(stubs.device.Get_Warnings_Parameters(),
                                          timeout=10).Warnings
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    info_statuses(stubs, client, uuid)

    client.device.ResetInstrument(stubs.device.ResetInstrument_Parameters(), timeout=120)
    assert states_until(stubs, client, "Idle")[-1:] == ["Idle"]


def test_a_lost_line_fails_a_run_as_lost_and_the_reset_reopens_it(stubs, client, simulator):
    def reset():
        client.device.ResetInstrument(stubs.device.ResetInstrument_Parameters(), timeout=120)

    simulator.control("pull-cable")
    with pytest.raises(grpc.RpcError) as unplugged:
        reset()
    assert sila_error(stubs, unplugged.value).definedExecutionError.errorIdentifier.endswith(
        "/DefinedExecutionError/CommunicationFailure")
    uuid = shake(stubs, client)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedWithError"
    error = result_error(stubs, client, uuid).definedExecutionError
    assert error.errorIdentifier == SHAKING + "/DefinedExecutionError/CommunicationFailure"
    assert "50016" in error.message and "line to the instrument is lost" in error.message

    # The simulator started again on the same link: the same instrument is back.
    replugged = Simulator(simulator.link, TIME_SCALE)
    try:
        reset()
        assert "resetDevice" in replugged.transcript()
        uuid = shake(stubs, client, acceleration=1, duration=4)
        assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
    finally:
        replugged.stop()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_every_property_stream_ends_when_the_server_ends(stubs, start_server, simulator, connect,
                                                         sig):
    server = start_server(simulator)
    client = connect(server)
    streams = [
        client.device.Subscribe_Status(stubs.device.Subscribe_Status_Parameters(), timeout=60),
        client.clamp.Subscribe_ClampState(stubs.clamp.Subscribe_ClampState_Parameters(),
                                          timeout=60),
        client.shaking.Subscribe_ActualSpeed(stubs.shaking.Subscribe_ActualSpeed_Parameters(),
                                             timeout=60),
        client.temperature.Subscribe_CurrentTemperature(
            stubs.temperature.Subscribe_CurrentTemperature_Parameters(), timeout=60),
    ]
    for stream in streams:
        next(stream)
    assert server.end(sig) == 0
    for stream in streams:
        with pytest.raises(grpc.RpcError) as raised:
            list(stream)
        assert raised.value.code() == grpc.StatusCode.UNAVAILABLE
