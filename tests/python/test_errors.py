"""Failures through the zelvo module: values refused before sending, a pulled cable mid-run, a
line lost and reopened, a closed line, no instrument, a line another Shaker owns."""

import os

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


def test_a_second_opener_is_refused_and_the_owners_run_goes_on(shaker, simulator):
    run = shaker.run(speed=500, acceleration=1)
    next(run)
    before = len(simulator.transcript())
    with pytest.raises(zelvo.CommunicationError) as refused:
        zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE)
    assert refused.value.code == "50016"
    assert f"is in use by process {os.getpid()}" in refused.value.message
    next(run)
    run.stop()
    assert run.wait() == zelvo.RunEnd.stopped
    assert "getDescription" not in simulator.transcript()[before:], "the second opener wrote"


ERROR_TEXTS = [
    pytest.param(zelvo.Error("50001", "Command not in command list", "shakeSideways"),
                 "50001 Command not in command list (shakeSideways)",
                 "zelvo.Error(code='50001', message='Command not in command list', "
                 "command='shakeSideways')", id="Error"),
    pytest.param(zelvo.CommunicationError("50016", "No Module found (the line is closed)"),
                 "50016 No Module found (the line is closed)",
                 "zelvo.CommunicationError(code='50016', message='No Module found (the line is "
                 "closed)', command='')", id="CommunicationError_without_a_command"),
    pytest.param(zelvo.InstrumentError("50006", "Device reports error", "getErrorList"),
                 "50006 Device reports error (getErrorList)",
                 "zelvo.InstrumentError(code='50006', message='Device reports error', "
                 "command='getErrorList')", id="InstrumentError"),
    pytest.param(zelvo.WarningError("510", "Warning. Not reached defined temp in default time.",
                                    "tempOn"),
                 "510 Warning. Not reached defined temp in default time. (tempOn)",
                 "zelvo.WarningError(code='510', message='Warning. Not reached defined temp in "
                 "default time.', command='tempOn')", id="WarningError"),
    pytest.param(zelvo.TimeoutError("510", "Warning. … (37 °C not reached …)", "tempOn"),
                 "510 Warning. … (37 °C not reached …) (tempOn)",
                 "zelvo.TimeoutError(code='510', message='Warning. … (37 °C not reached …)', "
                 "command='tempOn')", id="TimeoutError"),
    pytest.param(zelvo.CommandRefused("50003", "Command not allowed in status RUN", "shakeOn"),
                 "50003 Command not allowed in status RUN (shakeOn)",
                 "zelvo.CommandRefused(code='50003', message='Command not allowed in status RUN', "
                 "command='shakeOn')", id="CommandRefused"),
    pytest.param(zelvo.OutOfRangeError("50003", "Command not allowed for 'x'",
                                       "setShakeTargetSpeed"),
                 "50003 Command not allowed for 'x' (setShakeTargetSpeed)",
                 "zelvo.OutOfRangeError(code='50003', message=\"Command not allowed for 'x'\", "
                 "command='setShakeTargetSpeed')", id="OutOfRangeError"),
    pytest.param(zelvo.Error("50017", ""), "50017",
                 "zelvo.Error(code='50017', message='', command='')", id="code_alone"),
]


@pytest.mark.parametrize("error, text, representation", ERROR_TEXTS)
def test_each_error_reads_as_one_sentence_and_keeps_its_fields(error, text, representation):
    assert str(error) == text
    assert repr(error) == representation
    assert eval(repr(error), {"zelvo": zelvo}).args == error.args


def test_a_refusal_from_the_kernel_reads_as_one_sentence(shaker):
    with pytest.raises(zelvo.OutOfRangeError) as refused:
        shaker.set_speed(5000)
    error = refused.value
    assert str(error) == f"50003 {error.message} (setShakeTargetSpeed)"
    assert error.message == \
        "Command not allowed for speed (rpm) 5000: outside the range 200 to 3000"
    assert (error.code, error.command) == ("50003", "setShakeTargetSpeed")
    assert repr(error).startswith("zelvo.OutOfRangeError(code='50003', message='Command not")
