"""The example clients of examples/sila, run as a lab would run them, against zelvo_sila_server
on the simulator: the heated shaking holds the temperature through the shake and gives up on a
heater that does not heat, the plain shake runs to its end, and the usual failures end in one
sentence, not a traceback."""

import os
import socket
import subprocess
import sys

import pytest

from zelvo_sim_process import switching_commands

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "sila")


def certificate_of(server):
    return os.path.join(os.path.dirname(server.state_file), "sila_server_certificate.pem")


def run_example(server, name, *options, port=None, certificate=True):
    """Runs the example `name` against `server` (on `port` when given), trusting its
    certificate unless `certificate` is False."""
    trust = ["--certificate", certificate_of(server)] if certificate else []
    return subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, name), "--grpc-port", str(port or server.port),
         *trust, *options],
        capture_output=True, text=True, timeout=240, check=False)


def one_sentence(done):
    """The standard error of a failed example: one line, no traceback."""
    assert done.returncode == 1, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and "Traceback" not in done.stderr, done.stderr
    return lines[0]


def free_port():
    with socket.socket() as probe:
        probe.bind(("localhost", 0))
        return probe.getsockname()[1]


def test_heated_shaking_holds_the_temperature_through_the_shake(server, simulator):
    done = run_example(server, "heated_shake.py", "--temperature", "25.0", "--duration", "8")
    assert done.returncode == 0, done.stderr
    assert "run end: Finished" in done.stdout
    assert switching_commands(simulator.transcript()) == \
        ["tempOn", "shakeOnWithRuntime8", "tempOff"]


def test_heated_shaking_gives_up_on_a_heater_that_does_not_heat(server, simulator):
    simulator.control("heater-fail on")
    done = run_example(server, "heated_shake.py", "--temperature", "60.0", "--duration", "8")
    sentence = one_sentence(done)
    assert sentence.startswith("TemperatureNotReached: ") and "510" in sentence, sentence
    assert switching_commands(simulator.transcript()) == ["tempOn", "tempOff"], "no shaking"


def test_shake_runs_to_its_end(server, simulator):
    done = run_example(server, "shake.py", "--duration", "8")
    assert done.returncode == 0, done.stderr
    assert "run end: Finished" in done.stdout
    assert switching_commands(simulator.transcript()) == ["shakeOnWithRuntime8"]


@pytest.mark.parametrize("name", ["shake.py", "heated_shake.py"])
def test_the_usual_failures_end_in_one_sentence(server, simulator, name):
    assert one_sentence(run_example(server, name, certificate=False)) == \
        (f"the server at localhost:{server.port} did not talk in plain text: it serves TLS, so "
         f"give its certificate with --certificate FILE")
    port = free_port()
    assert one_sentence(run_example(server, name, port=port)) == \
        f"no server answers at localhost:{port}: is zelvo_sila_server running, on that port?"
    refused = one_sentence(run_example(server, name, "--speed", "5000", "--duration", "8"))
    assert refused.startswith("Speed refused: "), refused

