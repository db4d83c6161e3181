#!/usr/bin/python3
"""The lab's heated shaking on the zelvo module: hold 37 °C, shake 30 min at 500 rpm once the
samples are warm, then switch temperature control off; Ctrl+C stops early.

    PYTHONPATH=build/python examples/python/heated_shake.py [--port PATH] [--serial DIGITS]
        [--speed RPM] [--duration SECONDS] [--temperature CELSIUS] [--time-scale K]

Temperature control is switched on apart from the run, so it goes on while the shaker speeds up
and stays on when the run ends, until this script switches it off.
"""

import argparse

from lab_script import add_options, connect, follow, run_script


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_options(parser, duration=30 * 60)
    options = parser.parse_args()

    with connect(options) as shaker:
        print(f"connected to {shaker.info.description} {shaker.info.serial_number}"
              f" on {shaker.info.port}")
        shaker.control_temperature(options.temperature)
        try:
            print(f"warming up to {options.temperature:.1f} °C")
            # Raises zelvo.WarningError 510 when the kernel's rule says the target will not be
            # reached (a heater that does not heat, say).
            print(f"warm: {shaker.wait_for_temperature():.1f} °C")
            run = shaker.run(duration=options.duration, speed=options.speed)
            follow(run)
        finally:
            shaker.switch_off_temperature()
            print("temperature control off")
    return 0


if __name__ == "__main__":
    run_script(main)
