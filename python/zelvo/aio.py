"""Zelvo shakers from asyncio: zelvo.Shaker, zelvo.Run and zelvo.runs() as coroutines.

    import zelvo.aio
    async with zelvo.aio.Shaker(port="/dev/ttyUSB0") as shaker:
        run = await shaker.start(duration=60, speed=500, temperature=37.0)
        async for live in run:
            print(live.elapsed, live.speed, live.temperature)

Each zelvo.aio.Shaker drives one zelvo.Shaker on the same facade, with the same arguments,
values and exceptions (zelvo.Error and its subclasses). Its blocking calls run one after another
on a worker thread of its own (the instrument takes one command at a time anyway); the loop
never blocks on the line. Live values and the end of a run come from the facade's callbacks,
handed into the event loop as they are delivered: nothing polls.

Cancellation works as Ctrl+C does in zelvo: a call cancelled in the middle of an instrument
command lets it go on to its end on the worker, and then puts right what it began: a cancelled
start() stops the run it started, a cancelled control_temperature() switches off control that
it switched on, a cancelled `async for` over a run that start() returned stops the run. A
cancelled wait() or wait_for_temperature() only ends the wait; a cancelled stop(), reset() or
clamp motion goes on to its end. A call still waiting for the worker when it is cancelled is not
made at all. Calls made later, close() included, come after what the cancelled call left.

Values read without an instrument query (status, running, info, ranges, warnings...) are
properties read at once, as in zelvo.Shaker; everything that waits for the line is a coroutine.

Threads: per zelvo.aio.Shaker, its worker (a one-thread concurrent.futures executor, from
open() until close()), which makes every blocking call itself, and the facade's own threads
(its delivery thread runs the callbacks that hand live values and run ends into the loop).
runs() reads on the loop's default executor.
A zelvo.aio.Shaker and its runs belong to the event loop that opened it: use them from that
loop's thread only.
"""

from __future__ import annotations

import asyncio
import collections
import concurrent.futures
import datetime
import functools
import os
import threading
import typing
import weakref
from typing import Any, Callable, Deque, Optional, Tuple, TypeVar, Union

import zelvo

_Result = TypeVar("_Result")

__all__ = ["Run", "Shaker", "runs"]


class _Call(typing.Generic[_Result]):
    """One blocking call handed to a shaker's worker, and its outcome handed back to the loop.

    States: queued (submitted), running (on the worker), done, given_up (the caller was
    cancelled before done). `lock` guards the state and the outcome: the worker and the loop
    both decide under it whether the caller takes the result or the worker undoes the call.
    """

    def __init__(self, loop: asyncio.AbstractEventLoop, call: Callable[[], _Result],
                 undo: Optional[Callable[[Optional[_Result]], object]]) -> None:
        self._loop = loop
        self._call = call
        self._undo = undo
        self._lock = threading.Lock()
        self._state = "queued"
        self._result: Optional[_Result] = None
        self._error: Optional[BaseException] = None
        self.future: asyncio.Future[_Result] = loop.create_future()

    def run(self) -> None:
        """On the worker: makes the call unless the caller gave up before it began."""
        with self._lock:
            if self._state == "given_up":
                return
            self._state = "running"
        result: Optional[_Result] = None
        error: Optional[BaseException] = None
        try:
            result = self._call()
        except BaseException as raised:  # handed to the caller, whatever it is
            error = raised
        with self._lock:
            given_up = self._state == "given_up"
            self._state = "done"
            self._result, self._error = result, error
        if given_up:
            self.undo()
            return
        try:
            self._loop.call_soon_threadsafe(self._deliver)
        except RuntimeError:  # the loop is closed: nobody is left to take the result
            self.undo()

    def give_up(self, worker: concurrent.futures.Executor) -> None:
        """On the loop, when the caller is cancelled: the worker undoes the call once it is
        done; a call done already is undone next on the worker."""
        with self._lock:
            if self._state != "done":
                self._state = "given_up"
                return
        try:
            worker.submit(self.undo)
        except RuntimeError:  # the worker is shut down: the line is closed, nothing to undo
            pass

    def undo(self) -> None:
        """Puts right what the call began for a caller that is gone; its failure has nobody
        to go to."""
        if self._undo is not None:
            _quietly(functools.partial(self._undo, self._result))

    def _deliver(self) -> None:
        if self.future.done():  # cancelled: give_up() has seen the outcome
            return
        if self._error is not None:
            self.future.set_exception(self._error)
        else:
            self.future.set_result(self._result)  # type: ignore[arg-type]


class _Done:
    """Marks the end of a run's live values in its queue."""


_DONE = _Done()


class Run:
    """One run, started by Shaker.start(); `async for live in run` gives its live values
    (zelvo.LiveValues, about once a second) until it ends.

    A cancelled `async for` stops the run when start() began it (not a run found as
    current_run); a cancelled wait() leaves it going. The run's failure is raised by the
    iteration and by wait(), as zelvo.Run does.
    """

    def __init__(self, shaker: Shaker, stop_when_cancelled: bool) -> None:
        self._shaker = shaker
        self._stop_when_cancelled = stop_when_cancelled
        self._run: Optional[zelvo.Run] = None
        self._values: asyncio.Queue[Union[zelvo.LiveValues, _Done]] = asyncio.Queue()
        self._ended: asyncio.Future[zelvo.RunEnd] = asyncio.get_running_loop().create_future()
        self._end_seen = False

    def __aiter__(self) -> Run:
        return self

    async def __anext__(self) -> zelvo.LiveValues:
        try:
            item = await self._values.get()
        except asyncio.CancelledError:
            if self._stop_when_cancelled and self.running:
                self._shaker._leave(self._blocking.stop)
            raise
        if isinstance(item, _Done):
            self._values.put_nowait(item)  # later iterations end as well
            self._raise_failure()
            raise StopAsyncIteration
        return item

    async def wait(self, timeout: Optional[float] = None) -> Optional[zelvo.RunEnd]:
        """Waits (at most `timeout` seconds) for the end; None after the timeout. Cancelled,
        it leaves the run going."""
        try:
            end = await asyncio.wait_for(asyncio.shield(self._ended), timeout)
        except asyncio.TimeoutError:
            return None
        self._raise_failure()
        return end

    async def stop(self) -> None:
        """Stops this run (nothing when it has ended); CommunicationError 50016 once the
        shaker is closed. Cancelled, the stop goes on until the shaker is at rest."""
        await self._shaker._call(self._blocking.stop)

    @property
    def end(self) -> Optional[zelvo.RunEnd]:
        return self._blocking.end

    @property
    def running(self) -> bool:
        return self._blocking.running

    @property
    def error(self) -> Optional[zelvo.Error]:
        return self._blocking.error

    @property
    def warnings(self) -> list[zelvo.InstrumentWarning]:
        """The warnings raised during the run, known once it has ended."""
        return self._blocking.warnings

    @property
    def record_id(self) -> str:
        """The id of the run's record (runs()); empty for a run not recorded."""
        return self._blocking.record_id

    def __repr__(self) -> str:
        if self._run is None:
            return "<zelvo.aio.Run starting>"
        return repr(self._run).replace("<zelvo.Run", "<zelvo.aio.Run", 1)

    @property
    def _blocking(self) -> zelvo.Run:
        assert self._run is not None, "a Run is handed out once it has started"
        return self._run

    def _raise_failure(self) -> None:
        error = self._blocking.error
        if self._blocking.end is zelvo.RunEnd.failed and error is not None:
            raise error

    # Called on the loop by the shaker, in the order the facade delivered values and ends.

    def _attach(self, run: zelvo.Run) -> None:
        self._run = run
        if run.end is not None and self._end_seen:
            self._finish()

    def _push(self, values: zelvo.LiveValues) -> None:
        self._values.put_nowait(values)

    def _run_ended(self) -> bool:
        """A run ended: finishes this one if it was this one; says whether it was."""
        if self._run is None:
            self._end_seen = True  # this run's, when its start returns it ended
            return False
        if self._run.end is None:
            return False  # the end of a run before this one
        self._finish()
        return True

    def _finish(self) -> None:
        if self._ended.done():
            return
        self._ended.set_result(self._blocking.end)  # type: ignore[arg-type]
        self._values.put_nowait(_DONE)


class Shaker:
    """One Zelvo shaker for asyncio: `async with` connects and closes, as zelvo.Shaker's `with`.

    The arguments are zelvo.Shaker's. Properties read without an instrument query;
    coroutines wait for the line on the shaker's worker (see the module's help for threads and
    cancellation).
    """

    def __init__(self, *, port: Optional[str] = None, serial: Optional[str] = None,
                 time_scale: float = 1.0, log_file: bool = False,
                 adopt_run: bool = False) -> None:
        self._options: dict[str, Any] = dict(port=port, serial=serial, time_scale=time_scale,
                                             log_file=log_file, adopt_run=adopt_run)
        self._shaker: Optional[zelvo.Shaker] = None
        self._worker: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._subscriptions: list[zelvo.Subscription] = []
        self._runs: Deque[Run] = collections.deque()  # not yet ended, oldest first

    async def __aenter__(self) -> Shaker:
        await self.open()
        return self

    async def __aexit__(self, *args: object) -> None:
        await self.close()

    async def open(self) -> None:
        """Connects, as zelvo.Shaker() does; cancelled, a connect that still succeeds closes
        its line again."""
        if self._shaker is not None:
            return
        self._loop = asyncio.get_running_loop()
        self._worker = concurrent.futures.ThreadPoolExecutor(
            max_workers=1, thread_name_prefix="zelvo.aio")
        loop = self._loop

        def connect() -> zelvo.Shaker:
            shaker = zelvo.Shaker(**self._options)
            # Subscribed before any run starts, so that no value of a speed-up is missed.
            self._subscriptions = [
                shaker.on_live_values(
                    functools.partial(_post, loop, weakref.WeakMethod(self._live_values))),
                shaker.on_run_end(
                    functools.partial(_post, loop, weakref.WeakMethod(self._run_ended))),
            ]
            return shaker

        def close(shaker: Optional[zelvo.Shaker]) -> None:
            if shaker is not None:
                shaker.close()

        try:
            self._shaker = await self._call(connect, close)
        except BaseException:
            self._worker.shutdown(wait=False)
            self._worker = None
            raise

    async def close(self) -> None:
        """Closes the line once what cancelled calls left is done; a run goes on, and ends for
        this shaker as RunEnd.closed. Later calls raise CommunicationError 50016."""
        if self._worker is None or self._shaker is None:
            return
        # The subscriptions stay (the end of a run as closed comes after the close) until this
        # object goes: they hold it weakly.
        try:
            await self._call(self._shaker.close)
        finally:
            self._worker.shutdown(wait=False)  # the thread ends once its queue is done
            self._worker = None

    # Properties: no instrument query.

    @property
    def is_open(self) -> bool:
        return self._shaker is not None and self._shaker.is_open

    @property
    def info(self) -> zelvo.Identity:
        return self._blocking.info

    @property
    def features(self) -> zelvo.Features:
        return self._blocking.features

    @property
    def speed_range(self) -> Optional[Tuple[int, int]]:
        return self._blocking.speed_range

    @property
    def acceleration_range(self) -> Optional[Tuple[int, int]]:
        return self._blocking.acceleration_range

    @property
    def temperature_range(self) -> Optional[Tuple[float, float]]:
        return self._blocking.temperature_range

    @property
    def status(self) -> zelvo.Status:
        return self._blocking.status

    @property
    def running(self) -> bool:
        return self._blocking.running

    @property
    def simulating(self) -> bool:
        return self._blocking.simulating

    @property
    def target_reach(self) -> zelvo.TargetReach:
        return self._blocking.target_reach

    @property
    def warnings(self) -> list[zelvo.InstrumentWarning]:
        return self._blocking.warnings

    def clear_warnings(self) -> None:
        self._blocking.clear_warnings()

    @property
    def current_run(self) -> Optional[Run]:
        """The run in progress (started by start() or taken over with adopt_run), or None.
        Cancelling the iteration of a run found here leaves it going."""
        for run in self._runs:
            if run._run is not None and run.running:
                return run
        found = self._blocking.current_run
        if found is None:
            return None
        run = Run(self, stop_when_cancelled=False)
        self._runs.append(run)
        run._attach(found)
        return run

    # Coroutines: they wait for the line.

    async def start(self, *, duration: Optional[float] = None, speed: Optional[int] = None,
                    acceleration: Optional[int] = None,
                    temperature: Optional[float] = None) -> Run:
        """Starts a run, as zelvo.Shaker.run() does, and returns it once it runs (the shaker
        has reached its speed). Cancelled, the start goes on to its end and the run is then
        stopped; a start that failed on the way switches heating it switched on off again."""
        shaker = self._blocking
        run = Run(self, stop_when_cancelled=True)
        self._runs.append(run)
        heating_before = False

        def start() -> zelvo.Run:
            nonlocal heating_before
            heating_before = shaker.status.heating
            return shaker.run(duration=duration, speed=speed, acceleration=acceleration,
                              temperature=temperature)

        def undo(started: Optional[zelvo.Run]) -> None:
            if started is not None:
                started.stop()
            else:
                _switch_off_unless(heating_before, shaker)

        try:
            run._attach(await self._call(start, undo))
        except BaseException:
            self._runs.remove(run)
            raise
        if run._ended.done():  # its end came before start() returned it: no later end is its
            self._runs.remove(run)
        return run

    async def stop(self) -> None:
        """Stops the run in progress; nothing without one. Cancelled, the stop goes on."""
        await self._call(self._blocking.stop)

    async def set_speed(self, rpm: int) -> None:
        await self._call(functools.partial(self._blocking.set_speed, rpm))

    async def set_acceleration(self, acceleration: int) -> None:
        await self._call(functools.partial(self._blocking.set_acceleration, acceleration))

    async def set_temperature(self, celsius: float) -> None:
        await self._call(functools.partial(self._blocking.set_temperature, celsius))

    async def temperature(self) -> Optional[float]:
        """The actual temperature in °C read now; None in simulation mode."""
        return await self._call(self._blocking.temperature)

    async def control_temperature(self, celsius: float) -> str:
        """Switches temperature control on (or gives it a new target) and returns the id of its
        record, as zelvo.Shaker.control_temperature(). Cancelled: control that this call
        switched on is switched off again."""
        shaker = self._blocking
        heating_before = False

        def control() -> str:
            nonlocal heating_before
            heating_before = shaker.status.heating
            return shaker.control_temperature(celsius)

        return await self._call(control, lambda _: _switch_off_unless(heating_before, shaker))

    async def wait_for_temperature(self, tolerance: Optional[float] = None,
                                   timeout: Optional[float] = None) -> float:
        """Waits until temperature control holds its target, as
        zelvo.Shaker.wait_for_temperature() (tolerance in °C, None: its default; timeout in
        seconds), and returns the temperature reached. Cancelled, the wait ends (within a
        reading on the worker); temperature control stays on."""
        shaker = self._blocking
        tolerance_given = {} if tolerance is None else {"tolerance": tolerance}
        wait = functools.partial(shaker.wait_for_temperature, timeout=timeout, **tolerance_given)
        try:
            return await self._call(wait)
        except asyncio.CancelledError:
            # The worker's wait ends within a reading, so that later calls do not queue behind it.
            shaker.stop_waiting()
            raise

    async def switch_off_temperature(self) -> None:
        await self._call(self._blocking.switch_off_temperature)

    async def set_simulating(self, on: bool) -> None:
        await self._call(functools.partial(self._blocking.set_simulating, on))

    async def lock_clamp(self) -> None:
        """Locks the clamp (2 to 6 s); cancelled, the motion goes on to its end."""
        await self._call(self._blocking.lock_clamp)

    async def unlock_clamp(self) -> None:
        """Unlocks the clamp (2 to 6 s); cancelled, the motion goes on to its end."""
        await self._call(self._blocking.unlock_clamp)

    async def reset(self) -> None:
        """Resets the instrument (10 to 30 s); cancelled, the reset goes on to its end."""
        await self._call(self._blocking.reset)

    @property
    def _blocking(self) -> zelvo.Shaker:
        if self._shaker is None:
            raise RuntimeError("zelvo.aio.Shaker is not open: use `async with` or open()")
        return self._shaker

    async def _call(self, call: Callable[[], _Result],
                    undo: Optional[Callable[[Optional[_Result]], object]] = None) -> _Result:
        """Makes `call` on the worker after the calls before it; cancelled, `undo` follows it
        there (with its result; None when it raised). Once closed, the call goes straight to
        the closed zelvo.Shaker, which raises CommunicationError 50016 without waiting."""
        if self._worker is None:
            return call()
        made = _Call(self._loop_or_fail(), call, undo)
        self._worker.submit(made.run)
        try:
            return await made.future
        except asyncio.CancelledError:
            made.give_up(self._worker)
            raise

    def _leave(self, call: Callable[[], object]) -> None:
        """Makes `call` on the worker for a caller that does not wait for it (its failure has
        nobody to go to)."""
        if self._worker is not None:
            self._worker.submit(_quietly, call)

    def _loop_or_fail(self) -> asyncio.AbstractEventLoop:
        assert self._loop is not None, "opened"
        return self._loop

    # On the loop, posted by the facade's delivery thread in the order it delivers.

    def _live_values(self, values: zelvo.LiveValues) -> None:
        if self._runs:
            self._runs[0]._push(values)

    def _run_ended(self, end: zelvo.RunEnd, error: Optional[zelvo.Error]) -> None:
        if self._runs and self._runs[0]._run_ended():
            self._runs.popleft()


def _post(loop: asyncio.AbstractEventLoop, handler: weakref.WeakMethod[Callable[..., None]],
          *args: object) -> None:
    """On the facade's delivery thread: hands a callback's arguments to `handler` on the loop,
    while its shaker is there."""
    method = handler()
    if method is None:
        return
    try:
        loop.call_soon_threadsafe(method, *args)
    except RuntimeError:  # the loop is closed: nobody is listening
        pass


def _quietly(call: Callable[[], object]) -> None:
    """Makes a call for a caller that is gone: its failure has nobody to go to."""
    try:
        call()
    except zelvo.Error:
        pass


def _switch_off_unless(was_on: bool, shaker: zelvo.Shaker) -> None:
    """Switches temperature control off unless it `was_on` before the call that is undone."""
    if not was_on and shaker.status.heating:
        shaker.switch_off_temperature()


async def runs(*, serial: Optional[str] = None, front_end: Optional[str] = None,
               since: Union[str, float, datetime.datetime, None] = None,
               until: Union[str, float, datetime.datetime, None] = None,
               limit: Optional[int] = None,
               database: Union[str, bytes, os.PathLike[str], os.PathLike[bytes], None] = None,
               ) -> list[dict[str, Any]]:
    """zelvo.runs(), read on the loop's default executor."""
    read = functools.partial(zelvo.runs, serial=serial, front_end=front_end, since=since,
                             until=until, limit=limit, database=database)
    return await asyncio.get_running_loop().run_in_executor(None, read)
