"""zelvo_sila_server as a child process for Python tests, and a SiLA client that shares no code
with it: stubs generated from the server's .proto files with grpc_tools.protoc.

Paths come from ctest: ZELVO_SILA_SERVER (the program), ZELVO_SILA_PROTO (the .proto folder);
ZELVO_TIME_SCALE (kernel seconds per real second, default 2) is the scale servers start with.
"""

import importlib
import os
import re
import signal
import subprocess
import sys
import types

import grpc
from grpc_tools import protoc

# Kernel and simulator seconds per real second (see tests/python/conftest.py); ctest lowers it
# for the ThreadSanitizer build, whose slowdown would make the kernel miss shortened reply times.
TIME_SCALE = float(os.environ.get("ZELVO_TIME_SCALE", "2.0"))

READY = re.compile(
    r"^zelvo_sila_server ready: address (\S+) port (\d+) server UUID ([0-9a-f-]{36})$")

# (short name in the stubs namespace, .proto name) of every feature the server serves.
STUB_MODULES = [("framework", "SiLAFramework"), ("service", "SiLAService"),
                ("shaking", "ShakingControl"), ("cancel", "CancelController"),
                ("clamp", "ClampControl"), ("device", "DeviceControl"),
                ("temperature", "TemperatureControl"), ("simulation", "SimulationController"),
                ("lock", "LockController")]


def compile_stubs(out):
    """Generates the stubs of every .proto file of ZELVO_SILA_PROTO into the folder `out` (made
    when missing) and returns them: stubs.framework, stubs.service, ... (STUB_MODULES), each
    with its _grpc companion as stubs.<name>_grpc."""
    os.makedirs(out, exist_ok=True)
    proto_dir = os.environ["ZELVO_SILA_PROTO"]
    protos = sorted(name for name in os.listdir(proto_dir) if name.endswith(".proto"))
    status = protoc.main(["grpc_tools.protoc", f"-I{proto_dir}", f"--python_out={out}",
                          f"--grpc_python_out={out}", *protos])
    assert status == 0, "grpc_tools.protoc failed"
    sys.path.insert(0, str(out))
    modules = types.SimpleNamespace()
    for short, name in STUB_MODULES:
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
                 certificate_file=None, time_scale=TIME_SCALE, **popen):
        self.state_file = state_file
        self.certificate_file = certificate_file or os.path.join(
            os.path.dirname(state_file), "sila_server_certificate.pem")
        state = ["--state-file", str(state_file)] if state_file else []
        self.process = subprocess.Popen(
            [os.environ["ZELVO_SILA_SERVER"], "-p", str(link), "--time-scale", str(time_scale),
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


def start_server(link, state_file, *options, **keywords):
    """A Server (arguments as Server's), tried once more when the first did not get ready."""
    try:
        return Server(link, state_file, *options, **keywords)
    except ServerNotReady as failure:
        # The discovery probe takes what the instrument has answered 0.2 s after asking, 0.1 s
        # at time scale 2. On a loaded machine the simulator can miss that window, and the
        # server finds no instrument: such a start is tried once more.
        print(f"{failure}; starting it once more", file=sys.stderr)
        return Server(link, state_file, *options, **keywords)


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
