"""Runs through the zelvo module against the simulator: every kind of run read by iteration and
by callbacks, shaking beside temperature control, and what connecting reports."""

import subprocess
import sys
import threading
import time

import pytest
import zelvo

from conftest import TIME_SCALE
from zelvo_sim_process import switching_commands

RUNS = [
    pytest.param(dict(duration=3, speed=500, acceleration=1), id="shake_timed"),
    pytest.param(dict(speed=800, acceleration=1), id="shake_untimed"),
    pytest.param(dict(duration=3, temperature=37.0), id="heat_timed"),
    pytest.param(dict(temperature=-5.0), id="heat_untimed"),
    pytest.param(dict(duration=3, speed=500, acceleration=1, temperature=37.0), id="both_timed"),
    pytest.param(dict(speed=500, acceleration=1, temperature=37.5), id="both_untimed"),
]


@pytest.mark.parametrize("settings", RUNS)
def test_run_yields_live_values_until_it_ends(shaker, simulator, settings):
    timed = "duration" in settings
    run = shaker.run(**settings)
    assert run.running and run.end is None and shaker.running
    seen = []
    for live in run:
        seen.append(live)
        if not timed and len(seen) == 3:
            run.stop()
    # Three readings 2 s apart are needed to show a temperature reached: a 3 s run cannot.
    timed_end = (zelvo.RunEnd.temperature_not_reached if "temperature" in settings
                 else zelvo.RunEnd.finished)
    assert run.end == (timed_end if timed else zelvo.RunEnd.stopped)
    assert run.wait(timeout=0) == run.end and run.error is None and not run.running
    assert seen, "no live values"
    for live in seen:
        assert (live.speed is not None) == ("speed" in settings)
        assert (live.temperature is not None) == ("temperature" in settings)
        assert (live.remaining is not None) == timed
        if timed:
            assert live.elapsed + live.remaining <= settings["duration"]
    assert [live.elapsed for live in seen] == sorted(live.elapsed for live in seen)
    assert shaker.status.state == zelvo.State.idle and not shaker.status.heating
    assert simulator.state()["shake"] == "3", "the shaker is at rest"


def test_shaking_beside_temperature_control_leaves_it_on(shaker, simulator):
    shaker.control_temperature(37.0)
    assert shaker.status.heating and shaker.status.target_temperature == 37.0
    run = shaker.run(duration=3, speed=500, acceleration=1)
    seen = list(run)
    assert run.end == zelvo.RunEnd.finished
    assert seen and all(live.temperature is not None for live in seen)
    assert shaker.status.heating and simulator.state()["control"] == "on"
    with pytest.raises(zelvo.CommandRefused):
        shaker.run(speed=500, temperature=30.0)  # control is on: the run must not take it over

    shaker.switch_off_temperature()
    assert not shaker.status.heating and shaker.status.target_temperature is None
    shaker.switch_off_temperature()  # off already: nothing is sent
    assert switching_commands(simulator.transcript()) == \
        ["tempOn", "shakeOnWithRuntime3", "tempOff"]


def test_a_run_left_by_a_closed_shaker_is_taken_over_and_stopped(shaker, simulator):
    assert shaker.current_run is None
    shaker.run(speed=500, acceleration=1)
    shaker.close()  # the run goes on on the instrument
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE, adopt_run=True) as again:
        run = again.current_run
        assert run is not None and again.status.state is zelvo.State.run
        live = next(iter(run))
        assert abs(live.speed - 500) < 40
        run.stop()
        assert run.end is zelvo.RunEnd.stopped and again.current_run is None
    assert simulator.state()["shake"] == "3"


def test_iteration_ends_with_the_shaker_at_rest_behind_a_slow_callback(shaker):
    # A slow callback holds up the delivery: the run has ended before its last values come.
    with shaker.on_live_values(lambda live: time.sleep(0.5)):
        run = shaker.run(duration=3, speed=500, acceleration=1)
        seen = list(run)
    assert run.end == zelvo.RunEnd.finished
    assert seen and seen[-1].speed == 0 and seen[-1].remaining == 0, \
        [live.speed for live in seen]


def test_callbacks_see_live_values_and_the_end(shaker, monkeypatch):
    values, ends, ended = [], [], threading.Event()
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def failing(live):
        raise RuntimeError("a callback's own failure")

    def on_end(how, error):
        ends.append((how, error))
        ended.set()

    with shaker.on_live_values(failing), shaker.on_live_values(values.append), \
            shaker.on_run_end(on_end):
        shaker.run(duration=3, speed=500, acceleration=1)
        assert ended.wait(timeout=60)
    assert ends == [(zelvo.RunEnd.finished, None)]
    assert values and all(isinstance(v, zelvo.LiveValues) for v in values)
    assert unraisable and isinstance(unraisable[0].exc_value, RuntimeError), \
        "the failure is reported and delivery goes on"


# Reads current_run while a run-end callback is being delivered: the callback returns once the read
# has gone into the facade (its frame is `read`), which, holding the GIL there, would wait for the
# callback for ever. Nothing before the read waits for the callback (the run is kept). Run apart,
# so that a deadlock fails the test instead of hanging it.
CURRENT_RUN_DURING_A_CALLBACK = """
import sys, threading, time, zelvo

shaker = zelvo.Shaker(port=sys.argv[1], time_scale=float(sys.argv[2]))
main = threading.main_thread().ident
delivering = threading.Event()

def read():
    return shaker.current_run

def on_end(how, error):
    delivering.set()
    while sys._current_frames()[main].f_code.co_name != "read":
        time.sleep(0.01)
    time.sleep(0.2)

with shaker.on_run_end(on_end):
    shaker.set_simulating(True)
    run = shaker.run(duration=3, speed=500)  # a dry run: it ends at once
    assert delivering.wait(60)
    print(read())
"""


def test_current_run_read_while_a_callback_is_delivered(simulator):
    try:
        done = subprocess.run([sys.executable, "-c", CURRENT_RUN_DURING_A_CALLBACK,
                               simulator.link, str(TIME_SCALE)],
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("reading current_run waits for the callback, which waits for it")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "None\n"


def test_a_speed_lost_once_reached_ends_the_run_as_not_reached(shaker, simulator):
    # The motor stalls at the first reading at its speed, about 2 s into the run, and turns at
    # 60 % of it from then on: 5 s away from the speed are over by about 9 s, long before the end.
    run = shaker.run(duration=20, speed=1000, acceleration=1)
    speeds, stalled = [], False
    for live in run:
        speeds.append(live.speed)
        if not stalled and abs(live.speed - 1000) < 40:
            assert simulator.control("motor-stall on") == "ok"
            stalled = True
    assert stalled, speeds
    assert run.end is zelvo.RunEnd.speed_not_reached
    assert [warning.code for warning in run.warnings] == ["502"]
    assert any(abs(speed - 600) < 10 for speed in speeds), speeds


def test_connect_reports_identity_features_and_ranges(start_simulator):
    simulator = start_simulator("--serial", "0099", "--no-clamp", "--speed-range", "300:2500")
    with zelvo.Shaker(port=simulator.link, serial="99", time_scale=TIME_SCALE) as shaker:
        assert shaker.is_open
        assert (shaker.info.port, shaker.info.serial_number) == (simulator.link, "99")
        assert shaker.info.description == "Orbital Shaker TC ELM"
        features = shaker.features
        assert (features.shake, features.clamp, features.temperature) == (True, False, True)
        assert shaker.speed_range == (300, 2500)
        assert shaker.acceleration_range == (1, 30)
        assert shaker.temperature_range == (-10.0, 99.0)
        assert shaker.warnings == []
    assert not shaker.is_open


def test_clamp_moves_and_an_open_clamp_refuses_a_run(shaker):
    shaker.unlock_clamp()
    assert shaker.status.clamp_open
    with pytest.raises(zelvo.CommandRefused):
        shaker.run(speed=500)
    shaker.lock_clamp()
    assert not shaker.status.clamp_open
    shaker.reset()
    assert shaker.status.state == zelvo.State.idle
