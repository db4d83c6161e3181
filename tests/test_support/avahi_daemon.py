"""The fixture `avahi` for tests that browse DNS-SD through the real Avahi daemon
(scripts/start-avahi starts it): outside CI such a test skips when no daemon answers; in CI
(CI=true) that is a failure."""

import os
import subprocess

import pytest


@pytest.fixture
def avahi():
    """Skips (or in CI fails) the test when no Avahi daemon answers."""
    try:
        done = subprocess.run(["avahi-browse", "--terminate", "--parsable", "_sila._tcp"],
                              capture_output=True, text=True, timeout=30, check=False)
        reason = None if done.returncode == 0 else \
            f"no Avahi daemon answers ({done.stderr.strip()}); scripts/start-avahi starts one"
    except FileNotFoundError:
        reason = "avahi-browse is not installed (avahi-utils, scripts/install-deps)"
    if reason and os.environ.get("CI") == "true":
        pytest.fail(reason)
    if reason:
        pytest.skip(reason)
