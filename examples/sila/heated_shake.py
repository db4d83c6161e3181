#!/usr/bin/python3
"""The lab's heated shaking as a SiLA 2 client of zelvo_sila_server: hold 37 °C, shake 30 min at
500 rpm once the target is reached, then switch temperature control off.

    /usr/bin/python3 examples/sila/heated_shake.py [--host HOST] [--grpc-port 50052] \
        --certificate CERT.pem [--speed RPM] [--acceleration N] [--duration SECONDS] \
        [--temperature CELSIUS]

ControlTemperature finishes once the target is reached and leaves temperature control on; the
Shake goes on beside it and leaves it on at its end; SwitchOffTemperatureControl ends it. The
client knows only the .proto files (sila_client.py); a call that fails ends it with one
sentence on standard error.
"""

import argparse

from sila_client import add_server_options, load_stubs, open_channel, run_client, shake

ZERO_CELSIUS = 273.15  # kelvin: the feature's temperatures are in kelvin


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_server_options(parser)
    parser.add_argument("--speed", type=int, default=500, help="rpm (default 500)")
    parser.add_argument("--acceleration", type=int, default=5)
    parser.add_argument("--duration", type=int, default=30 * 60,
                        help="shaking time in seconds (default 1800)")
    parser.add_argument("--temperature", type=float, default=37.0,
                        help="degrees Celsius (default 37)")
    arguments = parser.parse_args()

    load_stubs()
    import SiLAFramework_pb2 as framework
    import TemperatureControl_pb2 as temperature
    import TemperatureControl_pb2_grpc as temperature_grpc

    def client():
        channel = open_channel(arguments)
        control = temperature_grpc.TemperatureControlStub(channel)
        confirmation = control.ControlTemperature(temperature.ControlTemperature_Parameters(
            TargetTemperature=framework.Real(value=arguments.temperature + ZERO_CELSIUS)))
        try:
            uuid = confirmation.commandExecutionUUID
            print(f"warming up to {arguments.temperature:.1f} °C")
            for info in control.ControlTemperature_Info(uuid):
                print(framework.ExecutionInfo.CommandStatus.Name(info.commandStatus))
            control.ControlTemperature_Result(uuid)
            print("run end:",
                  shake(channel, arguments.speed, arguments.acceleration, arguments.duration))
        finally:
            control.SwitchOffTemperatureControl(
                temperature.SwitchOffTemperatureControl_Parameters())
            print("temperature control off")

    run_client(client, arguments)


if __name__ == "__main__":
    main()
