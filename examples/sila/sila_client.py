"""What the example SiLA 2 clients share: stubs generated from sila/proto at start
(python3-grpc-tools), a channel to the server, the SiLA error a failed call carries, and a Shake
followed to its end."""

import base64
import os
import sys
import tempfile
import threading

import grpc
from grpc_tools import protoc

PROTO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                         "sila", "proto")


def load_stubs():
    """Generates the stubs into a temporary folder and makes them importable."""
    out = tempfile.mkdtemp(prefix="sila_stubs_")
    protos = [name for name in os.listdir(PROTO_DIR) if name.endswith(".proto")]
    if protoc.main(["protoc", f"-I{PROTO_DIR}", f"--python_out={out}",
                    f"--grpc_python_out={out}", *protos]) != 0:
        sys.exit("cannot generate the stubs")
    sys.path.insert(0, out)


def add_server_options(parser):
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=50052)
    parser.add_argument("--certificate", help="the server's PEM certificate; absent = plain text")
    parser.add_argument("--client-certificate",
                        help="this client's PEM certificate, for a server that asks for one")
    parser.add_argument("--client-key", help="the PEM private key of --client-certificate")


def read(path):
    with open(path, "rb") as pem:
        return pem.read()


def open_channel(arguments):
    """A channel to the server of add_server_options()' arguments."""
    target = f"{arguments.host}:{arguments.port}"
    if not arguments.certificate:
        return grpc.insecure_channel(target)
    if bool(arguments.client_certificate) != bool(arguments.client_key):
        sys.exit("--client-certificate and --client-key go together")
    client = {}
    if arguments.client_certificate:
        client = {"certificate_chain": read(arguments.client_certificate),
                  "private_key": read(arguments.client_key)}
    return grpc.secure_channel(
        target, grpc.ssl_channel_credentials(read(arguments.certificate), **client))


def sila_error(error, framework):
    """The SiLAError a failed call carries, as text."""
    if error.code() != grpc.StatusCode.ABORTED:
        return str(error)
    message = framework.SiLAError()
    message.ParseFromString(base64.b64decode(error.details()))
    return str(message).strip()


def shake(channel, speed, acceleration, duration):
    """Runs a Shake, printing its live values and progress, and returns how it ended ("Finished",
    "Stopped"); exits with the SiLA error when it is refused or fails. Needs load_stubs()."""
    import ShakingControl_pb2 as shaking
    import ShakingControl_pb2_grpc as shaking_grpc
    import SiLAFramework_pb2 as framework

    stub = shaking_grpc.ShakingControlStub(channel)
    try:
        confirmation = stub.Shake(shaking.Shake_Parameters(
            Speed=framework.Integer(value=speed),
            Acceleration=framework.Integer(value=acceleration),
            Duration=framework.Integer(value=duration)))
    except grpc.RpcError as error:
        sys.exit(f"refused: {sila_error(error, framework)}")
    uuid = confirmation.commandExecutionUUID

    def show_live_values():
        for live in stub.Shake_Intermediate(uuid):
            print(f"  {live.ElapsedTime.value:4d} s  {live.ActualSpeed.value:5d} rpm"
                  f"  {live.RemainingTime.value:4d} s left")

    reader = threading.Thread(target=show_live_values)
    reader.start()
    for info in stub.Shake_Info(uuid):
        status = framework.ExecutionInfo.CommandStatus.Name(info.commandStatus)
        print(f"{status} {info.progressInfo.value:.0%}")
    reader.join()
    try:
        return stub.Shake_Result(uuid).RunEnd.value
    except grpc.RpcError as error:
        sys.exit(f"run failed: {sila_error(error, framework)}")
