"""zelvo.aio on the simulator: shakers driven at once from one event loop, runs iterated and
awaited, what a cancelled call leaves on the instrument, and errors raised in the loop.

Each test is a plain function that runs its coroutine with asyncio.run(), so that the loop and
every thread the shakers started are gone when it returns."""

import asyncio
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
import zelvo
import zelvo.aio

from conftest import TIME_SCALE

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from zelvo_sim_process import switching_commands  # noqa: E402

# Deadline for anything the instrument does (a start, a stop): generous, never a window.
DEADLINE = 120


def connect(simulator):
    return zelvo.aio.Shaker(port=simulator.link, time_scale=TIME_SCALE)


async def until(condition):
    """Returns once `condition()` holds, looking every tenth of a second up to DEADLINE."""
    deadline = time.monotonic() + DEADLINE
    while not condition():
        assert time.monotonic() < deadline, "the instrument never got there"
        await asyncio.sleep(0.1)


def test_two_shakers_run_at_once_in_one_event_loop(start_simulator):
    first, second = start_simulator(), start_simulator()

    async def shake(shaker, speed):
        run = await shaker.start(duration=6, speed=speed, acceleration=1)
        began = time.monotonic()
        seen = [live async for live in run]
        return run, began, time.monotonic(), seen

    async def main():
        async with connect(first) as one, connect(second) as other:
            return await asyncio.gather(shake(one, 500), shake(other, 900))

    (run_a, began_a, ended_a, seen_a), (run_b, began_b, ended_b, seen_b) = asyncio.run(main())
    assert began_a < ended_b and began_b < ended_a, "the runs overlap in time"
    assert run_a.end is zelvo.RunEnd.finished and run_b.end is zelvo.RunEnd.finished
    for seen, speed in ((seen_a, 500), (seen_b, 900)):
        assert seen, "live values of each run"
        assert max(live.speed or 0 for live in seen) == pytest.approx(speed, rel=0.1)
    assert switching_commands(first.transcript()) == ["shakeOnWithRuntime6"]
    assert switching_commands(second.transcript()) == ["shakeOnWithRuntime6"]


def test_iteration_ends_with_the_run_and_wait_gives_its_end(simulator):
    async def main():
        async with connect(simulator) as shaker:
            run = await shaker.start(duration=4, speed=500, acceleration=1)
            assert run.running and shaker.current_run is run
            assert repr(run) == "<zelvo.aio.Run running>"
            assert await run.wait(timeout=0.01) is None, "a timed-out wait says None"
            seen = [live async for live in run]
            assert [live async for live in run] == [], "an ended run gives no more values"
            assert await run.wait() is zelvo.RunEnd.finished
            assert not run.running and not shaker.running and shaker.current_run is None
            return run, seen

    run, seen = asyncio.run(main())
    assert seen and seen[-1].elapsed >= 3
    assert run.end is zelvo.RunEnd.finished and run.error is None and run.warnings == []
    assert simulator.state()["shake"] == "3", "at rest"


def test_a_cancelled_iteration_stops_the_run_and_a_cancelled_wait_does_not(simulator):
    async def main():
        async with connect(simulator) as shaker:
            run = await shaker.start(speed=500, acceleration=1)

            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(run.wait(), 0.5)
            assert run.running, "a cancelled wait leaves the run going"

            async def iterate():
                async for _ in run:
                    pass

            iterating = asyncio.create_task(iterate())
            await asyncio.sleep(0.5)
            iterating.cancel()
            with pytest.raises(asyncio.CancelledError):
                await iterating
            assert await asyncio.wait_for(run.wait(), DEADLINE) is zelvo.RunEnd.stopped
            assert simulator.state()["shake"] == "3", "stopped on the instrument"

    asyncio.run(main())
    assert switching_commands(simulator.transcript()) == ["shakeOn", "shakeOff"]


def test_a_cancelled_start_stops_the_run_it_started(simulator):
    async def main():
        async with connect(simulator) as shaker:
            # Slow acceleration: the start waits seconds for the speed.
            starting = asyncio.create_task(shaker.start(speed=500, acceleration=1))
            await until(lambda: "shakeOn" in simulator.transcript())
            starting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await starting
            # Made on the worker after the start and its stop.
            await shaker.temperature()
            assert not shaker.running
            assert simulator.state()["shake"] == "3", "stopped on the instrument"

    asyncio.run(main())
    assert switching_commands(simulator.transcript()) == ["shakeOn", "shakeOff"]


@pytest.mark.parametrize("call", ["start", "control_temperature"])
def test_a_call_cancelled_before_the_worker_took_it_up_is_not_made(simulator, call):
    async def main():
        async with connect(simulator) as shaker:
            motion = asyncio.create_task(shaker.unlock_clamp())  # 2 to 6 s on the worker
            made = asyncio.create_task(
                shaker.start(speed=500, acceleration=1) if call == "start"
                else shaker.control_temperature(30.0))
            await asyncio.sleep(0)  # both have handed their call to the worker
            made.cancel()
            await asyncio.gather(made, return_exceptions=True)
            assert made.cancelled()
            await motion
            assert shaker.status.clamp_open, "the call before it was made"
            await shaker.lock_clamp()

    asyncio.run(main())
    assert switching_commands(simulator.transcript()) == [], "nothing switched on"


def test_a_shakers_calls_run_on_its_one_worker_thread(simulator):
    def threads():
        return len(os.listdir("/proc/self/task"))

    async def main():
        async with connect(simulator) as shaker:
            await shaker.temperature()  # the worker is there
            workers = [t for t in threading.enumerate() if t.name.startswith("zelvo.aio")]
            assert len(workers) == 1
            before = threads()
            seen = set()
            for motion in (shaker.unlock_clamp, shaker.lock_clamp):  # seconds each
                moving = asyncio.create_task(motion())
                while not moving.done():
                    seen.add(threads())
                    await asyncio.sleep(0.05)
                await moving
            return before, seen, workers[0]

    before, seen, worker = asyncio.run(main())
    assert seen == {before}, "no thread of its own for a call"
    worker.join(timeout=DEADLINE)
    assert not worker.is_alive(), "the worker ends with the shaker"


def test_errors_are_raised_in_the_loop(start_simulator, tmp_path):
    simulator = start_simulator()

    async def main():
        with pytest.raises(zelvo.CommunicationError) as missing:
            async with zelvo.aio.Shaker(port=str(tmp_path / "none"), time_scale=TIME_SCALE):
                pass
        assert missing.value.code == "50016"

        async with connect(simulator) as shaker:
            with pytest.raises(zelvo.OutOfRangeError):
                await shaker.start(speed=1_000_000)
            with pytest.raises(zelvo.OutOfRangeError):
                await shaker.control_temperature(1000.0)
            run = await shaker.start(speed=500, acceleration=1)
            with pytest.raises(zelvo.CommandRefused):
                await shaker.start(speed=500)
            await run.stop()
            assert await run.wait() is zelvo.RunEnd.stopped
        assert not shaker.is_open
        with pytest.raises(zelvo.CommunicationError) as closed:
            await shaker.reset()
        assert closed.value.code == "50016"

    asyncio.run(main())
    assert simulator.transcript().count("shakeOn") == 1, "the refused starts sent nothing"


def test_a_run_end_after_close_and_the_records_in_the_loop(simulator):
    async def main():
        async with connect(simulator) as shaker:
            assert shaker.info.serial_number and shaker.speed_range is not None
            run = await shaker.start(speed=500, acceleration=1)
        # Closing leaves the run going on the instrument; for this shaker it ends as closed.
        assert await asyncio.wait_for(run.wait(), DEADLINE) is zelvo.RunEnd.closed
        found = await zelvo.aio.runs(limit=50)
        assert run.record_id in [record["id"] for record in found]
        return run

    asyncio.run(main())
    assert simulator.state()["shake"] != "3", "still shaking"
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE):
        pass  # brought to rest


def test_waiting_for_a_temperature_returns_the_temperature_reached(simulator):
    async def main():
        async with connect(simulator) as shaker:
            await shaker.control_temperature(25.0)
            reached = await shaker.wait_for_temperature(timeout=DEADLINE)
            await shaker.switch_off_temperature()
            return reached

    assert asyncio.run(main()) == pytest.approx(25.0, abs=1.0)


def test_a_cancelled_wait_for_a_temperature_leaves_the_worker_free(simulator):
    # 35 degrees up the rule waits some 20 minutes: the worker must not stay in that wait.
    async def main():
        async with connect(simulator) as shaker:
            await shaker.control_temperature(60.0)
            waiting = asyncio.create_task(shaker.wait_for_temperature())
            await asyncio.sleep(0.5)
            waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            began = time.monotonic()
            await shaker.switch_off_temperature()
            return time.monotonic() - began, shaker.status.heating

    took, heating = asyncio.run(main())
    assert not heating
    assert took < DEADLINE, "the switch-off waited for the cancelled wait"


TWO_SHAKERS = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "python",
                           "two_shakers.py")


def test_the_two_shakers_example_drives_both_at_once(start_simulator):
    first, second = start_simulator(), start_simulator()
    done = subprocess.run(
        [sys.executable, TWO_SHAKERS, "--port", first.link, "--port", second.link, "--speed", "500",
         "--speed", "800", "--duration", "6", "--time-scale", str(TIME_SCALE)],
        capture_output=True, text=True, timeout=240, check=False)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    ended = [i for i, line in enumerate(lines) if line.endswith("run ended: finished")]
    assert len(ended) == 2, done.stdout
    for simulator in (first, second):
        values = [i for i, line in enumerate(lines) if line.startswith(simulator.link + " ")]
        assert values and values[0] < ended[0], "each shaker's values before either run ended"
        assert switching_commands(simulator.transcript()) == ["shakeOnWithRuntime6"]


def test_the_two_shakers_example_says_what_failed_and_stops_the_other(start_simulator):
    working, refusing = start_simulator(), start_simulator()
    done = subprocess.run(
        [sys.executable, TWO_SHAKERS, "--port", working.link, "--port", refusing.link,
         "--speed", "500", "--speed", "5000", "--duration", "60", "--time-scale", str(TIME_SCALE)],
        capture_output=True, text=True, timeout=240, check=False)
    assert done.returncode == 1, done.stdout + done.stderr
    assert done.stderr.startswith("failed: 50003 "), done.stderr
    assert "Traceback" not in done.stderr
    assert working.state()["shake"] == "3", "the other run was stopped"
    assert switching_commands(refusing.transcript()) == []


def test_ctrl_c_in_the_two_shakers_example_stops_both_runs(start_simulator):
    """asyncio.run() answers Ctrl+C by cancelling the script's task: both iterations are
    cancelled, which stops both runs before the shakers close."""
    first, second = start_simulator(), start_simulator()
    child = subprocess.Popen(
        [sys.executable, TWO_SHAKERS, "--port", first.link, "--port", second.link,
         "--duration", "600", "--time-scale", str(TIME_SCALE)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        shaking = set()
        for line in child.stdout:
            shaking.update(s.link for s in (first, second) if line.startswith(s.link + " "))
            if len(shaking) == 2:
                break
        assert len(shaking) == 2, "live values of both runs"
        child.send_signal(signal.SIGINT)
        _, errors = child.communicate(timeout=DEADLINE)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 130 and "interrupted" in errors, errors
    for simulator in (first, second):
        assert simulator.state()["shake"] == "3", "stopped on the instrument"
        assert switching_commands(simulator.transcript()) == ["shakeOnWithRuntime600", "shakeOff"]


def test_dry_runs_one_after_another_each_end(simulator):
    # A dry run ends at once: its end may come to the loop before start() has returned it.
    async def main():
        async with connect(simulator) as shaker:
            await shaker.set_simulating(True)
            runs = []
            for _ in range(3):
                run = await shaker.start(duration=3, speed=500)
                assert await asyncio.wait_for(run.wait(), DEADLINE) is zelvo.RunEnd.finished
                assert [live async for live in run] == []
                runs.append(run)
            return runs

    assert [run.end for run in asyncio.run(main())] == [zelvo.RunEnd.finished] * 3
