#!/usr/bin/python3
"""Two shakers at once from asyncio (zelvo.aio): both shake for the same time, each at its own
speed, and their live values come in side by side; a failure on one, or Ctrl+C, stops both.

    PYTHONPATH=build/python examples/python/two_shakers.py --port PATH --port PATH
        [--speed RPM [--speed RPM]] [--duration SECONDS] [--time-scale K]

A second --speed is the second shaker's; without it both shake at the first.
"""

import argparse
import asyncio
import sys

import zelvo
import zelvo.aio


async def shake(shaker, speed, duration):
    """One shaker's run; its live values printed with its port in front."""
    port = shaker.info.port
    run = await shaker.start(duration=duration, speed=speed)
    async for live in run:
        print(f"{port}  {live.elapsed:4d} s  {live.speed or 0:5d} rpm", flush=True)
    print(f"{port}  run ended: {run.end.name}", flush=True)


async def shake_both(args):
    shakers = [zelvo.aio.Shaker(port=port, time_scale=args.time_scale) for port in args.port]
    speeds = (args.speed * 2)[:2]
    try:
        # A task group: when one task fails, the other is cancelled, which stops its run.
        async with asyncio.TaskGroup() as group:
            for shaker in shakers:
                group.create_task(shaker.open())
        for shaker in shakers:
            print(f"connected to {shaker.info.description} {shaker.info.serial_number}"
                  f" on {shaker.info.port}", flush=True)
        async with asyncio.TaskGroup() as group:
            for shaker, speed in zip(shakers, speeds):
                group.create_task(shake(shaker, speed, args.duration))
    finally:
        for shaker in shakers:
            await shaker.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", action="append", required=True,
                        help="serial port of a shaker, e.g. /dev/ttyUSB0; give it twice")
    parser.add_argument("--speed", type=int, action="append", help="rpm (default 500)")
    parser.add_argument("--duration", type=int, default=10, help="run time in seconds")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="for simulators started with the same --time-scale")
    args = parser.parse_args()
    if len(args.port) != 2:
        parser.error("give --port twice, once for each shaker")
    args.speed = args.speed or [500]

    status = 0
    try:
        asyncio.run(shake_both(args))
    except* zelvo.Error as failed:
        for error in failed.exceptions:
            print(f"failed: {error.code} {error.message}", file=sys.stderr)
        status = 1
    except* KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        status = 130
    return status


if __name__ == "__main__":
    sys.exit(main())
