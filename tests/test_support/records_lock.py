"""Another program holding an exclusive transaction on a run-records file, as a lab's own
script may: locked once the object is made, until release()."""

import subprocess
import sys

LOCKER = """
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.readline()
c.execute("ROLLBACK")
"""


class RecordsLock:
    def __init__(self, records):
        self.program = subprocess.Popen([sys.executable, "-c", LOCKER, str(records)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.program.stdout.readline().strip() == "locked"

    def release(self):
        self.program.communicate("\n", timeout=30)
