#!/usr/bin/python3
"""A lab script on the zelvo module: shake at a speed and temperature for a while, printing the
live values; Ctrl+C stops the run early.

    PYTHONPATH=build/python examples/python/shake.py [--port PATH] [--serial DIGITS]
        [--speed RPM] [--duration SECONDS] [--temperature CELSIUS] [--time-scale K]

Without --port or --serial every serial port of the machine is searched.
"""

import argparse

from lab_script import add_options, connect, follow, run_script


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_options(parser, duration=10)
    options = parser.parse_args()

    with connect(options) as shaker:
        print(f"connected to {shaker.info.description} {shaker.info.serial_number}"
              f" on {shaker.info.port}")
        run = shaker.run(duration=options.duration, speed=options.speed,
                         temperature=options.temperature)
        follow(run)
    return 0


if __name__ == "__main__":
    run_script(main)
