#!/usr/bin/python3
"""A lab script on the zelvo module: shake at 500 rpm and 37 °C for a while, printing the live
values; Ctrl+C stops the run early.

    PYTHONPATH=build/python examples/python/shake.py [--port PATH] [--serial DIGITS]
        [--duration SECONDS] [--time-scale K]

Without --port or --serial every serial port of the machine is searched.
"""

import argparse
import sys

import zelvo


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", help="serial port, e.g. /dev/ttyUSB0")
    parser.add_argument("--serial", help="serial number of the instrument, without leading zeros")
    parser.add_argument("--duration", type=int, default=10, help="run time in seconds")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="for a simulator started with the same --time-scale")
    args = parser.parse_args()

    try:
        with zelvo.Shaker(port=args.port, serial=args.serial,
                          time_scale=args.time_scale) as shaker:
            print(f"connected to {shaker.info.description} {shaker.info.serial_number}"
                  f" on {shaker.info.port}")
            run = shaker.run(duration=args.duration, speed=500, temperature=37.0)
            try:
                for live in run:
                    print(f"{live.elapsed:4d} s  {live.speed or 0:5d} rpm"
                          f"  {live.temperature or 0:5.1f} °C")
            except KeyboardInterrupt:
                run.stop()  # at rest also when Ctrl+C met the loop's body
            print(f"run ended: {run.wait().name}")
    except zelvo.Error as error:
        print(f"failed: {error.code} {error.message}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
