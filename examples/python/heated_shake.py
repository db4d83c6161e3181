#!/usr/bin/python3
"""The lab's heated shaking on the zelvo module: hold 37 °C, shake 30 min at 500 rpm once the
samples are warm, then switch temperature control off; Ctrl+C stops early.

    PYTHONPATH=build/python examples/python/heated_shake.py [--port PATH] [--serial DIGITS]
        [--temperature CELSIUS] [--speed RPM] [--duration SECONDS] [--time-scale K]

Temperature control is switched on apart from the run, so it goes on while the shaker speeds up
and stays on when the run ends, until this script switches it off.
"""

import argparse
import sys
import time

import zelvo


def wait_until_warm(shaker, target):
    """Reads the temperature until the kernel finds the target reached; raises WarningError 510
    when its rule says it will not be (a heater that does not heat, say)."""
    while shaker.target_reach is zelvo.TargetReach.approaching:
        print(f"warming up: {shaker.temperature():5.1f} °C of {target:.1f} °C")
        time.sleep(1)
    shaker.wait_for_target()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", help="serial port, e.g. /dev/ttyUSB0")
    parser.add_argument("--serial", help="serial number of the instrument, without leading zeros")
    parser.add_argument("--temperature", type=float, default=37.0, help="degrees Celsius")
    parser.add_argument("--speed", type=int, default=500, help="rpm")
    parser.add_argument("--duration", type=int, default=30 * 60, help="shaking time in seconds")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="for a simulator started with the same --time-scale")
    args = parser.parse_args()

    try:
        with zelvo.Shaker(port=args.port, serial=args.serial,
                          time_scale=args.time_scale) as shaker:
            print(f"connected to {shaker.info.description} {shaker.info.serial_number}"
                  f" on {shaker.info.port}")
            shaker.control_temperature(args.temperature)
            try:
                wait_until_warm(shaker, args.temperature)
                run = shaker.run(duration=args.duration, speed=args.speed)
                try:
                    for live in run:
                        print(f"{live.elapsed:5d} s  {live.speed or 0:5d} rpm"
                              f"  {live.temperature or 0:5.1f} °C")
                except KeyboardInterrupt:
                    run.stop()  # at rest also when Ctrl+C met the loop's body
                print(f"run ended: {run.wait().name}")
            finally:
                shaker.switch_off_temperature()
                print("temperature control off")
    except zelvo.Error as error:
        print(f"failed: {error.code} {error.message}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
