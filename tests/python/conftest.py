"""Fixtures of the zelvo package's tests: a zelvo_sim process serving a simulated instrument on a
real pseudo-terminal, and a Shaker connected to it.

The simulator's path comes from ZELVO_SIM (set by ctest); the module is found through
PYTHONPATH (the build tree's python/ folder, which holds the package).
"""

import os
import sys

import pytest
import zelvo

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from zelvo_sim_process import simulator, start_simulator  # noqa: E402,F401 (fixtures)

# Kernel and simulator seconds per real second. The kernel reads a reply after the command's
# scaled wait time, so a higher scale makes a loaded machine miss replies.
TIME_SCALE = 2.0


@pytest.fixture
def time_scale():
    return TIME_SCALE


@pytest.fixture
def shaker(simulator):
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as connected:
        yield connected
