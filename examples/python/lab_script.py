"""What the example lab scripts share: the options that find the instrument and set the run,
and one sentence on standard error, instead of a traceback, for what went wrong."""

import sys

import zelvo


def add_options(parser, duration):
    """--port, --serial, --speed, --duration (default `duration` s), --temperature and
    --time-scale."""
    parser.add_argument("--port", help="serial port, e.g. /dev/ttyUSB0; absent = search every "
                                       "serial port")
    parser.add_argument("--serial", help="serial number of the instrument, without leading zeros")
    parser.add_argument("--speed", type=int, default=500, help="rpm (default 500)")
    parser.add_argument("--duration", type=int, default=duration,
                        help=f"shaking time in seconds (default {duration})")
    parser.add_argument("--temperature", type=float, default=37.0,
                        help="degrees Celsius (default 37)")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="for a simulator started with the same --time-scale")


def connect(options):
    """The shaker the options name; exits with one sentence when there is none."""
    try:
        return zelvo.Shaker(port=options.port, serial=options.serial,
                            time_scale=options.time_scale)
    except zelvo.CommunicationError as error:
        where = f"on {options.port}" if options.port else "on any serial port"
        if options.serial:
            where += f" with serial number {options.serial}"
        sys.exit(f"no instrument found {where}: {error}")


def follow(run):
    """Prints the run's live values until it ends, then how it ended; Ctrl+C stops it."""
    try:
        for live in run:
            print(f"{live.elapsed:5d} s  {live.speed or 0:5d} rpm"
                  f"  {live.temperature or 0:5.1f} °C")
    except KeyboardInterrupt:
        run.stop()  # at rest also when Ctrl+C met the loop's body
    print(f"run ended: {run.wait().name}")


def why(error):
    """What went wrong, in one sentence, for a zelvo.Error."""
    if isinstance(error, zelvo.OutOfRangeError):
        return f"value refused: {error}"
    if isinstance(error, zelvo.CommandRefused):
        return f"refused: {error}"
    if isinstance(error, zelvo.WarningError):
        return f"not reached: {error}"
    return f"failed: {error}"


def run_script(main):
    """Runs `main()` and exits with its status, or with one sentence for a zelvo.Error and for
    Ctrl+C (the module has left the instrument at rest by then)."""
    try:
        sys.exit(main())
    except zelvo.Error as error:
        sys.exit(why(error))
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        sys.exit(130)
