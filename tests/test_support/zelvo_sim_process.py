"""zelvo_sim as a child process for Python tests: a simulated instrument on a real
pseudo-terminal, with its control requests on standard input.

The simulator's path comes from ZELVO_SIM (set by ctest). A conftest that imports the fixtures
`start_simulator` and `simulator` provides a `time_scale` fixture for them.
"""

import contextlib
import os
import signal
import subprocess

import pytest


def switching_commands(transcript):
    """The commands of a transcript that switch temperature control and shaking on and off, in
    their order, e.g. ["tempOn", "shakeOnWithRuntime60", "tempOff"]."""
    return [command for command in transcript
            if command in ("tempOn", "tempOff", "shakeOn", "shakeOff")
            or command.startswith("shakeOnWithRuntime")]


class Simulator:
    """zelvo_sim as a child process; control() sends a request on its standard input."""

    def __init__(self, link, time_scale, *options):
        self.link = str(link)
        self.process = subprocess.Popen(
            [os.environ["ZELVO_SIM"], "--link", self.link, "--time-scale", str(time_scale),
             *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # The first line, the pseudo-terminal's path, comes once the instrument serves.
        if not self.process.stdout.readline():
            raise RuntimeError("zelvo_sim ended before serving")

    def control(self, request):
        """Sends one control request and returns the first line of its answer."""
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def state(self):
        """The simulator's one-line state as a dict, e.g. {"shake": "3", "speed": "0.0", ...}."""
        return dict(word.split("=", 1) for word in self.control("state").split() if "=" in word)

    def transcript(self):
        """The commands received so far; the answer to "help" that follows marks their end."""
        self.process.stdin.write("transcript\nhelp\n")
        self.process.stdin.flush()
        commands = []
        for line in self.process.stdout:
            if line.startswith("error CODE"):
                return commands
            commands.append(line.strip())
        return commands

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)


@contextlib.contextmanager
def simulators(folder, time_scale):
    """A function that starts a simulator with extra zelvo_sim options, its link in `folder`;
    every one started ends when the context does."""
    started = []

    def start(*options):
        simulator = Simulator(folder / f"zelvo{len(started)}", time_scale, *options)
        started.append(simulator)
        return simulator

    try:
        yield start
    finally:
        for simulator in started:
            simulator.stop()


@pytest.fixture
def start_simulator(tmp_path, time_scale):
    """Starts a simulator with extra zelvo_sim options; every one started ends with the test."""
    with simulators(tmp_path, time_scale) as start:
        yield start


@pytest.fixture
def simulator(start_simulator):
    return start_simulator()
