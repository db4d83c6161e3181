"""Runs of the shaker through ShakingControl and CancelController against zelvo_sila_server:
a timed run followed to its end, stop, cancel, the errors a run meets, several clients at once
and the end of the server during a run."""

import signal
import threading
import time

import grpc
import pytest
from conftest import SHAKING, Server, sila_error

STATUS_NAMES = {0: "waiting", 1: "running", 2: "finishedSuccessfully", 3: "finishedWithError"}


def shake(stubs, client, speed=500, acceleration=5, duration=8):
    confirmation = client.shaking.Shake(stubs.shaking.Shake_Parameters(
        Speed=stubs.framework.Integer(value=speed),
        Acceleration=stubs.framework.Integer(value=acceleration),
        Duration=stubs.framework.Integer(value=duration)), timeout=10)
    return confirmation.commandExecutionUUID


def info_statuses(stubs, client, uuid, until=None):
    """The Info stream to its end (or to the first status `until`), as (status name, progress,
    remaining seconds or None) tuples."""
    seen = []
    for info in client.shaking.Shake_Info(uuid, timeout=60):
        remaining = (info.estimatedRemainingTime.seconds
                     if info.HasField("estimatedRemainingTime") else None)
        seen.append((STATUS_NAMES[info.commandStatus], info.progressInfo.value, remaining))
        if seen[-1][0] == until:
            break
    return seen


def result_error(stubs, client, uuid):
    with pytest.raises(grpc.RpcError) as raised:
        client.shaking.Shake_Result(uuid, timeout=10)
    return sila_error(stubs, raised.value)


def assert_unknown_execution(stubs, client, uuid):
    """Shake_Result and Shake_Info refuse `uuid` as an unknown execution."""
    for call in (client.shaking.Shake_Result, lambda uuid, timeout: next(iter(
            client.shaking.Shake_Info(uuid, timeout=timeout)))):
        with pytest.raises(grpc.RpcError) as raised:
            call(uuid, timeout=10)
        assert sila_error(stubs, raised.value).frameworkError.errorType == \
            stubs.framework.FrameworkError.INVALID_COMMAND_EXECUTION_UUID


def test_timed_run_is_observed_to_its_end(stubs, client):
    uuid = shake(stubs, client, speed=500, duration=8)
    intermediate = []
    reader = threading.Thread(
        target=lambda: intermediate.extend(client.shaking.Shake_Intermediate(uuid, timeout=60)))
    reader.start()
    statuses = info_statuses(stubs, client, uuid)
    reader.join(timeout=60)

    names = [name for name, _, _ in statuses]
    assert names[0] in ("waiting", "running")
    assert names[-1] == "finishedSuccessfully"
    assert "running" in names
    progress = [value for name, value, _ in statuses if name == "running"]
    assert progress == sorted(progress) and 0 <= progress[0] < progress[-1] <= 1
    remaining = [left for name, _, left in statuses if name == "running" and left is not None]
    assert remaining and remaining == sorted(remaining, reverse=True)

    # From the start of the speed-up, through the run at its speed, to the shaker at rest.
    speeds = [response.ActualSpeed.value for response in intermediate]
    assert speeds and speeds[0] < 460, speeds
    assert any(abs(speed - 500) < 40 for speed in speeds), speeds
    assert speeds[-1] == 0 and intermediate[-1].RemainingTime.value == 0, speeds
    elapsed = [response.ElapsedTime.value for response in intermediate]
    assert elapsed == sorted(elapsed)
    assert intermediate[0].RemainingTime.value <= 8
    assert client.shaking.Shake_Result(uuid, timeout=10).RunEnd.value == "Finished"


def test_stop_ends_an_untimed_run_as_stopped(stubs, client, simulator):
    uuid = shake(stubs, client, duration=0)
    info_statuses(stubs, client, uuid, until="running")
    speed = next(iter(client.shaking.Subscribe_ActualSpeed(
        stubs.shaking.Subscribe_ActualSpeed_Parameters(), timeout=20)))
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
    assert client.shaking.Shake_Result(uuid, timeout=10).RunEnd.value == "Stopped"
    state = simulator.state()
    assert state["shake"] == "3" and float(state["speed"]) == 0
    assert speed.ActualSpeed.value >= 0


def test_cancel_stops_the_run_and_ends_it_with_an_error(stubs, client, simulator):
    uuid = shake(stubs, client, duration=0)
    info_statuses(stubs, client, uuid, until="running")
    client.cancel.CancelCommand(stubs.cancel.CancelCommand_Parameters(
        CommandExecutionUUID=stubs.cancel.DataType_UUID(
            UUID=stubs.framework.String(value=uuid.value))), timeout=60)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedWithError"
    error = result_error(stubs, client, uuid)
    assert error.definedExecutionError.errorIdentifier == \
        SHAKING + "/DefinedExecutionError/RunCancelled"
    assert float(simulator.state()["speed"]) == 0


def test_a_speed_never_reached_ends_the_run_with_speed_not_reached(stubs, client, simulator):
    simulator.control("motor-stall on")
    uuid = shake(stubs, client, speed=1000, acceleration=1, duration=6)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedWithError"
    error = result_error(stubs, client, uuid).definedExecutionError
    assert error.errorIdentifier == SHAKING + "/DefinedExecutionError/SpeedNotReached"
    assert "502" in error.message


def test_a_speed_lost_once_reached_ends_the_run_with_speed_not_reached(stubs, client, simulator):
    # The motor stalls at the first response at its speed, about 2 s into the run, and turns at
    # 60 % of it from then on: 5 s away from the speed are over by about 9 s, long before the end.
    uuid = shake(stubs, client, speed=1000, acceleration=1, duration=20)
    speeds, stalled = [], False
    for response in client.shaking.Shake_Intermediate(uuid, timeout=60):
        speeds.append(response.ActualSpeed.value)
        if not stalled and abs(speeds[-1] - 1000) < 40:
            assert simulator.control("motor-stall on") == "ok"
            stalled = True
    assert stalled, speeds
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedWithError"
    error = result_error(stubs, client, uuid).definedExecutionError
    assert error.errorIdentifier == SHAKING + "/DefinedExecutionError/SpeedNotReached"
    assert "502" in error.message
    assert any(abs(speed - 600) < 10 for speed in speeds), speeds


@pytest.mark.parametrize("parameters, parameter, words", [
    ({"Speed": 5000}, "Speed", ["5000", "200", "3000"]),
    ({"Acceleration": 99}, "Acceleration", ["99", "1", "30"]),
    ({"Duration": -1}, "Duration", ["-1"]),
    ({"Duration": 10**9}, "Duration", ["1e+09", "0 to 999999999"]),
    ({"Speed": 2**40}, "Speed", [str(2**40), "200", "3000"]),
], ids=["speed above range", "acceleration above range", "negative duration",
        "duration beyond the command's digits", "speed beyond an int"])
def test_values_outside_the_range_are_validation_errors(stubs, client, parameters, parameter,
                                                        words):
    values = {"speed": 500, "acceleration": 5, "duration": 8}
    values.update({key.lower(): value for key, value in parameters.items()})
    with pytest.raises(grpc.RpcError) as raised:
        shake(stubs, client, **values)
    error = sila_error(stubs, raised.value).validationError
    assert error.parameter == f"{SHAKING}/Command/Shake/Parameter/{parameter}"
    assert all(word in error.message for word in words), error.message


def test_execution_errors_of_the_framework(stubs, client):
    unknown = stubs.framework.CommandExecutionUUID(value="00000000-0000-4000-8000-000000000000")
    assert_unknown_execution(stubs, client, unknown)

    uuid = shake(stubs, client, duration=0)
    error = result_error(stubs, client, uuid)
    assert error.frameworkError.errorType == \
        stubs.framework.FrameworkError.COMMAND_EXECUTION_NOT_FINISHED
    # One table holds every command's executions: a run is no temperature control.
    with pytest.raises(grpc.RpcError) as raised:
        client.temperature.ControlTemperature_Result(uuid, timeout=10)
    assert sila_error(stubs, raised.value).frameworkError.errorType == \
        stubs.framework.FrameworkError.INVALID_COMMAND_EXECUTION_UUID

    with pytest.raises(grpc.RpcError) as raised:
        shake(stubs, client, duration=0)
    assert sila_error(stubs, raised.value).definedExecutionError.errorIdentifier == \
        SHAKING + "/DefinedExecutionError/RunInProgress"

    with pytest.raises(grpc.RpcError) as raised:
        client.cancel.CancelCommand(stubs.cancel.CancelCommand_Parameters(
            CommandExecutionUUID=stubs.cancel.DataType_UUID(
                UUID=stubs.framework.String(value=unknown.value))), timeout=10)
    assert sila_error(stubs, raised.value).definedExecutionError.errorIdentifier.endswith(
        "CancelController/v1/DefinedExecutionError/InvalidCommandExecutionUUID")
    client.cancel.CancelAll(stubs.cancel.CancelAll_Parameters(), timeout=60)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedWithError"


def test_an_execution_is_known_for_its_lifetime_after_its_end_and_then_not(
        stubs, start_server, simulator, connect):
    # The table of executions was kept for the life of the server and grew with every command.
    lifetime = 2
    client = connect(start_server(simulator, "--execution-lifetime", str(lifetime)))
    confirmation = client.shaking.Shake(stubs.shaking.Shake_Parameters(
        Speed=stubs.framework.Integer(value=500), Acceleration=stubs.framework.Integer(value=1),
        Duration=stubs.framework.Integer(value=1)), timeout=10)
    assert confirmation.lifetimeOfExecution.seconds == lifetime
    uuid = confirmation.commandExecutionUUID

    infos = list(client.shaking.Shake_Info(uuid, timeout=60))
    assert STATUS_NAMES[infos[-1].commandStatus] == "finishedSuccessfully"
    # Extended while it runs, counting down from its end.
    assert all(info.updatedLifetimeOfExecution.seconds == lifetime for info in infos[:-1])
    left = infos[-1].updatedLifetimeOfExecution
    assert 0 < left.seconds + left.nanos / 1e9 <= lifetime
    assert client.shaking.Shake_Result(uuid, timeout=10).RunEnd.value == "Finished"

    time.sleep(lifetime + 0.5)
    assert_unknown_execution(stubs, client, uuid)

    target = client.temperature.ControlTemperature(
        stubs.temperature.ControlTemperature_Parameters(
            TargetTemperature=stubs.framework.Real(value=300.0)), timeout=10)
    assert target.lifetimeOfExecution.seconds == lifetime
    client.temperature.SwitchOffTemperatureControl(
        stubs.temperature.SwitchOffTemperatureControl_Parameters(), timeout=60)


def test_a_failing_line_is_a_communication_failure(stubs, client, simulator):
    uuid = shake(stubs, client, duration=0)
    info_statuses(stubs, client, uuid, until="running")
    simulator.control("pull-cable")
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedWithError"
    error = result_error(stubs, client, uuid).definedExecutionError
    assert error.errorIdentifier == SHAKING + "/DefinedExecutionError/CommunicationFailure"
    assert "500" in error.message  # the kernel's code, e.g. 50016


def test_two_clients_watch_at_once_and_one_leaving_disturbs_nobody(stubs, server, connect):
    first, second = connect(server), connect(server)
    speeds = first.shaking.Subscribe_ActualSpeed(stubs.shaking.Subscribe_ActualSpeed_Parameters(),
                                                 timeout=60)
    assert next(speeds).ActualSpeed.value == 0

    uuid = shake(stubs, first, duration=8)
    leaving = second.shaking.Shake_Intermediate(uuid, timeout=60)
    next(leaving)
    leaving.cancel()
    second.channel.close()  # the second client goes away mid-stream

    statuses = info_statuses(stubs, first, uuid)
    assert statuses[-1][0] == "finishedSuccessfully"
    seen = []
    for response in speeds:
        seen.append(response.ActualSpeed.value)
        if seen[-1] == 0:
            break
    assert any(abs(value - 500) <= 40 for value in seen) and seen[-1] == 0
    speeds.cancel()


def test_ending_the_server_leaves_the_run_on_the_instrument(stubs, start_server, simulator,
                                                           connect):
    server = start_server(simulator)
    client = connect(server)
    uuid = shake(stubs, client, duration=0)
    info_statuses(stubs, client, uuid, until="running")
    watching = client.shaking.Shake_Info(uuid, timeout=60)
    next(watching)
    assert server.end(signal.SIGINT) == 0
    # A watcher learns that the execution ended with an error before the server went.
    assert STATUS_NAMES[list(watching)[-1].commandStatus] == "finishedWithError"
    assert simulator.state()["shake"] == "0"  # still at speed


@pytest.mark.parametrize("sig, end", [
    (signal.SIGTERM, "stop"),
    (signal.SIGKILL, "cancel"),
], ids=["ended then stopped", "killed then cancelled"])
def test_a_restarted_server_takes_the_run_over(stubs, start_server, simulator, connect, tmp_path,
                                               sig, end):
    first = Server(simulator.link, tmp_path / "first" / "sila_server.json")
    try:
        client = connect(first)
        uuid = shake(stubs, client, speed=500, acceleration=1, duration=0)
        info_statuses(stubs, client, uuid, until="running")
    finally:
        first.end(sig)
    assert simulator.state()["shake"] == "0"  # still at speed

    client = connect(start_server(simulator))
    status = next(iter(client.device.Subscribe_Status(
        stubs.device.Subscribe_Status_Parameters(), timeout=20))).Status
    assert status.State.value == "Run"
    speeds = client.shaking.Subscribe_ActualSpeed(
        stubs.shaking.Subscribe_ActualSpeed_Parameters(), timeout=20)
    assert any(abs(value.ActualSpeed.value - 500) < 40 for value in speeds)
    speeds.cancel()
    if end == "stop":
        client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    else:
        client.cancel.CancelAll(stubs.cancel.CancelAll_Parameters(), timeout=60)
    state = simulator.state()
    assert state["shake"] == "3" and float(state["speed"]) == 0
