"""The module's own surface: its enums, its help against the README, the constructor's checks,
temperature readings, simulation mode and a run's warnings."""

import enum
import importlib
import os
import pydoc
import re

import pytest
import zelvo


def test_state_and_run_end_are_python_enums(shaker):
    assert issubclass(zelvo.State, enum.Enum) and issubclass(zelvo.RunEnd, enum.Enum)
    assert [s.name for s in zelvo.State] == ["idle", "run", "eco", "error", "busy"]
    assert [e.name for e in zelvo.RunEnd] == ["finished", "stopped", "failed", "closed",
                                              "speed_not_reached", "temperature_not_reached"]
    assert shaker.status.state is zelvo.State.idle
    run = shaker.run(speed=500, acceleration=1)
    run.stop()
    assert run.wait() is zelvo.RunEnd.stopped
    assert repr(run) == "<zelvo.Run ended RunEnd.stopped>"


README = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "README.md")


def test_the_help_of_the_shaker_shows_what_the_readme_promises():
    with open(README, encoding="utf-8") as readme:
        text = " ".join(readme.read().split())
    promise = re.search(r"`help\(zelvo\.Shaker\)` documents the rest: (.*?)\. ", text).group(1)
    shown = pydoc.render_doc(zelvo.Shaker, renderer=pydoc.plaintext)
    promised = re.findall(r"`([^`]+)`", promise) + ["clamp", "reset", "callbacks"]
    assert len(promised) > 3, promise
    assert [name for name in promised if name not in shown] == []


@pytest.mark.parametrize("scale", [0.0, -1.0, float("nan"), float("inf"), 1e-9, 1e9])
def test_a_time_scale_outside_its_range_is_refused(simulator, scale):
    with pytest.raises(ValueError, match="time_scale .*outside the range 0.1 to 100"):
        zelvo.Shaker(port=simulator.link, time_scale=scale)
    assert simulator.transcript() == [], "nothing was sent"


def test_temperature_is_read_and_simulation_sends_nothing(shaker, simulator):
    assert shaker.temperature() == pytest.approx(float(simulator.state()["temp"]), abs=0.5)
    assert not shaker.simulating
    shaker.set_simulating(True)
    assert shaker.simulating
    before = simulator.transcript()
    assert shaker.temperature() is None
    # A dry run ends at once, inside run(): its end must reach the iteration, however early.
    for _ in range(20):
        run = shaker.run(duration=5, speed=500, acceleration=1)
        assert run.wait(timeout=10) is zelvo.RunEnd.finished
        assert list(run) == []
    assert simulator.transcript() == before, "nothing was sent"
    shaker.set_simulating(False)
    assert not shaker.simulating


def test_a_run_keeps_the_warnings_raised_during_it(shaker, simulator):
    simulator.control("motor-stall on")
    run = shaker.run(duration=4, speed=1000, acceleration=1)
    assert run.wait(timeout=60) is zelvo.RunEnd.speed_not_reached
    assert "502" in [w.code for w in run.warnings]
    simulator.control("motor-stall off")
    shaker.clear_warnings()
    later = shaker.run(duration=3, speed=500, acceleration=1)
    assert later.wait(timeout=60) is zelvo.RunEnd.finished and later.warnings == []


def test_a_heater_that_does_not_heat_is_warned_of_and_ends_the_run_unreached(shaker, simulator):
    # The kernel's rule gives up after 40 s without 1 °C of progress (halved by the time scale).
    simulator.control("heater-fail on")
    run = shaker.run(duration=50, speed=500, acceleration=1, temperature=60.0)
    warned_at = None
    for live in run:
        assert live.temperature == pytest.approx(22.0, abs=0.5)
        if warned_at is None and "510" in [w.code for w in shaker.warnings]:
            warned_at = live.elapsed
    assert warned_at is not None and warned_at < 50, "warned during the run"
    assert run.end is zelvo.RunEnd.temperature_not_reached
    assert [w.code for w in run.warnings] == ["510"]
    assert not shaker.status.heating


# What `import zelvo` gave before it became a package, and what the README and the examples use.
PACKAGE_NAMES = ["CommandRefused", "CommunicationError", "Error", "Features", "Identity",
                 "InstrumentError", "InstrumentWarning", "LiveValues", "OutOfRangeError", "Plot",
                 "RecordsWarning", "Run", "RunEnd", "Shaker", "State", "Status", "Subscription",
                 "TargetReach", "TimeoutError", "WarningError", "plot", "runs"]


def test_the_package_gives_the_names_it_gave_as_a_module():
    assert sorted(zelvo.__all__) == sorted(PACKAGE_NAMES)
    for name in PACKAGE_NAMES:
        assert getattr(zelvo, name).__module__ == "zelvo", f"zelvo.{name} is shown as zelvo's"
    assert repr(zelvo.Shaker) == "<class 'zelvo.Shaker'>"
    assert str(zelvo.RunEnd.finished) == "RunEnd.finished"
    assert "zelvo.Shaker(port=" in zelvo.__doc__
    aio = importlib.import_module("zelvo.aio")
    assert sorted(aio.__all__) == ["Run", "Shaker", "runs"]
