#!/usr/bin/python3
"""A SiLA 2 client of zelvo_sila_server that knows only the .proto files: lists the features,
runs the shaker for a timed run with its live values, and prints how the run ended.

    /usr/bin/python3 examples/sila/shake.py --port 50052 --certificate CERT.pem --speed 500 --duration 10

Stubs are generated from sila/proto into a temporary folder at start (python3-grpc-tools).
"""

import argparse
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
    out = tempfile.mkdtemp(prefix="sila_stubs_")
    protos = [name for name in os.listdir(PROTO_DIR) if name.endswith(".proto")]
    if protoc.main(["protoc", f"-I{PROTO_DIR}", f"--python_out={out}",
                    f"--grpc_python_out={out}", *protos]) != 0:
        sys.exit("cannot generate the stubs")
    sys.path.insert(0, out)


def sila_error(error, framework):
    """The SiLAError a failed call carries, as text."""
    if error.code() != grpc.StatusCode.ABORTED:
        return str(error)
    message = framework.SiLAError()
    message.ParseFromString(base64.b64decode(error.details()))
    return str(message).strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=50052)
    parser.add_argument("--certificate", help="the server's PEM certificate; absent = plain text")
    parser.add_argument("--speed", type=int, default=500)
    parser.add_argument("--acceleration", type=int, default=5)
    parser.add_argument("--duration", type=int, default=10)
    arguments = parser.parse_args()

    load_stubs()
    import ShakingControl_pb2 as shaking
    import ShakingControl_pb2_grpc as shaking_grpc
    import SiLAFramework_pb2 as framework
    import SiLAService_pb2 as service
    import SiLAService_pb2_grpc as service_grpc

    target = f"{arguments.host}:{arguments.port}"
    if arguments.certificate:
        with open(arguments.certificate, "rb") as pem:
            channel = grpc.secure_channel(target, grpc.ssl_channel_credentials(pem.read()))
    else:
        channel = grpc.insecure_channel(target)

    sila_service = service_grpc.SiLAServiceStub(channel)
    name = sila_service.Get_ServerName(service.Get_ServerName_Parameters()).ServerName.value
    features = sila_service.Get_ImplementedFeatures(service.Get_ImplementedFeatures_Parameters())
    print(f"{name}: {', '.join(feature.value for feature in features.ImplementedFeatures)}")

    stub = shaking_grpc.ShakingControlStub(channel)
    try:
        confirmation = stub.Shake(shaking.Shake_Parameters(
            Speed=framework.Integer(value=arguments.speed),
            Acceleration=framework.Integer(value=arguments.acceleration),
            Duration=framework.Integer(value=arguments.duration)))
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
        print("run end:", stub.Shake_Result(uuid).RunEnd.value)
    except grpc.RpcError as error:
        sys.exit(f"run failed: {sila_error(error, framework)}")


if __name__ == "__main__":
    main()
