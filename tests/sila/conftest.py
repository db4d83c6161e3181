"""Fixtures of the SiLA 2 interoperability tests: a client that shares no code with the server.

Stubs are generated at test time from the server's .proto files with grpc_tools.protoc into a
temporary folder. The server runs as zelvo_sila_server on zelvo_sim over a real pseudo-terminal.
Paths come from ctest: ZELVO_SIM, ZELVO_SILA_SERVER, ZELVO_SILA_PROTO (the .proto folder),
ZELVO_SILA_SCHEMA (FeatureDefinition.xsd).
"""

import base64
import importlib
import os
import re
import signal
import subprocess
import sys
import types

import grpc
import pytest
from grpc_tools import protoc

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from zelvo_sim_process import simulator, start_simulator  # noqa: E402,F401 (fixtures)

# Kernel and simulator seconds per real second (see tests/python/conftest.py); ctest lowers it
# for the ThreadSanitizer build, whose slowdown would make the kernel miss shortened reply times.
TIME_SCALE = float(os.environ.get("ZELVO_TIME_SCALE", "2.0"))

SILA_SERVICE = "org.silastandard/core/SiLAService/v1"
SHAKING = "com.zelvo/instruments/ShakingControl/v1"
CANCEL = "org.silastandard/core.commands/CancelController/v1"
CLAMP = "com.zelvo/instruments/ClampControl/v1"
DEVICE = "com.zelvo/instruments/DeviceControl/v1"
TEMPERATURE = "com.zelvo/instruments/TemperatureControl/v1"
SIMULATION = "org.silastandard/core/SimulationController/v1"
LOCK = "org.silastandard/core/LockController/v1"

READY = re.compile(r"^zelvo_sila_server ready: address (\S+) port (\d+) server UUID ([0-9a-f-]{36})$")


@pytest.fixture(scope="session")
def stubs(tmp_path_factory):
    """The generated modules: stubs.framework, stubs.service, stubs.shaking, stubs.cancel,
    stubs.clamp, stubs.device, stubs.temperature, stubs.simulation, stubs.lock, each with its _grpc
    companion as stubs.<name>_grpc."""
    out = tmp_path_factory.mktemp("stubs")
    proto_dir = os.environ["ZELVO_SILA_PROTO"]
    protos = sorted(name for name in os.listdir(proto_dir) if name.endswith(".proto"))
    status = protoc.main(["grpc_tools.protoc", f"-I{proto_dir}", f"--python_out={out}",
                          f"--grpc_python_out={out}", *protos])
    assert status == 0, "grpc_tools.protoc failed"
    sys.path.insert(0, str(out))
    modules = types.SimpleNamespace()
    for short, name in [("framework", "SiLAFramework"), ("service", "SiLAService"),
                        ("shaking", "ShakingControl"), ("cancel", "CancelController"),
                        ("clamp", "ClampControl"), ("device", "DeviceControl"),
                        ("temperature", "TemperatureControl"),
                        ("simulation", "SimulationController"), ("lock", "LockController")]:
        setattr(modules, short, importlib.import_module(f"{name}_pb2"))
        setattr(modules, short + "_grpc", importlib.import_module(f"{name}_pb2_grpc"))
    return modules


def environment_with(changes):
    """This process's environment with `changes` (a value None unsets its variable)."""
    merged = {**os.environ, **changes}
    return {name: value for name, value in merged.items() if value is not None}


class ServerNotReady(RuntimeError):
    """The server ended without its ready line."""


class Server:
    """zelvo_sila_server as a child process, ready once it has printed its line. With a
    `state_file` its certificate is beside it; without one give `certificate_file`, in the folder
    of its instrument below the state folder. `env`: variables set in the server's environment
    (None: unset); further keyword arguments (cwd) go to subprocess.Popen."""

    def __init__(self, link, state_file, *options, pass_fds=(), stderr=None, env=None,
                 certificate_file=None, **popen):
        self.state_file = state_file
        self.certificate_file = certificate_file or os.path.join(
            os.path.dirname(state_file), "sila_server_certificate.pem")
        state = ["--state-file", str(state_file)] if state_file else []
        self.process = subprocess.Popen(
            [os.environ["ZELVO_SILA_SERVER"], "-p", str(link), "--time-scale", str(TIME_SCALE),
             "--grpc-port", "0", *state, *options],
            stdout=subprocess.PIPE, stderr=stderr, text=True, pass_fds=pass_fds,
            env=None if env is None else environment_with(env), **popen)
        line = self.process.stdout.readline().strip()
        ready = READY.match(line)
        if not ready:
            self.process.kill()
            raise ServerNotReady(f"zelvo_sila_server did not get ready: {line!r} "
                                 f"(status {self.process.wait()})")
        self.address, self.port, self.uuid = ready.group(1), int(ready.group(2)), ready.group(3)
        self.insecure = "--insecure" in options

    def certificate(self):
        """The self-signed certificate the server keeps for clients to trust."""
        with open(self.certificate_file, "rb") as pem:
            return pem.read()

    def channel(self):
        target = f"localhost:{self.port}"
        if self.insecure:
            return grpc.insecure_channel(target)
        return grpc.secure_channel(target, grpc.ssl_channel_credentials(self.certificate()))

    def end(self, sig=signal.SIGTERM):
        """Ends the server with `sig` and returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.process.wait(timeout=30)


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
        def launch():
            return Server(simulator.link, state_file, *options, stderr=stderr, env=env,
                          certificate_file=certificate_file, **popen)
        try:
            server = launch()
        except ServerNotReady as failure:
            # The discovery probe takes what the instrument has answered 0.2 s after asking,
            # 0.1 s at time scale 2. On a loaded machine the simulator can miss that window, and
            # the server finds no instrument: such a start is tried once more.
            print(f"{failure}; starting it once more", file=sys.stderr)
            server = launch()
        started.append(server)
        return server

    yield start
    for server in started:
        assert server.end() == 0


@pytest.fixture
def server(start_server, simulator):
    return start_server(simulator)


class Client:
    """Stubs of every feature on one channel."""

    def __init__(self, stubs, channel):
        self.channel = channel
        self.service = stubs.service_grpc.SiLAServiceStub(channel)
        self.shaking = stubs.shaking_grpc.ShakingControlStub(channel)
        self.cancel = stubs.cancel_grpc.CancelControllerStub(channel)
        self.clamp = stubs.clamp_grpc.ClampControlStub(channel)
        self.device = stubs.device_grpc.DeviceControlStub(channel)
        self.temperature = stubs.temperature_grpc.TemperatureControlStub(channel)
        self.simulation = stubs.simulation_grpc.SimulationControllerStub(channel)
        self.lock = stubs.lock_grpc.LockControllerStub(channel)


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
