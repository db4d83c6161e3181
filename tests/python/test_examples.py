"""The lab scripts of examples/python, run as a lab would run them, against the simulator: the
heated shaking waits for its temperature and gives up on a heater that does not heat, the plain
shake takes the shared options, and the usual failures end in one sentence, not a traceback."""

import os
import subprocess
import sys

import pytest

from conftest import TIME_SCALE
from zelvo_sim_process import switching_commands

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "python")


def run_example(name, port, *options):
    return subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, name), "--port", port,
         "--time-scale", str(TIME_SCALE), *options],
        capture_output=True, text=True, timeout=240, check=False)


def one_sentence(done):
    """The standard error of a failed example: one line, no traceback."""
    assert done.returncode == 1, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and "Traceback" not in done.stderr, done.stderr
    return lines[0]


def test_the_heated_shaking_waits_for_its_temperature(simulator):
    done = run_example("heated_shake.py", simulator.link, "--temperature", "25.0",
                       "--duration", "8")
    assert done.returncode == 0, done.stderr
    assert "warm: 2" in done.stdout and "run ended: finished" in done.stdout
    assert switching_commands(simulator.transcript()) == \
        ["tempOn", "shakeOnWithRuntime8", "tempOff"]


def test_the_heated_shaking_gives_up_on_a_heater_that_does_not_heat(simulator):
    simulator.control("heater-fail on")
    done = run_example("heated_shake.py", simulator.link, "--temperature", "60.0",
                       "--duration", "8")
    assert one_sentence(done).startswith("not reached: 510 Warning. Not reached defined temp in "
                                         "default time. (60 °C will not be reached: 22 °C after")
    assert switching_commands(simulator.transcript()) == ["tempOn", "tempOff"], "no shaking"


def test_the_shake_takes_speed_duration_and_temperature(simulator):
    done = run_example("shake.py", simulator.link, "--speed", "600", "--duration", "20",
                       "--temperature", "25")
    assert done.returncode == 0, done.stderr
    assert "run ended: finished" in done.stdout
    sent = simulator.transcript()
    assert "setShakeTargetSpeed0600" in sent and "setTempTarget250" in sent, sent


@pytest.mark.parametrize("name", ["shake.py", "heated_shake.py"])
def test_the_usual_failures_end_in_one_sentence(simulator, tmp_path, name):
    nothing = str(tmp_path / "nothing")
    assert one_sentence(run_example(name, nothing)) == \
        f"no instrument found on {nothing}: 50016 No Module found"
    refused = one_sentence(run_example(name, simulator.link, "--speed", "5000", "--duration", "4"))
    assert refused.startswith("value refused: 50003 Command not allowed for speed (rpm) 5000: "
                              "outside the range 200 to 3000"), refused
