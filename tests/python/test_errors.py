"""Failures through the zelvo module: values refused before sending, a pulled cable mid-run, a
line lost and reopened, a closed line, no instrument."""

import pytest
import zelvo

from conftest import TIME_SCALE
from zelvo_sim_process import Simulator

REFUSED = [
    pytest.param(lambda s: s.run(speed=100), zelvo.OutOfRangeError, "outside the range 200 to 3000",
                 id="speed_below"),
    pytest.param(lambda s: s.set_speed(5000), zelvo.OutOfRangeError, "5000", id="speed_above"),
    pytest.param(lambda s: s.run(speed=500, acceleration=31), zelvo.OutOfRangeError,
                 "acceleration 31", id="acceleration"),
    pytest.param(lambda s: s.set_temperature(99.1), zelvo.OutOfRangeError, "99.1",
                 id="temperature_above"),
    pytest.param(lambda s: s.run(temperature=-10.5), zelvo.OutOfRangeError, "-10.5",
                 id="temperature_below"),
    pytest.param(lambda s: s.run(duration=10), zelvo.CommandRefused, "nothing to run",
                 id="nothing_to_run"),
    pytest.param(lambda s: s.run(duration=2.5, speed=500), zelvo.OutOfRangeError,
                 "whole seconds", id="duration_not_whole"),
    pytest.param(lambda s: s.run(duration=-1, speed=500), zelvo.OutOfRangeError, "whole seconds",
                 id="duration_negative"),
    # Values no conversion may bend into range.
    pytest.param(lambda s: s.run(temperature=float("nan")), zelvo.OutOfRangeError,
                 "nan: not a finite number", id="temperature_nan"),
    pytest.param(lambda s: s.set_temperature(float("inf")), zelvo.OutOfRangeError, "inf",
                 id="temperature_infinite"),
    pytest.param(lambda s: s.set_temperature(99.04), zelvo.OutOfRangeError,
                 "outside the range -10 to 99", id="temperature_above_by_less_than_a_step"),
    pytest.param(lambda s: s.run(duration=1e30, speed=500), zelvo.OutOfRangeError,
                 "1e+30: outside the range 0 to 999999999", id="duration_huge"),
    pytest.param(lambda s: s.run(duration=float("nan"), temperature=30), zelvo.OutOfRangeError,
                 "nan", id="duration_nan"),
    pytest.param(lambda s: s.run(duration=10**9, speed=500), zelvo.OutOfRangeError,
                 "0 to 999999999", id="duration_beyond_the_digits"),
]


@pytest.mark.parametrize("call, kind, words", REFUSED)
def test_bad_values_are_refused_before_sending(shaker, simulator, call, kind, words):
    before = simulator.transcript()
    with pytest.raises(kind) as refused:
        call(shaker)
    assert words in str(refused.value)
    if isinstance(refused.value, zelvo.Error):
        assert refused.value.code == "50003" and words in refused.value.message
    if kind is zelvo.OutOfRangeError:
        assert isinstance(refused.value, ValueError)
    assert simulator.transcript() == before, "nothing was sent"
    assert not shaker.running


def test_pulled_cable_fails_the_run_and_its_iteration(shaker, simulator):
    run = shaker.run(speed=500, acceleration=1)
    with pytest.raises(zelvo.CommunicationError) as failed:
        for _ in run:
            simulator.control("pull-cable")
    # The line fails at the next query: before its write (50010) or during it (50011).
    assert failed.value.code in ("50010", "50011")
    assert run.end == zelvo.RunEnd.failed
    assert isinstance(run.error, zelvo.CommunicationError)
    with pytest.raises(zelvo.CommunicationError):
        run.wait()
    assert shaker.status.state == zelvo.State.error


def test_a_lost_line_is_refused_as_lost_and_reopened_by_reset(shaker, simulator):
    simulator.control("pull-cable")
    with pytest.raises(zelvo.CommunicationError):
        shaker.set_speed(500)
    with pytest.raises(zelvo.CommunicationError) as lost:
        shaker.run(speed=500, acceleration=1)
    assert lost.value.code == "50016" and "line to the instrument is lost" in lost.value.message
    with pytest.raises(zelvo.CommunicationError):
        shaker.reset()  # still unplugged

    # The simulator started again on the same link: the same instrument is back.
    replugged = Simulator(simulator.link, TIME_SCALE)
    try:
        shaker.reset()
        assert shaker.is_open
        assert shaker.status.state == zelvo.State.idle
        assert "resetDevice" in replugged.transcript()
        run = shaker.run(speed=500, acceleration=1)
        run.stop()
        assert run.wait() == zelvo.RunEnd.stopped
    finally:
        replugged.stop()


def test_close_ends_the_run_for_python_and_later_calls_fail(shaker, simulator):
    run = shaker.run(duration=600, speed=500, acceleration=1)
    next(run)
    shaker.close()
    list(run)  # the values that came before; the iteration ends
    assert run.end == zelvo.RunEnd.closed
    assert run.wait() == zelvo.RunEnd.closed
    assert simulator.state()["shake"] != "3", "the instrument goes on"
    # Neither stop can reach the instrument any more: saying nothing would hide that it shakes.
    for call in (lambda: shaker.set_speed(500), shaker.stop, run.stop):
        with pytest.raises(zelvo.CommunicationError) as closed:
            call()
        assert closed.value.code == "50016"
    assert simulator.state()["shake"] != "3"


def test_no_instrument_on_the_port_is_a_communication_error(tmp_path):
    with pytest.raises(zelvo.CommunicationError) as missing:
        zelvo.Shaker(port=str(tmp_path / "nothing"), time_scale=TIME_SCALE)
    assert missing.value.code == "50016"
    assert isinstance(missing.value, zelvo.Error)
