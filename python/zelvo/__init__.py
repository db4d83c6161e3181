# The package's names are those of its compiled part, zelvo._zelvo; zelvo.aio is imported apart
# (`import zelvo.aio`), so that a script without asyncio does not load it.
from ._zelvo import (
    CommandRefused,
    CommunicationError,
    Error,
    Features,
    Identity,
    InstrumentError,
    InstrumentWarning,
    LiveValues,
    OutOfRangeError,
    RecordsWarning,
    Run,
    RunEnd,
    Shaker,
    State,
    Status,
    Subscription,
    TargetReach,
    WarningError,
    runs,
)
from . import _zelvo

__doc__ = _zelvo.__doc__
__all__ = [
    "CommandRefused",
    "CommunicationError",
    "Error",
    "Features",
    "Identity",
    "InstrumentError",
    "InstrumentWarning",
    "LiveValues",
    "OutOfRangeError",
    "RecordsWarning",
    "Run",
    "RunEnd",
    "Shaker",
    "State",
    "Status",
    "Subscription",
    "TargetReach",
    "WarningError",
    "runs",
]

# They are zelvo.Shaker and so on wherever they are shown (help, repr, tracebacks, pickles).
for _name in __all__:
    globals()[_name].__module__ = __name__
del _name
