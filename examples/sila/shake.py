#!/usr/bin/python3
"""A SiLA 2 client of zelvo_sila_server that knows only the .proto files: lists the features,
runs the shaker for a timed run with its live values, and prints how the run ended.

    /usr/bin/python3 examples/sila/shake.py [--host HOST] [--grpc-port 50052] \
        --certificate CERT.pem [--speed RPM] [--acceleration N] [--duration SECONDS]

Stubs are generated from sila/proto into a temporary folder at start (sila_client.py). A call
that fails ends the client with one sentence on standard error.
"""

import argparse

from sila_client import add_server_options, load_stubs, open_channel, run_client, shake


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_server_options(parser)
    parser.add_argument("--speed", type=int, default=500, help="rpm (default 500)")
    parser.add_argument("--acceleration", type=int, default=5)
    parser.add_argument("--duration", type=int, default=10,
                        help="shaking time in seconds (default 10)")
    arguments = parser.parse_args()

    load_stubs()
    import SiLAService_pb2 as service
    import SiLAService_pb2_grpc as service_grpc

    def client():
        channel = open_channel(arguments)
        sila_service = service_grpc.SiLAServiceStub(channel)
        name = sila_service.Get_ServerName(service.Get_ServerName_Parameters()).ServerName.value
        features = sila_service.Get_ImplementedFeatures(
            service.Get_ImplementedFeatures_Parameters())
        print(f"{name}: {', '.join(feature.value for feature in features.ImplementedFeatures)}")
        print("run end:",
              shake(channel, arguments.speed, arguments.acceleration, arguments.duration))

    run_client(client, arguments)


if __name__ == "__main__":
    main()
