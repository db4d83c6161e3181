"""Shaker.wait_for_temperature on the simulator (22 °C at the start, heating 0.5 °C per second):
the temperature reached, the kernel's rule giving up on a heater that does not heat, a timeout,
and the values it refuses."""

import math

import pytest
import zelvo


def test_returns_the_temperature_reached_within_the_tolerance(shaker):
    assert shaker.target_reach is zelvo.TargetReach.off
    with pytest.raises(zelvo.CommandRefused, match="temperature control is off"):
        shaker.wait_for_temperature()
    shaker.control_temperature(25.0)
    reached = shaker.wait_for_temperature()
    assert abs(reached - 25.0) < 0.25
    assert shaker.target_reach is zelvo.TargetReach.reached
    # A wider window returns on the way to a new target, far from it.
    shaker.control_temperature(37.0)
    on_the_way = shaker.wait_for_temperature(tolerance=5.0)
    assert 32.0 < on_the_way < 36.0
    shaker.switch_off_temperature()


def test_a_heater_that_does_not_heat_raises_510_and_control_stays_on(shaker, simulator):
    # At the ambient temperature, the progress check gives up after 40 s (halved by the scale).
    simulator.control("heater-fail on")
    shaker.control_temperature(60.0)
    with pytest.raises(zelvo.WarningError) as raised:
        shaker.wait_for_temperature()
    assert not isinstance(raised.value, zelvo.TimeoutError)
    assert raised.value.code == "510" and raised.value.command == "tempOn"
    assert "60 °C will not be reached: 22 °C after" in str(raised.value)
    assert shaker.target_reach is zelvo.TargetReach.not_reached
    assert "510" in [w.code for w in shaker.warnings]
    assert shaker.status.heating, "control stays on"
    # A new target is a new approach.
    simulator.control("heater-fail off")
    shaker.control_temperature(25.0)
    assert shaker.wait_for_temperature() == pytest.approx(25.0, abs=0.25)
    shaker.switch_off_temperature()


def test_a_timeout_far_from_the_target_raises_a_timeout_error(shaker):
    shaker.control_temperature(60.0)
    with pytest.raises(TimeoutError) as raised:
        shaker.wait_for_temperature(timeout=4)
    assert isinstance(raised.value, zelvo.TimeoutError)
    assert isinstance(raised.value, zelvo.WarningError) and raised.value.code == "510"
    assert "60 °C not reached within 0.25 °C in the timeout of 4 s" in raised.value.message
    assert shaker.target_reach is zelvo.TargetReach.approaching, "the rule has not given up"
    assert shaker.status.heating
    shaker.switch_off_temperature()


@pytest.mark.parametrize("arguments, kind", [
    pytest.param({"tolerance": 0.0}, zelvo.OutOfRangeError, id="tolerance_zero"),
    pytest.param({"tolerance": -0.5}, zelvo.OutOfRangeError, id="tolerance_negative"),
    pytest.param({"tolerance": math.nan}, zelvo.OutOfRangeError, id="tolerance_nan"),
    pytest.param({"timeout": -1.0}, ValueError, id="timeout_negative"),
    pytest.param({"timeout": math.nan}, ValueError, id="timeout_nan"),
])
def test_refuses_values_that_are_no_wait(shaker, simulator, arguments, kind):
    shaker.control_temperature(30.0)
    before = simulator.transcript()
    with pytest.raises(kind):
        shaker.wait_for_temperature(**arguments)
    assert simulator.transcript() == before, "nothing was read"
    shaker.switch_off_temperature()


def test_simulation_mode_returns_nan_at_once(shaker):
    shaker.set_simulating(True)
    assert math.isnan(shaker.wait_for_temperature())
