"""Conformance of zelvo_sila_server without trusting sila/proto/: a client generated from the
definitions the running server serves drives every command, property and defined execution
error of every feature over TLS; sila/proto/ is what that generation gives; the standard features
have the structure of the standard's own definitions; and a client generated from the standard's
CancelController definition cancels a run."""

import os
import xml.etree.ElementTree as ET

import pytest
from compiled_protos import Messages, compile_folder, compile_texts, outline
from conformance_client import (STANDARD, ConformanceClient, SilaError, protos_of,
                                served_definitions, standard_definition)
from conftest import CANCEL, CLAMP, DEVICE, LOCK, SHAKING, SILA_SERVICE, SIMULATION, TEMPERATURE
from fdl_proto import Feature, identifier

# Declared errors the server cannot be brought to raise, and why.
UNREACHABLE = {
    ("DefinedExecutionError", SIMULATION, "StartRealModeFailed"):
        "real mode can always be taken up again",
}


@pytest.fixture
def conformance(server, tmp_path):
    channel = server.channel()
    yield ConformanceClient(channel, str(tmp_path / "protos"))
    channel.close()


def shake(c, speed=500, acceleration=5, duration=4):
    return c.start(SHAKING, "Shake", {"Speed": {"value": speed},
                                      "Acceleration": {"value": acceleration},
                                      "Duration": {"value": duration}})


def control_temperature(c, kelvin):
    return c.start(TEMPERATURE, "ControlTemperature", {"TargetTemperature": {"value": kelvin}})


def defined_error(call):
    with pytest.raises(SilaError) as raised:
        call()
    return raised.value.defined()


def uuid_value(uuid):
    return {"CommandExecutionUUID": {"UUID": {"value": uuid.value}}}


# --- Scenarios: each says what it exercises, the run checks that it did -------------------------
def every_property(c, simulator):
    for name, feature in c.features.items():
        for prop in feature.properties:
            c.property(name, identifier(prop))


def the_service(c, simulator):
    for name in c.features:
        assert ET.fromstring(c.command(SILA_SERVICE, "GetFeatureDefinition", {
            "FeatureIdentifier": {"value": name}}).FeatureDefinition.value) is not None
    assert defined_error(lambda: c.command(SILA_SERVICE, "GetFeatureDefinition", {
        "FeatureIdentifier": {"value": "org.example/none/Absent/v1"}})) == "UnimplementedFeature"
    c.command(SILA_SERVICE, "SetServerName", {"ServerName": {"value": "Shaker by the window"}})
    assert c.property(SILA_SERVICE, "ServerName").value == "Shaker by the window"


def a_run_to_its_end(c, simulator):
    uuid = shake(c, acceleration=1, duration=4)
    assert c.intermediate(SHAKING, "Shake", uuid)
    assert c.statuses(SHAKING, "Shake", uuid)[-1] == "finishedSuccessfully"
    assert c.result(SHAKING, "Shake", uuid).RunEnd.value == "Finished"


def a_stopped_run_and_what_it_refuses(c, simulator):
    uuid = shake(c, duration=0)
    c.statuses(SHAKING, "Shake", uuid, until="running")
    assert defined_error(lambda: shake(c)) == "RunInProgress"
    assert defined_error(lambda: c.command(SIMULATION, "StartSimulationMode")) == \
        "StartSimulationModeFailed"
    c.command(SHAKING, "StopShaking")
    assert c.result(SHAKING, "Shake", uuid).RunEnd.value == "Stopped"


def cancelled_runs(c, simulator):
    uuid = shake(c, duration=0)
    c.statuses(SHAKING, "Shake", uuid, until="running")
    c.command(CANCEL, "CancelCommand", uuid_value(uuid))
    assert c.statuses(SHAKING, "Shake", uuid)[-1] == "finishedWithError"
    assert defined_error(lambda: c.result(SHAKING, "Shake", uuid)) == "RunCancelled"
    assert defined_error(lambda: c.command(CANCEL, "CancelCommand", uuid_value(
        c.execution("00000000-0000-4000-8000-000000000000")))) == "InvalidCommandExecutionUUID"
    uuid = shake(c, duration=0)
    c.command(CANCEL, "CancelAll")
    assert c.statuses(SHAKING, "Shake", uuid)[-1] == "finishedWithError"
    assert float(simulator.state()["speed"]) == 0


def what_cannot_be_cancelled(c, simulator):
    uuid = control_temperature(c, c.property(TEMPERATURE, "MaximalTargetTemperature").value)
    assert defined_error(lambda: c.command(CANCEL, "CancelCommand", uuid_value(uuid))) == \
        "OperationNotSupported"
    c.command(TEMPERATURE, "SwitchOffTemperatureControl")


def the_clamp(c, simulator):
    states = c.subscribe(CLAMP, "ClampState")
    assert next(states).ClampState.value == "Closed"
    c.command(CLAMP, "UnlockClamp")
    assert next(states).ClampState.value == "Open"
    assert defined_error(lambda: shake(c)) == "ClampOpen"
    c.command(CLAMP, "LockClamp")
    assert next(states).ClampState.value == "Closed"
    states.cancel()


def a_speed_not_reached_and_the_reset(c, simulator):
    simulator.control("motor-stall on")
    uuid = shake(c, speed=1000, acceleration=1, duration=6)
    assert c.statuses(SHAKING, "Shake", uuid)[-1] == "finishedWithError"
    assert defined_error(lambda: c.result(SHAKING, "Shake", uuid)) == "SpeedNotReached"
    assert c.property(DEVICE, "Warnings")
    c.command(DEVICE, "ClearWarnings")
    assert not c.property(DEVICE, "Warnings")
    simulator.control("motor-stall off")
    c.command(DEVICE, "ResetInstrument", timeout=120)


def temperature_control(c, simulator):
    low = c.property(TEMPERATURE, "MinimalTargetTemperature").value
    current = c.property(TEMPERATURE, "CurrentTemperature").value
    uuid = control_temperature(c, current + 0.1)
    assert c.statuses(TEMPERATURE, "ControlTemperature", uuid)[-1] == "finishedSuccessfully"
    c.result(TEMPERATURE, "ControlTemperature", uuid)
    uuid = control_temperature(c, low)
    c.command(TEMPERATURE, "SwitchOffTemperatureControl")
    assert defined_error(lambda: c.result(TEMPERATURE, "ControlTemperature", uuid)) == \
        "ControlInterrupted"


def a_heater_that_does_not_heat(c, simulator):
    simulator.control("heater-fail on")
    current = c.property(TEMPERATURE, "CurrentTemperature").value
    uuid = control_temperature(c, current + 10)
    assert c.statuses(TEMPERATURE, "ControlTemperature", uuid)[-1] == "finishedWithError"
    assert defined_error(lambda: c.result(TEMPERATURE, "ControlTemperature", uuid)) == \
        "TemperatureNotReached"
    simulator.control("heater-fail off")
    c.command(TEMPERATURE, "SwitchOffTemperatureControl")


def simulation_mode(c, simulator):
    c.command(SIMULATION, "StartSimulationMode")
    assert c.property(SIMULATION, "SimulationMode").value
    c.command(SIMULATION, "StartRealMode")
    assert not c.property(SIMULATION, "SimulationMode").value


def the_lock(c, simulator):
    def lock_identifier(text):
        return {"LockIdentifier": {"value": text}}

    c.command(LOCK, "LockServer", {**lock_identifier("scheduler 7"), "Timeout": {"value": 60}})
    assert c.property(LOCK, "IsLocked").value
    assert defined_error(lambda: c.command(LOCK, "LockServer", {
        **lock_identifier("scheduler 8"), "Timeout": {"value": 60}})) == "ServerAlreadyLocked"
    assert {SHAKING + "/Command/Shake", CLAMP + "/Command/UnlockClamp",
            TEMPERATURE + "/Command/ControlTemperature"} <= \
        set(c.affected_by(LOCK, "LockIdentifier"))
    assert defined_error(lambda: c.command(CLAMP, "UnlockClamp")) == "InvalidLockIdentifier"
    holder = c.metadata(LOCK, "LockIdentifier", lock_identifier("scheduler 7"))
    c.command(CLAMP, "UnlockClamp", metadata=holder)
    c.command(CLAMP, "LockClamp", metadata=holder)
    assert defined_error(lambda: c.command(LOCK, "UnlockServer", lock_identifier("scheduler 8"))) \
        == "InvalidLockIdentifier"
    c.command(LOCK, "UnlockServer", lock_identifier("scheduler 7"))
    assert not c.property(LOCK, "IsLocked").value
    assert defined_error(lambda: c.command(LOCK, "UnlockServer", lock_identifier("scheduler 7"))) \
        == "ServerNotLocked"


def started_or_ended_by_error(c, feature, command, start):
    """The defined error of an observable command, raised by its start or ending its run."""
    try:
        uuid = start()
    except SilaError as error:
        return error.defined()
    c.statuses(feature, command, uuid)
    return defined_error(lambda: c.result(feature, command, uuid))


def calls_that_reach_the_instrument(c):
    return {
        SHAKING: lambda: started_or_ended_by_error(c, SHAKING, "Shake", lambda: shake(c)),
        CLAMP: lambda: defined_error(lambda: c.command(CLAMP, "UnlockClamp")),
        DEVICE: lambda: defined_error(lambda: c.command(DEVICE, "ResetInstrument", timeout=120)),
        TEMPERATURE: lambda: started_or_ended_by_error(
            c, TEMPERATURE, "ControlTemperature", lambda: control_temperature(c, 300.0)),
    }


def refused_by_the_instrument(c, simulator):
    simulator.control("error 123")  # the instrument in its error state refuses commands
    calls = calls_that_reach_the_instrument(c)
    reset = calls.pop(DEVICE)  # which the error state lets through: it ends it
    # The clamp's command first: its refusal puts the server's view of the instrument in ERROR.
    for feature in (CLAMP, TEMPERATURE, SHAKING):
        assert calls[feature]() == "InstrumentError", feature
    simulator.control("refuse")
    assert reset() == "InstrumentError"


def a_lost_line(c, simulator):
    simulator.control("pull-cable")
    for feature, call in calls_that_reach_the_instrument(c).items():
        assert call() == "CommunicationFailure", feature


def claimed_by(claimed, features):
    """What a scenario claims to exercise: a set, or one made from the served features."""
    return claimed(features) if callable(claimed) else claimed


def claims(*items):
    return {tuple(item.split(" ", 2)) for item in items}


SCENARIOS = [
    (every_property, lambda features: {("Property", name, identifier(p))
                                       for name, feature in features.items()
                                       for p in feature.properties}),
    (the_service, claims(f"Command {SILA_SERVICE} GetFeatureDefinition",
                         f"Command {SILA_SERVICE} SetServerName",
                         f"DefinedExecutionError {SILA_SERVICE} UnimplementedFeature")),
    (a_run_to_its_end, claims(f"Command {SHAKING} Shake")),
    (a_stopped_run_and_what_it_refuses, claims(
        f"Command {SHAKING} StopShaking", f"DefinedExecutionError {SHAKING} RunInProgress",
        f"DefinedExecutionError {SIMULATION} StartSimulationModeFailed")),
    (cancelled_runs, claims(f"Command {CANCEL} CancelCommand", f"Command {CANCEL} CancelAll",
                            f"DefinedExecutionError {SHAKING} RunCancelled",
                            f"DefinedExecutionError {CANCEL} InvalidCommandExecutionUUID")),
    (what_cannot_be_cancelled, claims(f"DefinedExecutionError {CANCEL} OperationNotSupported")),
    (the_clamp, claims(f"Command {CLAMP} LockClamp", f"Command {CLAMP} UnlockClamp",
                       f"DefinedExecutionError {SHAKING} ClampOpen")),
    (a_speed_not_reached_and_the_reset, claims(
        f"DefinedExecutionError {SHAKING} SpeedNotReached", f"Command {DEVICE} ClearWarnings",
        f"Command {DEVICE} ResetInstrument")),
    (temperature_control, claims(
        f"Command {TEMPERATURE} ControlTemperature",
        f"Command {TEMPERATURE} SwitchOffTemperatureControl",
        f"DefinedExecutionError {TEMPERATURE} ControlInterrupted")),
    (a_heater_that_does_not_heat, claims(
        f"DefinedExecutionError {TEMPERATURE} TemperatureNotReached")),
    (simulation_mode, claims(f"Command {SIMULATION} StartSimulationMode",
                             f"Command {SIMULATION} StartRealMode")),
    (the_lock, claims(f"Command {LOCK} LockServer", f"Command {LOCK} UnlockServer",
                      f"DefinedExecutionError {LOCK} ServerAlreadyLocked",
                      f"DefinedExecutionError {LOCK} ServerNotLocked",
                      f"DefinedExecutionError {LOCK} InvalidLockIdentifier")),
    (refused_by_the_instrument, {("DefinedExecutionError", feature, "InstrumentError")
                                 for feature in (SHAKING, CLAMP, DEVICE, TEMPERATURE)}),
    (a_lost_line, {("DefinedExecutionError", feature, "CommunicationFailure")
                   for feature in (SHAKING, CLAMP, DEVICE, TEMPERATURE)}),
]


@pytest.mark.parametrize("scenario, claimed", SCENARIOS,
                         ids=[scenario.__name__ for scenario, _ in SCENARIOS])
def test_generated_client_drives_the_server(conformance, simulator, scenario, claimed):
    scenario(conformance, simulator)
    claimed = claimed_by(claimed, conformance.features)
    assert claimed <= conformance.exercised, claimed - conformance.exercised


def test_scenarios_cover_every_command_property_and_error(conformance):
    served = set()
    for name, feature in conformance.features.items():
        served |= {("Command", name, identifier(c)) for c in feature.commands}
        served |= {("Property", name, identifier(p)) for p in feature.properties}
        served |= {("DefinedExecutionError", name, e) for e in feature.errors}
    covered = set().union(*(claimed_by(claimed, conformance.features)
                            for _, claimed in SCENARIOS))
    assert set(UNREACHABLE) <= served
    assert served - set(UNREACHABLE) - covered == set()


# --- The protos of the repository and the structure of the standard features -------------------
def test_sila_proto_is_what_the_served_definitions_give(server, tmp_path):
    channel = server.channel()
    definitions = served_definitions(channel, str(tmp_path / "bootstrap"))
    channel.close()
    generated = outline(compile_texts(str(tmp_path / "generated"),
                                      protos_of(definitions.values())))
    folder = os.environ["ZELVO_SILA_PROTO"]
    ours = outline(compile_folder(folder, sorted(n for n in os.listdir(folder)
                                                 if n.endswith(".proto"))))
    assert sorted(ours) == sorted(generated)
    for package, expected in generated.items():
        assert ours[package] == expected, package


def structure(element):
    """An element without its descriptions and display names: its tag, attributes, text and
    children; the parts of a feature and lists of error identifiers in any order."""
    tag = element.tag.split("}")[1]
    kept = [structure(c) for c in element if c.tag.split("}")[1] not in
            ("Description", "DisplayName")]
    if tag in ("Feature", "DefinedExecutionErrors"):
        kept.sort()
    attributes = sorted((k, v) for k, v in element.attrib.items() if not k.startswith("{"))
    return (tag, attributes, (element.text or "").strip(), kept)


def test_standard_features_have_the_standard_structure(conformance):
    standard = {}
    for name in os.listdir(STANDARD):
        if name.endswith(".sila.xml"):
            feature = Feature(standard_definition(name[:-len(".sila.xml")]))
            standard[feature.fully_qualified] = feature
    served = {name: feature for name, feature in conformance.features.items()
              if feature.originator == "org.silastandard"}
    assert {CANCEL, SIMULATION, SILA_SERVICE} <= set(served)
    for name, feature in served.items():
        assert name in standard, f"{name} is no standard feature"
        assert structure(feature.root) == structure(standard[name].root), name


def test_a_client_of_the_standard_cancel_definition_cancels_a_run(conformance, tmp_path):
    messages = Messages(compile_texts(str(tmp_path / "standard"), protos_of(
        [standard_definition("CancelController")])))
    cancel = Feature(standard_definition("CancelController"))
    uuid = shake(conformance, duration=0)
    conformance.statuses(SHAKING, "Shake", uuid, until="running")
    request = messages.method(cancel.call_path("CancelCommand"))[0]()
    request.CommandExecutionUUID.UUID.value = uuid.value
    messages.call(conformance.channel, cancel.call_path("CancelCommand"), request)
    assert conformance.statuses(SHAKING, "Shake", uuid)[-1] == "finishedWithError"
    assert defined_error(lambda: conformance.result(SHAKING, "Shake", uuid)) == "RunCancelled"
