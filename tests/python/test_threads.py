"""Threads and signals through the zelvo module: Ctrl+C while waiting for a run, and two threads
using one shaker."""

import _thread
import threading

import pytest
import zelvo


def interrupt_at_live_value(shaker, count):
    """Interrupts the main thread (as Ctrl+C does) when the `count`th live value arrives."""
    seen = []

    def on_live(live):
        seen.append(live)
        if len(seen) == count:
            _thread.interrupt_main()

    return shaker.on_live_values(on_live)


@pytest.mark.parametrize("wait", [
    pytest.param(lambda run: [None for _ in run], id="iterating"),
    pytest.param(lambda run: run.wait(), id="waiting"),
])
def test_ctrl_c_stops_waiting_and_leaves_the_instrument_running(shaker, simulator, wait):
    run = shaker.run(speed=500, acceleration=1)
    with interrupt_at_live_value(shaker, 2):
        with pytest.raises(KeyboardInterrupt):
            wait(run)
    assert run.running and shaker.running
    assert simulator.state()["shake"] != "3"
    run.stop()
    assert run.wait(timeout=30) == zelvo.RunEnd.stopped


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
