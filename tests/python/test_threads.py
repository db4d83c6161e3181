"""Threads and signals through the zelvo module: Ctrl+C while waiting for a run, iterating it or
waiting for its start, threads using one shaker and stops racing each other."""

import _thread
import threading
import time

import pytest
import zelvo


def interrupt_at_live_value(shaker, count):
    """Interrupts the main thread (as Ctrl+C does) a while after the `count`th live value arrived,
    holding the next values back meanwhile: the interrupt meets the main thread waiting for one."""
    seen = []

    def on_live(live):
        seen.append(live)
        if len(seen) == count:
            time.sleep(0.5)
            _thread.interrupt_main()

    return shaker.on_live_values(on_live)


def test_ctrl_c_while_waiting_leaves_the_run_going(shaker, simulator):
    run = shaker.run(speed=500, acceleration=1)
    with interrupt_at_live_value(shaker, 2):
        with pytest.raises(KeyboardInterrupt):
            run.wait()
    assert run.running and shaker.running
    assert simulator.state()["shake"] != "3"
    run.stop()
    assert run.wait(timeout=30) == zelvo.RunEnd.stopped


def test_ctrl_c_while_iterating_stops_the_run_before_the_next_call(shaker, simulator):
    run = shaker.run(speed=500, acceleration=1)
    with interrupt_at_live_value(shaker, 2):
        with pytest.raises(KeyboardInterrupt):
            for _ in run:
                pass
    # The stop goes on after the interrupt; the next call waits for it instead of being refused.
    next_run = shaker.run(duration=3, speed=500, acceleration=1)
    assert run.end == zelvo.RunEnd.stopped
    assert next_run.wait(timeout=60) == zelvo.RunEnd.finished
    assert simulator.state()["shake"] == "3"


def test_two_threads_share_one_shaker(shaker):
    run = shaker.run(speed=500, acceleration=1)
    statuses = []
    failures = []

    def other():
        # Runs while the main thread waits: the wait must have released the GIL.
        try:
            for _ in range(20):
                statuses.append(shaker.status.state)
                assert shaker.features.shake
            shaker.set_speed(700)
            run.stop()
        except BaseException as error:  # reported to the main thread below
            failures.append(error)

    worker = threading.Thread(target=other)
    worker.start()
    assert run.wait(timeout=60) == zelvo.RunEnd.stopped
    worker.join(timeout=60)
    assert not worker.is_alive() and failures == []
    assert zelvo.State.run in statuses
    assert shaker.status.state == zelvo.State.idle


def test_ctrl_c_during_the_start_is_seen_at_once_and_the_run_is_stopped(shaker, simulator):
    # A 20 s ramp (10 s at the tests' scale): the interrupt comes while run() waits for it.
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            shaker.run(speed=500, acceleration=20)
        assert simulator.state()["shake"] == "5", "still speeding up when the interrupt came"
    finally:
        timer.cancel()
    # The start goes on to its end; the run nobody holds is then stopped.
    deadline = time.monotonic() + 60
    while shaker.running or simulator.state()["shake"] != "3":
        assert time.monotonic() < deadline, "the instrument is brought to rest"
        time.sleep(0.1)
    assert "shakeOff" in simulator.transcript()


STOPPERS = 6


@pytest.mark.parametrize("duration", [None, 3], ids=["untimed", "timed"])
def test_stops_from_many_threads_never_fail(shaker, duration):
    """Stops from many threads race with each other, with the run's start and with its timed end;
    none may fail, and each run ends stopped or finished."""
    failures, done = [], threading.Event()

    def stopper():
        while not done.is_set():
            try:
                shaker.stop()
            except zelvo.Error as error:
                failures.append(error)

    threads = [threading.Thread(target=stopper) for _ in range(STOPPERS)]
    for thread in threads:
        thread.start()
    try:
        for _ in range(3):
            run = shaker.run(duration=duration, speed=500, acceleration=1)
            assert run.wait(timeout=60) in (zelvo.RunEnd.stopped, zelvo.RunEnd.finished)
    finally:
        done.set()
        for thread in threads:
            thread.join(timeout=60)
    assert failures == []
    assert shaker.status.state == zelvo.State.idle
