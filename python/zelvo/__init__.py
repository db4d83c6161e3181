# The package's names are those of its compiled part, zelvo._zelvo; zelvo.aio is imported apart
# (`import zelvo.aio`), so that a script without asyncio does not load it.
from . import _zelvo
from ._zelvo import *  # noqa: F401,F403

__doc__ = _zelvo.__doc__
__all__ = [name for name in dir(_zelvo) if not name.startswith("_")]

# They are zelvo.Shaker and so on wherever they are shown (help, repr, tracebacks, pickles).
for _name in __all__:
    globals()[_name].__module__ = __name__
del _name
