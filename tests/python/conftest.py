"""Fixtures of the zelvo module's tests: a zelvo_sim process serving a simulated instrument on a
real pseudo-terminal, and a Shaker connected to it.

The simulator's path comes from ZELVO_SIM (set by ctest); the module is found through
PYTHONPATH (the build tree's python/ folder).
"""

import os
import signal
import subprocess

import pytest
import zelvo

# Kernel and simulator seconds per real second. The kernel reads a reply after the command's
# scaled wait time, so a higher scale makes a loaded machine miss replies.
TIME_SCALE = 2.0


class Simulator:
    """zelvo_sim as a child process; control() sends a request on its standard input."""

    def __init__(self, link, *options):
        self.link = str(link)
        self.process = subprocess.Popen(
            [os.environ["ZELVO_SIM"], "--link", self.link, "--time-scale", str(TIME_SCALE),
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


@pytest.fixture
def start_simulator(tmp_path):
    """Starts a simulator with extra zelvo_sim options; every one started ends with the test."""
    started = []

    def start(*options):
        simulator = Simulator(tmp_path / f"zelvo{len(started)}", *options)
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def simulator(start_simulator):
    return start_simulator()


@pytest.fixture
def shaker(simulator):
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as connected:
        yield connected
