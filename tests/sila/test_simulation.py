"""SimulationController against zelvo_sila_server: in simulation mode commands are checked but
nothing reaches the instrument, a run ends at once, and the mode cannot change during a run."""

import grpc
import pytest
from conftest import SIMULATION, sila_error
from test_runs import info_statuses, shake
from test_temperature import control, final_status


def simulating(stubs, client):
    return client.simulation.Get_SimulationMode(
        stubs.simulation.Get_SimulationMode_Parameters(), timeout=10).SimulationMode.value


def test_simulation_mode_checks_commands_but_sends_nothing(stubs, client, simulator):
    assert not simulating(stubs, client)
    client.simulation.StartSimulationMode(stubs.simulation.StartSimulationMode_Parameters(),
                                          timeout=10)
    assert simulating(stubs, client)
    sent = len(simulator.transcript())

    uuid = shake(stubs, client, duration=600)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
    assert final_status(client, control(stubs, client, 310.15)) == "finishedSuccessfully"
    client.clamp.UnlockClamp(stubs.clamp.UnlockClamp_Parameters(), timeout=10)
    with pytest.raises(grpc.RpcError) as raised:
        shake(stubs, client, speed=5000)
    assert sila_error(stubs, raised.value).HasField("validationError")
    assert len(simulator.transcript()) == sent
    state = simulator.state()
    assert (state["shake"], state["control"]) == ("3", "off")

    client.simulation.StartRealMode(stubs.simulation.StartRealMode_Parameters(), timeout=10)
    assert not simulating(stubs, client)
    uuid = shake(stubs, client, acceleration=1, duration=3)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
    assert len(simulator.transcript()) > sent


def test_mode_cannot_change_during_a_run(stubs, client):
    uuid = shake(stubs, client, duration=0)
    info_statuses(stubs, client, uuid, until="running")
    with pytest.raises(grpc.RpcError) as raised:
        client.simulation.StartSimulationMode(stubs.simulation.StartSimulationMode_Parameters(),
                                              timeout=10)
    error = sila_error(stubs, raised.value).definedExecutionError
    assert error.errorIdentifier == SIMULATION + "/DefinedExecutionError/StartSimulationModeFailed"
    assert "run is in progress" in error.message
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    assert not simulating(stubs, client)
