"""Zelvo laboratory shakers from Python (type stubs of the package, whose names come from its
compiled module zelvo._zelvo)."""

import builtins
import datetime
import enum
import os
from typing import Any, Callable, Iterator, Optional, Tuple, Union, overload

class Error(Exception):
    """A failure reported by the Zelvo kernel."""

    code: str
    """The kernel's error code as text, e.g. "50003"."""
    message: str
    command: str
    """The instrument command concerned ("" when none)."""
    def __init__(self, code: str, message: str, command: str = "") -> None: ...

class CommunicationError(Error): ...
class InstrumentError(Error): ...
class WarningError(Error): ...
class TimeoutError(WarningError, builtins.TimeoutError): ...
class CommandRefused(Error): ...
class OutOfRangeError(CommandRefused, ValueError): ...

class RecordsWarning(UserWarning):
    """The run records are not kept (or not shipped to the central database) for now, were given
    up in part, or are written (shipped) again."""

class State(enum.Enum):
    """The instrument's main state as the kernel sees it."""

    idle = 0
    run = 1
    eco = 2
    error = 3
    busy = 4

class RunEnd(enum.Enum):
    """How a run ended."""

    finished = 1
    stopped = 2
    failed = 3
    closed = 4
    speed_not_reached = 5
    temperature_not_reached = 6

class TargetReach(enum.Enum):
    """How temperature control stands against its target."""

    off = 0
    approaching = 1
    reached = 2
    not_reached = 3

class Identity:
    @property
    def port(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def serial_number(self) -> str: ...
    @property
    def version(self) -> str: ...

class Features:
    @property
    def shake(self) -> bool: ...
    @property
    def clamp(self) -> bool: ...
    @property
    def temperature(self) -> bool: ...

class Status:
    @property
    def state(self) -> State: ...
    @property
    def clamp_open(self) -> bool: ...
    @property
    def heating(self) -> bool: ...
    @property
    def target_temperature(self) -> Optional[float]:
        """Target of temperature control in °C; None while it is off."""

class InstrumentWarning:
    @property
    def code(self) -> str: ...
    @property
    def text(self) -> str: ...

class LiveValues:
    @property
    def elapsed(self) -> int:
        """Seconds since the run started."""
    @property
    def remaining(self) -> Optional[int]:
        """Seconds left of a timed run; None for an untimed one."""
    @property
    def speed(self) -> Optional[int]:
        """Actual speed in rpm; None when not shaking."""
    @property
    def temperature(self) -> Optional[float]:
        """Actual temperature in degrees Celsius; None when not heating."""

class Run:
    """One run started by Shaker.run(); iterate it for live values until it ends.

    Ctrl+C while the iteration waits for values stops the run that Shaker.run() started (the
    stop goes on in the background; the shaker's next call, close() and the program's end wait
    for it). Ctrl+C during wait(), or iterating a Run from Shaker.current_run, leaves it going.
    """
    def __iter__(self) -> Iterator[LiveValues]: ...
    def __next__(self) -> LiveValues: ...
    def wait(self, timeout: Optional[float] = None) -> Optional[RunEnd]:
        """Waits (at most `timeout` seconds) for the end; None after the timeout. Ctrl+C leaves
        the run going."""
    def stop(self) -> None:
        """Stops this run; raises CommunicationError 50016 once the shaker is closed. Ctrl+C: the
        stop goes on until the shaker is at rest."""
    @property
    def end(self) -> Optional[RunEnd]: ...
    @property
    def running(self) -> bool: ...
    @property
    def error(self) -> Optional[Error]: ...
    @property
    def warnings(self) -> list[InstrumentWarning]:
        """The warnings raised during the run, known once it has ended."""
    @property
    def record_id(self) -> str:
        """The id of the run's record (zelvo.runs()); empty for a run not recorded."""

class Subscription:
    def cancel(self) -> None: ...
    def __enter__(self) -> Subscription: ...
    def __exit__(self, *args: object) -> None: ...

class Shaker:
    """One Zelvo shaker; creating it connects, leaving `with` closes the line.

    Ctrl+C is answered at once by every blocking call; what the call began goes on to its end,
    then a run it started is stopped and temperature control it switched on is switched off. The
    next call, close() and the program's end wait for that.
    """
    def __init__(
        self,
        *,
        port: Optional[str] = None,
        serial: Optional[str] = None,
        time_scale: float = 1.0,
        log_file: bool = False,
        adopt_run: bool = False,
    ) -> None: ...
    def __enter__(self) -> Shaker: ...
    def __exit__(self, *args: object) -> None: ...
    def close(self) -> None:
        """Closes the line once what interrupted calls left is done; a run goes on."""
    @property
    def is_open(self) -> bool: ...
    @property
    def info(self) -> Identity: ...
    @property
    def features(self) -> Features: ...
    @property
    def speed_range(self) -> Optional[Tuple[int, int]]:
        """(min, max) in rpm."""
    @property
    def acceleration_range(self) -> Optional[Tuple[int, int]]: ...
    @property
    def temperature_range(self) -> Optional[Tuple[float, float]]:
        """(min, max) in degrees Celsius."""
    @property
    def status(self) -> Status: ...
    @property
    def running(self) -> bool: ...
    @property
    def current_run(self) -> Optional[Run]: ...
    @property
    def simulating(self) -> bool: ...
    @property
    def target_reach(self) -> TargetReach: ...
    @property
    def warnings(self) -> list[InstrumentWarning]: ...
    def clear_warnings(self) -> None: ...
    def set_speed(self, rpm: int) -> None: ...
    def set_acceleration(self, acceleration: int) -> None: ...
    def set_temperature(self, celsius: float) -> None: ...
    def temperature(self) -> Optional[float]:
        """The actual temperature in °C read now; None in simulation mode."""
    def control_temperature(self, celsius: float) -> str:
        """Switches temperature control on (or sets its new target); it stays on, also through
        the end of runs without a temperature, until switch_off_temperature(). Returns the id of
        its record (zelvo.runs()), the same for a new target. Ctrl+C: control that this call
        switched on is switched off again."""
    def wait_for_temperature(
        self, *, tolerance: float = 0.25, timeout: Optional[float] = None
    ) -> float:
        """Waits until temperature control has reached its target (three readings in a row
        within `tolerance` °C) and returns the temperature read last; WarningError 510 when the
        kernel's rule gives up, zelvo.TimeoutError once `timeout` seconds have passed. Ctrl+C
        ends the wait."""
    def stop_waiting(self) -> None:
        """Ends every wait_for_temperature() under way on this shaker (in other threads)."""
    def switch_off_temperature(self) -> None:
        """Switches temperature control off; a run in progress goes on."""
    def set_simulating(self, on: bool) -> None: ...
    def run(
        self,
        *,
        duration: Optional[float] = None,
        speed: Optional[int] = None,
        acceleration: Optional[int] = None,
        temperature: Optional[float] = None,
    ) -> Run:
        """Starts a run (duration in whole seconds, speed in rpm, temperature in °C).

        Ctrl+C during the start raises KeyboardInterrupt at once; the start sequence completes
        and the run is then stopped (also when the interrupt ends the script).
        """
    def stop(self) -> None:
        """Stops the run in progress; nothing without one; CommunicationError 50016 once closed.
        Ctrl+C: the stop goes on until the shaker is at rest."""
    def lock_clamp(self) -> None:
        """Locks the clamp (2 to 6 s); Ctrl+C: the motion goes on to its end."""
    def unlock_clamp(self) -> None:
        """Unlocks the clamp (2 to 6 s); Ctrl+C: the motion goes on to its end."""
    def reset(self) -> None:
        """Resets the instrument (10 to 30 s); Ctrl+C: the reset goes on to its end."""
    def on_live_values(self, callback: Callable[[LiveValues], object]) -> Subscription: ...
    def on_run_end(
        self, callback: Callable[[RunEnd, Optional[Error]], object]
    ) -> Subscription: ...

def runs(
    *,
    serial: Optional[str] = None,
    front_end: Optional[str] = None,
    host: Optional[str] = None,
    since: Union[str, float, datetime.datetime, None] = None,
    until: Union[str, float, datetime.datetime, None] = None,
    limit: Optional[int] = None,
    database: Union[str, bytes, os.PathLike[str], os.PathLike[bytes], None] = None,
) -> list[dict[str, Any]]:
    """The run records of a file or of the lab's central database (a connection string), newest
    first, each a dict with its samples as plain lists."""

class Plot:
    """The plot of a run record (zelvo.plot(record)), which a notebook shows; str() is its SVG
    text."""
    @property
    def svg(self) -> str:
        """The SVG text, as zelvo.plot(record, "run.svg") writes it."""
    def _repr_svg_(self) -> str: ...

@overload
def plot(record: dict[str, Any], path: None = None) -> Plot:
    """A run record's plot (a dict of zelvo.runs()), drawn as zelvo_runs plot draws it."""
@overload
def plot(
    record: dict[str, Any], path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
) -> None:
    """Writes a run record's plot as SVG or PNG by the path's ending (.svg or .png)."""
