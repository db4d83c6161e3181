"""LockController and SiLA client metadata against zelvo_sila_server: a locked server refuses
every command of the instrument's features without its lock identifier and sends nothing to the
instrument, lets the holder in (the calls of an observable command's execution, which clients
send without metadata, by the execution's UUID), answers every client's property reads and
subscriptions, ignoring any lock identifier they carry, and unlocks on UnlockServer or after its
timeout without the holder's commands; SiLAService refuses SiLA client metadata and stays open
to all; a lock identifier on a command that does not parse is INVALID_METADATA."""

import time
import xml.etree.ElementTree as ET

import grpc
import pytest
from conftest import LOCK, SHAKING, SILA_SERVICE, sila_error
from test_fuzz import generated_modules, message_classes, served_rpcs
from test_runs import info_statuses, shake

LOCK_KEY = "sila-org.silastandard-core-lockcontroller-v1-metadata-lockidentifier-bin"
INVALID_LOCK_IDENTIFIER = LOCK + "/DefinedExecutionError/InvalidLockIdentifier"


def lock_metadata(stubs, identifier):
    message = stubs.lock.Metadata_LockIdentifier(
        LockIdentifier=stubs.framework.String(value=identifier))
    return ((LOCK_KEY, message.SerializeToString()),)


def lock_server(stubs, client, identifier, timeout):
    client.lock.LockServer(stubs.lock.LockServer_Parameters(
        LockIdentifier=stubs.framework.String(value=identifier),
        Timeout=stubs.framework.Integer(value=timeout)), timeout=10)


def unlock_server(stubs, client, identifier):
    client.lock.UnlockServer(stubs.lock.UnlockServer_Parameters(
        LockIdentifier=stubs.framework.String(value=identifier)), timeout=10)


def is_locked(stubs, client):
    return client.lock.Get_IsLocked(stubs.lock.Get_IsLocked_Parameters(),
                                    timeout=10).IsLocked.value


def call_raw(client, rpc, metadata):
    """Calls `rpc` with an empty request and `metadata`; a stream is read to its first answer.
    Returns the error the call ended with, or None."""
    try:
        if rpc.streaming:
            stream = client.channel.unary_stream(rpc.path)(b"", metadata=metadata, timeout=10)
            next(stream)
            stream.cancel()
        else:
            client.channel.unary_unary(rpc.path)(b"", metadata=metadata, timeout=10)
    except grpc.RpcError as error:
        return error
    return None


def is_execution_call(rpc):
    return rpc.path.endswith(("_Info", "_Intermediate", "_Result"))


def is_property_read(rpc):
    return rpc.path.rsplit("/", 1)[1].startswith(("Get_", "Subscribe_"))


def rpcs_of(features):
    """The RPCs of `features`, from the modules the `stubs` fixture generated."""
    modules = generated_modules()
    return served_rpcs(modules, message_classes(modules), features)


def affected_calls(stubs, client):
    response = client.lock.Get_FCPAffectedByMetadata_LockIdentifier(
        stubs.lock.Get_FCPAffectedByMetadata_LockIdentifier_Parameters(), timeout=10)
    return [call.value for call in response.AffectedCalls]


def instrument_features(stubs, client):
    """The served features but SiLAService and LockController, in the order served."""
    implemented = client.service.Get_ImplementedFeatures(
        stubs.service.Get_ImplementedFeatures_Parameters(), timeout=10).ImplementedFeatures
    return [feature.value for feature in implemented if feature.value not in (SILA_SERVICE, LOCK)]


def commands_defined(stubs, client, feature):
    """The identifiers of the commands in the Feature Definition the server serves for
    `feature`."""
    definition = client.service.GetFeatureDefinition(stubs.service.GetFeatureDefinition_Parameters(
        FeatureIdentifier=stubs.framework.String(value=feature)), timeout=10).FeatureDefinition
    namespace = {"sila": "http://www.sila-standard.org"}
    return [command.find("sila:Identifier", namespace).text
            for command in ET.fromstring(definition.value).findall("sila:Command", namespace)]


def start_real_mode(stubs, client, metadata=None):
    """A command of an instrument feature that leaves the instrument alone (the server starts in
    real mode)."""
    client.simulation.StartRealMode(stubs.simulation.StartRealMode_Parameters(),
                                    metadata=metadata, timeout=10)


def test_lock_and_unlock_answer_by_the_state_of_the_lock(stubs, client):
    def error_of(call):
        with pytest.raises(grpc.RpcError) as raised:
            call()
        return sila_error(stubs, raised.value)

    timeout_parameter = LOCK + "/Command/LockServer/Parameter/Timeout"

    # (call, the defined error or validated parameter it must get or None, locked afterwards)
    steps = [
        (lambda: unlock_server(stubs, client, "a"), "ServerNotLocked", False),
        (lambda: lock_server(stubs, client, "a", -1), "Timeout", False),
        (lambda: client.lock.LockServer(stubs.lock.LockServer_Parameters(
            LockIdentifier=stubs.framework.String(value="a")), timeout=10), "Timeout", False),
        (lambda: lock_server(stubs, client, "a", 0), None, True),
        (lambda: lock_server(stubs, client, "b", 0), "ServerAlreadyLocked", True),
        (lambda: lock_server(stubs, client, "a", 0), "ServerAlreadyLocked", True),
        (lambda: unlock_server(stubs, client, "b"), "InvalidLockIdentifier", True),
        (lambda: unlock_server(stubs, client, "A"), "InvalidLockIdentifier", True),
        (lambda: unlock_server(stubs, client, "a"), None, False),
        (lambda: lock_server(stubs, client, "b", 0), None, True),
        (lambda: unlock_server(stubs, client, "b"), None, False),
    ]
    for number, (call, expected, locked) in enumerate(steps):
        if expected is None:
            call()
        elif expected == "Timeout":
            assert error_of(call).validationError.parameter == timeout_parameter, number
        else:
            assert error_of(call).definedExecutionError.errorIdentifier == \
                LOCK + "/DefinedExecutionError/" + expected, number
        assert is_locked(stubs, client) == locked, number


def test_metadata_applies_to_each_command_of_the_instrument_features(stubs, client):
    assert affected_calls(stubs, client) == [
        f"{feature}/Command/{command}" for feature in instrument_features(stubs, client)
        for command in commands_defined(stubs, client, feature)]
    assert SHAKING + "/Command/Shake" in affected_calls(stubs, client)


def test_a_locked_server_refuses_commands_without_its_identifier_and_answers_reads(
        stubs, client, simulator):
    affected = affected_calls(stubs, client)
    calls = [(feature, rpc) for feature in instrument_features(stubs, client)
             for rpc in rpcs_of([feature]) if not is_execution_call(rpc)]
    commands = [rpc for feature, rpc in calls
                if f"{feature}/Command/{rpc.path.rsplit('/', 1)[1]}" in affected]
    reads = [rpc for _, rpc in calls if is_property_read(rpc)]
    assert len(commands) + len(reads) == len(calls), "a call neither a command nor a read"
    assert len(commands) == len(affected)
    lock_server(stubs, client, "scheduler", 0)
    sent = len(simulator.transcript())
    # (metadata, the kind of error a command gets with it while locked)
    cases = {
        "no identifier": (None, "definedExecutionError"),
        "another identifier": (lock_metadata(stubs, "other"), "definedExecutionError"),
        "a prefix of it": (lock_metadata(stubs, "sched"), "definedExecutionError"),
        "an unparsable identifier": (((LOCK_KEY, b"\xff\xff\xff"),), "frameworkError"),
        "the identifier twice": (lock_metadata(stubs, "scheduler") * 2, "frameworkError"),
    }
    for rpc in commands:
        for case, (metadata, kind) in cases.items():
            error = call_raw(client, rpc, metadata)
            assert error is not None, (rpc.path, case)
            found = sila_error(stubs, error)
            assert found.WhichOneof("error") == kind, (rpc.path, case, found)
            if kind == "definedExecutionError":
                assert found.definedExecutionError.errorIdentifier == INVALID_LOCK_IDENTIFIER
            else:
                assert found.frameworkError.errorType == \
                    stubs.framework.FrameworkError.INVALID_METADATA
    assert len(simulator.transcript()) == sent, "a refused call reached the instrument"
    assert simulator.state()["shake"] == "3"

    # Reads change nothing: every client is answered, whatever lock identifier it carries, for
    # the lock identifier does not apply to them.
    for rpc in reads:
        for case, (metadata, _) in cases.items():
            assert call_raw(client, rpc, metadata) is None, (rpc.path, case)
    assert is_locked(stubs, client)

    # The holder's calls go through; its run's execution is watched by its UUID, as clients do,
    # without metadata, and is unknown by any other UUID.
    holder = lock_metadata(stubs, "scheduler")
    confirmation = client.shaking.Shake(stubs.shaking.Shake_Parameters(
        Speed=stubs.framework.Integer(value=500), Acceleration=stubs.framework.Integer(value=1),
        Duration=stubs.framework.Integer(value=0)), metadata=holder, timeout=10)
    uuid = confirmation.commandExecutionUUID
    for metadata in [None, holder]:
        info = next(client.shaking.Shake_Info(uuid, metadata=metadata, timeout=10))
        assert info.commandStatus in (stubs.framework.ExecutionInfo.waiting,
                                      stubs.framework.ExecutionInfo.running)
    for rpc in rpcs_of([SHAKING]):
        if is_execution_call(rpc):
            error = call_raw(client, rpc, None)
            assert sila_error(stubs, error).frameworkError.errorType == \
                stubs.framework.FrameworkError.INVALID_COMMAND_EXECUTION_UUID, rpc.path
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), metadata=holder,
                               timeout=60)
    assert len(simulator.transcript()) > sent

    unlock_server(stubs, client, "scheduler")
    assert info_statuses(stubs, client, uuid)[-1][0] in ("finishedSuccessfully",
                                                         "finishedWithError")


def test_silaservice_stays_open_and_refuses_sila_client_metadata(stubs, client):
    lock_server(stubs, client, "scheduler", 0)
    service_rpcs = rpcs_of([SILA_SERVICE])
    # Without SiLA client metadata every call is answered (GetFeatureDefinition and SetServerName
    # refuse the empty request with a validation error, not because of the lock).
    for metadata in [None, (("x-request-id", "17"),)]:
        for rpc in service_rpcs:
            error = call_raw(client, rpc, metadata)
            assert error is None or sila_error(stubs, error).HasField("validationError"), \
                (rpc.path, metadata)
    for metadata in [lock_metadata(stubs, "scheduler"), (("sila-com.zelvo-x-v1-bin", b"1"),)]:
        for rpc in service_rpcs:
            error = call_raw(client, rpc, metadata)
            assert error is not None, rpc.path
            assert sila_error(stubs, error).frameworkError.errorType == \
                stubs.framework.FrameworkError.NO_METADATA_ALLOWED, rpc.path

    before = client.service.Get_ServerName(stubs.service.Get_ServerName_Parameters(), timeout=10)
    with pytest.raises(grpc.RpcError):
        client.service.SetServerName(stubs.service.SetServerName_Parameters(
            ServerName=stubs.framework.String(value="Renamed")),
            metadata=lock_metadata(stubs, "scheduler"), timeout=10)
    after = client.service.Get_ServerName(stubs.service.Get_ServerName_Parameters(), timeout=10)
    assert after.ServerName.value == before.ServerName.value

    # LockController ignores metadata: its own calls are open, with or without it.
    assert client.lock.Get_IsLocked(stubs.lock.Get_IsLocked_Parameters(),
                                    metadata=((LOCK_KEY, b"\xff"),), timeout=10).IsLocked.value
    client.lock.UnlockServer(stubs.lock.UnlockServer_Parameters(
        LockIdentifier=stubs.framework.String(value="scheduler")),
        metadata=lock_metadata(stubs, "other"), timeout=10)


def test_an_unlocked_server_takes_any_identifier_but_not_an_unparsable_one(stubs, client):
    def simulating(metadata):
        return client.simulation.Get_SimulationMode(
            stubs.simulation.Get_SimulationMode_Parameters(), metadata=metadata, timeout=10)

    for metadata in [None, lock_metadata(stubs, "anyone"), lock_metadata(stubs, ""),
                     (("sila-com.zelvo-undeclared-v1-bin", b"\xff"),)]:
        start_real_mode(stubs, client, metadata)
    for metadata in [((LOCK_KEY, b"\xff\xff\xff"),), ((LOCK_KEY, b""),),
                     ((LOCK_KEY, b"\x0a\x03\x0a\x01\xc3"),)]:  # no field; a string not UTF-8
        with pytest.raises(grpc.RpcError) as raised:
            start_real_mode(stubs, client, metadata)
        assert sila_error(stubs, raised.value).frameworkError.errorType == \
            stubs.framework.FrameworkError.INVALID_METADATA, metadata
        # A read, which the lock identifier does not apply to, ignores it.
        assert not simulating(metadata).SimulationMode.value


def test_the_lock_ends_after_its_timeout_without_the_holders_commands(stubs, client):
    holder = lock_metadata(stubs, "scheduler")
    timeout = 3

    def maximal_speed(metadata=None):
        shake_range = client.shaking.Get_MaximalSpeed(
            stubs.shaking.Get_MaximalSpeed_Parameters(), metadata=metadata, timeout=10)
        return shake_range.MaximalSpeed.value

    lock_server(stubs, client, "scheduler", timeout)
    # Each command of the holder within the timeout keeps the lock, beyond the first timeout.
    for _ in range(3):
        time.sleep(timeout / 2)
        start_real_mode(stubs, client, holder)
    assert is_locked(stubs, client)
    # Refused commands and reads keep nothing alive, the holder's reads neither: the lock ends a
    # timeout after the holder's last command.
    deadline = time.monotonic() + 4 * timeout
    while is_locked(stubs, client):
        with pytest.raises(grpc.RpcError):
            start_real_mode(stubs, client)
        assert maximal_speed(holder) > 0
        assert time.monotonic() < deadline, "the lock did not end after its timeout"
        time.sleep(0.2)
    start_real_mode(stubs, client)
    lock_server(stubs, client, "next", 0)
    start_real_mode(stubs, client, lock_metadata(stubs, "next"))
