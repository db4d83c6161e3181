"""Ctrl+C in a script that then dies of it: a child interpreter on the simulator is sent SIGINT
during a blocking call and left to end, and the simulator then shows what the call left behind.
The child reports, from its excepthook (when the KeyboardInterrupt has reached the top, before
the interpreter's exit), how the shaker looked when the interrupt was answered."""

import os
import signal
import subprocess
import sys
import time

import pytest
import zelvo

from conftest import TIME_SCALE

CHILD = """
import sys, threading, time, zelvo

shaker = zelvo.Shaker(port=sys.argv[1], time_scale=float(sys.argv[2]))

def report(kind, value, traceback):
    answered = time.monotonic()
    status = shaker.status
    while traceback.tb_next:
        traceback = traceback.tb_next
    print("interrupted", answered, kind.__name__, shaker.running, status.state.name,
          status.clamp_open, status.heating, traceback.tb_lineno, flush=True)

sys.excepthook = report
{setup}
{call}
"""

STARTED = 'print("started", flush=True)'

# Says "started" at the second live value and holds the next values back until the interrupt
# has come: it then meets the loop waiting for a value, not in its body (a value handed on just
# as the interrupt comes would let it meet the script's own code, and the run go on).
STARTED_IN_THE_LOOP = """
import signal
interrupted = threading.Event()
def interrupt(signum, frame):
    interrupted.set()
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, interrupt)
seen = []
def hold(live):
    seen.append(live)
    if len(seen) == 2:
        print("started", flush=True)
        interrupted.wait(120)
subscription = shaker.on_live_values(hold)
"""

# Keeps the line busy for a while: a stop of 15 s at the tests' scale (the ramp's 30 s), on a
# thread of its own, under way once the status says so.
BUSY_LINE = """
shaker.run(speed=500, acceleration=1)
shaker.set_acceleration(30)
threading.Thread(target=shaker.stop).start()
while shaker.status.state != zelvo.State.busy:
    time.sleep(0.01)
""" + STARTED


class Report:
    def __init__(self, line):
        words = line.split()
        assert words[0] == "interrupted", line
        self.answered = float(words[1])
        self.exception = words[2]
        self.running = words[3] == "True"
        self.state = words[4]
        self.clamp_open = words[5] == "True"
        self.heating = words[6] == "True"
        self.line = int(words[7])  # where the script met the interrupt


def at_speed(simulator):
    return simulator.state()["shake"] == "0"


def ramping(simulator):
    return simulator.state()["shake"] == "5"


def reset_sent(simulator):
    return "resetDevice" in simulator.transcript()


def started_only(simulator):
    return True


def at_rest_without_heating(simulator):
    state = simulator.state()
    assert state["shake"] == "3", state
    assert state["control"] == "off", state


def newest_run(records):
    runs = [r for r in zelvo.runs(database=records) if r["set"]["speed"] is not None]
    return runs[0]


RUNS = [
    # The start of a 5 s ramp: it goes on to its end, then the run is stopped.
    pytest.param(STARTED, "shaker.run(speed=500, acceleration=10)", ramping,
                 lambda report: report.running, id="run_start"),
    # The iteration of the run that run() started stops it, its heating too; `with` closes the
    # line only once the stop is done (the excepthook comes after that).
    pytest.param(STARTED_IN_THE_LOOP, """with shaker:
    for live in shaker.run(speed=500, acceleration=1, temperature=40.0):
        pass""", started_only, lambda report: not report.running, id="run_iteration"),
    # A stop of 15 s: answered while it goes on, and done before the interpreter ends.
    pytest.param("shaker.run(speed=500, acceleration=1)\nshaker.set_acceleration(30)\n" + STARTED,
                 "shaker.stop()", ramping, lambda report: report.running, id="stop"),
]

COMMANDS = [
    # A reset: answered while the instrument is being reset, which goes on to its end.
    pytest.param(STARTED, "shaker.reset()", reset_sent, lambda report: report.state == "busy",
                 id="reset"),
    # Temperature control switched on by the call, waiting for the line: switched off again.
    pytest.param(BUSY_LINE, "shaker.control_temperature(40.0)", started_only,
                 lambda report: not report.heating, id="control_temperature"),
    # The clamp, waiting for the line: answered before it moves; the motion then completes.
    pytest.param(BUSY_LINE, "shaker.unlock_clamp()", started_only,
                 lambda report: not report.clamp_open, id="clamp"),
]


def interrupt_child(simulator, records, setup, call, ready, ends_within=120):
    """Runs the child until `ready(simulator)` once it has started, interrupts it and waits for
    its end, at most `ends_within` seconds; returns its report."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(setup=setup, call=call), simulator.link,
         str(TIME_SCALE)],
        stdout=subprocess.PIPE, text=True, env={**os.environ, "ZELVO_RUNS_DB": records})
    try:
        assert child.stdout.readline().strip() == "started"
        deadline = time.monotonic() + 60
        while not ready(simulator):
            assert time.monotonic() < deadline, "the call did not get under way"
            time.sleep(0.05)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        report = Report(child.stdout.readline())
        assert child.wait(timeout=ends_within) == -signal.SIGINT, "the child dies of the interrupt"
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert report.exception == "KeyboardInterrupt"
    print(f"Ctrl+C answered in {report.answered - sent:.3f} s")
    return report


@pytest.fixture
def records(tmp_path):
    return str(tmp_path / "runs.sqlite")


def check_interrupted(simulator, records, setup, call, ready, answered_in_time):
    report = interrupt_child(simulator, records, setup, call, ready)
    assert answered_in_time(report), "Ctrl+C was answered only once the call had ended"
    at_rest_without_heating(simulator)
    return report


@pytest.mark.parametrize("setup, call, ready, answered_in_time", RUNS)
def test_ctrl_c_stops_the_run_before_the_script_ends(
        simulator, records, setup, call, ready, answered_in_time):
    check_interrupted(simulator, records, setup, call, ready, answered_in_time)
    assert newest_run(records)["end"] == "stopped"


@pytest.mark.parametrize("setup, call, ready, answered_in_time", COMMANDS)
def test_ctrl_c_lets_the_command_end_and_switches_off_heating_before_the_script_ends(
        simulator, records, setup, call, ready, answered_in_time):
    report = check_interrupted(simulator, records, setup, call, ready, answered_in_time)
    if call == "shaker.unlock_clamp()":
        # The interrupt meets the call, or (rarely) the line before it: then nothing moves.
        in_the_call = report.line == len(CHILD.format(setup=setup, call=call).splitlines())
        assert simulator.state()["clamp"] == ("3" if in_the_call else "1"), \
            "the clamp's motion completes"


def test_ctrl_c_while_waiting_leaves_the_run_going(simulator, records):
    report = interrupt_child(simulator, records,
                             "run = shaker.run(speed=500, acceleration=1)\n" + STARTED,
                             "run.wait()", at_speed)
    assert report.running
    assert simulator.state()["shake"] == "0", "the run goes on on the instrument"
    assert newest_run(records)["end"] == "unknown"


def reading_temperature(simulator):
    return "getTempActual" in simulator.transcript()


def test_ctrl_c_ends_the_wait_for_a_temperature_and_leaves_control_on(simulator, records):
    # 90 °C is reached after 68 s (at the tests' scale): a wait left to go on in the background
    # would hold the interpreter's exit until then; a stopped one ends within its 2 s between
    # two readings.
    report = interrupt_child(simulator, records,
                             "shaker.control_temperature(90.0)\n" + STARTED,
                             "shaker.wait_for_temperature()", reading_temperature, ends_within=40)
    assert report.heating, "temperature control stays on"
    assert simulator.state()["control"] == "on"
