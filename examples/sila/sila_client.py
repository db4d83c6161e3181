"""What the example SiLA 2 clients share: stubs generated from sila/proto at start
(python3-grpc-tools), a channel to the server, one sentence for a failed call (the SiLA error it
carries, or why the server could not be reached), and a Shake followed to its end."""

import base64
import os
import socket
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
    """--host and --grpc-port (as the server's own option) name the server, --certificate and
    the client's pair the TLS."""
    parser.add_argument("--host", default="localhost", help="the server's host (default localhost)")
    parser.add_argument("--grpc-port", type=int, default=50052,
                        help="the server's gRPC port, as its ready line says (default 50052)")
    parser.add_argument("--certificate", help="the server's PEM certificate; absent = plain text")
    parser.add_argument("--client-certificate",
                        help="this client's PEM certificate, for a server that asks for one")
    parser.add_argument("--client-key", help="the PEM private key of --client-certificate")


def read(path):
    with open(path, "rb") as pem:
        return pem.read()


def open_channel(arguments):
    """A channel to the server of add_server_options()' arguments."""
    target = server_address(arguments)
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


def server_address(arguments):
    return f"{arguments.host}:{arguments.grpc_port}"


def listening(arguments):
    """Whether anything takes TCP connections at the server's address."""
    try:
        with socket.create_connection((arguments.host, arguments.grpc_port), timeout=5):
            return True
    except OSError:
        return False


def unreachable(arguments):
    """Why a call found no server to talk to, in one sentence."""
    address = server_address(arguments)
    if not listening(arguments):
        return f"no server answers at {address}: is zelvo_sila_server running, on that port?"
    if not arguments.certificate:
        return (f"the server at {address} did not talk in plain text: it serves TLS, so give its "
                f"certificate with --certificate FILE")
    return (f"no TLS connection to the server at {address} with {arguments.certificate}: it is "
            f"not that server's certificate, or the server talks plain text (leave --certificate "
            f"out)")


def sila_error(error, framework):
    """The SiLAError a failed call carries, in one sentence: its kind and its message."""
    message = framework.SiLAError()
    message.ParseFromString(base64.b64decode(error.details()))
    kind = message.WhichOneof("error")
    detail = getattr(message, kind)
    if kind == "validationError":
        return f"{detail.parameter.rsplit('/', 1)[-1]} refused: {detail.message}"
    if kind == "definedExecutionError":
        return f"{detail.errorIdentifier.rsplit('/', 1)[-1]}: {detail.message}"
    return detail.message


def why(error, arguments, framework):
    """What went wrong with a failed call, in one sentence."""
    if error.code() == grpc.StatusCode.ABORTED:
        return sila_error(error, framework)
    if error.code() == grpc.StatusCode.UNAVAILABLE:
        return unreachable(arguments)
    return f"the call failed: {error.code().name} {error.details()}"


def run_client(main, arguments):
    """Runs `main()`, exiting with one sentence when a call fails. Needs load_stubs()."""
    import SiLAFramework_pb2 as framework

    try:
        main()
    except grpc.RpcError as error:
        sys.exit(why(error, arguments, framework))
    except KeyboardInterrupt:
        sys.exit("interrupted")


def shake(channel, speed, acceleration, duration):
    """Runs a Shake, printing its live values and progress, and returns how it ended ("Finished",
    "Stopped"); raises grpc.RpcError when it is refused or fails. Needs load_stubs()."""
    import ShakingControl_pb2 as shaking
    import ShakingControl_pb2_grpc as shaking_grpc
    import SiLAFramework_pb2 as framework

    stub = shaking_grpc.ShakingControlStub(channel)
    confirmation = stub.Shake(shaking.Shake_Parameters(
        Speed=framework.Integer(value=speed),
        Acceleration=framework.Integer(value=acceleration),
        Duration=framework.Integer(value=duration)))
    uuid = confirmation.commandExecutionUUID

    def show_live_values():
        try:
            for live in stub.Shake_Intermediate(uuid):
                print(f"  {live.ElapsedTime.value:4d} s  {live.ActualSpeed.value:5d} rpm"
                      f"  {live.RemainingTime.value:4d} s left")
        except grpc.RpcError:
            pass  # the calls of the main thread fail as well, and say why

    reader = threading.Thread(target=show_live_values)
    reader.start()
    for info in stub.Shake_Info(uuid):
        status = framework.ExecutionInfo.CommandStatus.Name(info.commandStatus)
        print(f"{status} {info.progressInfo.value:.0%}")
    reader.join()
    return stub.Shake_Result(uuid).RunEnd.value
