"""Fixtures of the SiLA 2 interoperability tests: a client that shares no code with the server.

Stubs are generated at test time from the server's .proto files with grpc_tools.protoc into a
temporary folder. The server runs as zelvo_sila_server on zelvo_sim over a real pseudo-terminal.
Paths come from ctest: ZELVO_SIM, ZELVO_SILA_SERVER, ZELVO_SILA_PROTO (the .proto folder),
ZELVO_SILA_SCHEMA (FeatureDefinition.xsd).
"""

import base64
import os
import subprocess
import sys

import grpc
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from sila_server_process import (  # noqa: E402,F401 (names the tests import from here)
    READY, TIME_SCALE, Client, Server, ServerNotReady, compile_stubs, environment_with,
    start_server as launch_server)
from zelvo_sim_process import simulator, start_simulator  # noqa: E402,F401 (fixtures)

SILA_SERVICE = "org.silastandard/core/SiLAService/v1"
SHAKING = "com.zelvo/instruments/ShakingControl/v1"
CANCEL = "org.silastandard/core.commands/CancelController/v1"
CLAMP = "com.zelvo/instruments/ClampControl/v1"
DEVICE = "com.zelvo/instruments/DeviceControl/v1"
TEMPERATURE = "com.zelvo/instruments/TemperatureControl/v1"
SIMULATION = "org.silastandard/core/SimulationController/v1"
LOCK = "org.silastandard/core/LockController/v1"


@pytest.fixture(scope="session")
def stubs(tmp_path_factory):
    """The generated modules: stubs.framework, stubs.service, stubs.shaking, stubs.cancel,
    stubs.clamp, stubs.device, stubs.temperature, stubs.simulation, stubs.lock, each with its _grpc
    companion as stubs.<name>_grpc."""
    return compile_stubs(tmp_path_factory.mktemp("stubs"))


def refusal(link, tmp_path, *options, preexec_fn=None, env=None):
    """Runs a server that must refuse to start, with a state file below `tmp_path` (none when it
    is None); returns its exit status and standard error."""
    state = ["--state-file", str(tmp_path / "refused" / "sila_server.json")] if tmp_path else []
    ended = subprocess.run(
        [os.environ["ZELVO_SILA_SERVER"], "-p", str(link), "--time-scale", str(TIME_SCALE),
         *state, *options],
        capture_output=True, text=True, timeout=30, preexec_fn=preexec_fn, env=env)
    assert not READY.match(ended.stdout.strip()), "started: " + ended.stdout
    return ended.returncode, ended.stderr


@pytest.fixture
def time_scale():
    return TIME_SCALE


@pytest.fixture
def start_server(tmp_path):
    """Starts zelvo_sila_server on a simulator with extra options; each one ends with the test,
    which fails when a server does not end cleanly."""
    started = []

    def start(simulator, *options, state_file=tmp_path / "state" / "sila_server.json",
              stderr=None, env=None, certificate_file=None, **popen):
        """`env`: variables set in the server's environment (None: unset)."""
        server = launch_server(simulator.link, state_file, *options, stderr=stderr, env=env,
                               certificate_file=certificate_file, **popen)
        started.append(server)
        return server

    yield start
    for server in started:
        assert server.end() == 0


@pytest.fixture
def server(start_server, simulator):
    return start_server(simulator)


@pytest.fixture
def connect(stubs):
    opened = []

    def open_client(server):
        client = Client(stubs, server.channel())
        opened.append(client)
        return client

    yield open_client
    for client in opened:
        client.channel.close()


@pytest.fixture
def client(connect, server):
    return connect(server)


def sila_error(stubs, rpc_error):
    """The SiLAError message a failed call carries (ABORTED, Base64 of the serialized message)."""
    assert rpc_error.code() == grpc.StatusCode.ABORTED, rpc_error
    message = stubs.framework.SiLAError()
    message.ParseFromString(base64.b64decode(rpc_error.details(), validate=True))
    return message
