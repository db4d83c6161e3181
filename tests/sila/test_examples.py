"""The example clients of examples/sila, run as a lab would run them, against zelvo_sila_server
on the simulator: the heated shaking holds the temperature through the shake and gives up on a
heater that does not heat, and the plain shake runs to its end."""

import os
import subprocess
import sys

from zelvo_sim_process import switching_commands

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "sila")


def run_example(server, name, *options):
    certificate = os.path.join(os.path.dirname(server.state_file), "sila_server_certificate.pem")
    return subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, name), "--port", str(server.port),
         "--certificate", certificate, *options],
        capture_output=True, text=True, timeout=240, check=False)


def test_heated_shaking_holds_the_temperature_through_the_shake(server, simulator):
    done = run_example(server, "heated_shake.py", "--temperature", "25.0", "--duration", "8")
    assert done.returncode == 0, done.stderr
    assert "run end: Finished" in done.stdout
    assert switching_commands(simulator.transcript()) == \
        ["tempOn", "shakeOnWithRuntime8", "tempOff"]


def test_heated_shaking_gives_up_on_a_heater_that_does_not_heat(server, simulator):
    simulator.control("heater-fail on")
    done = run_example(server, "heated_shake.py", "--temperature", "60.0", "--duration", "8")
    assert done.returncode != 0
    assert "TemperatureNotReached" in done.stderr and "510" in done.stderr, done.stderr
    assert switching_commands(simulator.transcript()) == ["tempOn", "tempOff"], "no shaking"


def test_shake_runs_to_its_end(server, simulator):
    done = run_example(server, "shake.py", "--duration", "8")
    assert done.returncode == 0, done.stderr
    assert "run end: Finished" in done.stdout
    assert switching_commands(simulator.transcript()) == ["shakeOnWithRuntime8"]
