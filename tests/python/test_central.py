"""Python programs ship their runs to the lab's central database: two programs on two journals
(two PCs) ship into one PostgreSQL database of the test's own, which is stopped in the middle of
their runs; the outage is said once, what could not be shipped before the programs ended goes
with the next program on the same journal, and every run arrives once and whole."""

import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

import pytest
import zelvo

from conftest import TIME_SCALE

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from scratch_postgres import Scratch  # noqa: E402

PATIENCE = 120  # s; a passing test takes a fraction of it

# Runs a timed run on the simulator at argv[1], prints its record id, waits for the run's end,
# prints each central RecordsWarning raised until then and "ended", then waits for a line on
# standard input before it closes.
PROGRAM = """
import sys, time, warnings, zelvo
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    with zelvo.Shaker(port=sys.argv[1], time_scale={scale}) as shaker:
        run = shaker.run(speed=600, acceleration=1, duration=float(sys.argv[2]))
        print(run.record_id, flush=True)
        run.wait()
        if sys.argv[3] == "outage":
            deadline = time.monotonic() + 60
            while not caught and time.monotonic() < deadline:
                time.sleep(0.05)
        for w in caught:
            if issubclass(w.category, zelvo.RecordsWarning):
                print("NOTICE", w.message, flush=True)
        print("ended", flush=True)
        sys.stdin.readline()
"""


class Program:
    """A Python program recording into `journal` and shipping to `central`."""

    def __init__(self, link, journal, central, duration, outage):
        env = dict(os.environ, ZELVO_RUNS_DB=str(journal), ZELVO_RUNS_CENTRAL=central)
        self.process = subprocess.Popen(
            [sys.executable, "-c", PROGRAM.format(scale=TIME_SCALE), link, str(duration),
             "outage" if outage else "-"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.record_id = self.process.stdout.readline().strip()
        assert len(self.record_id) == 36, "the program did not start its run"

    def wait_ended(self):
        """The notices the program printed, once its run has ended."""
        notices = []
        for line in self.process.stdout:
            if line.strip() == "ended":
                return notices
            notices.append(line.removeprefix("NOTICE ").strip())
        raise AssertionError(f"the program ended early: {self.process.wait()}")

    def close(self):
        self.process.stdin.write("\n")
        self.process.stdin.close()
        assert self.process.wait(timeout=PATIENCE) == 0


def central_rows(conninfo, sql):
    out = subprocess.run(["psql", "-X", "-A", "-t", "-F", "|", "-d", conninfo, "-c", sql],
                         check=True, capture_output=True, text=True).stdout
    return [line.split("|") for line in out.splitlines() if line]


def journal_runs(journal):
    """Each run of the journal: its id, end, samples and warnings."""
    with sqlite3.connect(journal) as db:
        return {row[0]: tuple(row[1:]) for row in db.execute(
            "SELECT id, end_how, (SELECT count(*) FROM samples WHERE run = key), "
            "(SELECT count(*) FROM warnings WHERE run = key) FROM runs")}


def shipped_runs(conninfo):
    """Each run of the central database: its id, end, samples, warnings, host, program."""
    rows = central_rows(conninfo, "SELECT id, end_how, "
                        "(SELECT count(*) FROM zelvo_runs.samples s WHERE s.run_id = r.id), "
                        "(SELECT count(*) FROM zelvo_runs.warnings w WHERE w.run_id = r.id), "
                        "shipped_by_host, shipped_by_program FROM zelvo_runs.runs r")
    return {row[0]: (row[1] or None, int(row[2]), int(row[3]), row[4], row[5]) for row in rows}


def wait_shipped(conninfo, journals):
    """Waits until the central database holds every run of `journals` as the journals do."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        # Read again each time: a journal's writer may still be writing a run's end.
        expected = {}
        for journal in journals:
            expected.update(journal_runs(journal))
        shipped = {key: value[:3] for key, value in shipped_runs(conninfo).items()}
        if shipped == expected:
            return
        time.sleep(0.1)
    assert shipped == expected


def test_two_journals_ship_through_an_outage_each_run_once_and_whole(start_simulator, tmp_path):
    # Not below tmp_path: the server's user (nobody, under root) must reach its folder.
    scratch = Scratch(tempfile.mkdtemp(prefix="zelvo-central-"))
    central = scratch.start()
    try:
        subprocess.run([os.environ["ZELVO_RUNS"], "central", "init", "--db", central], check=True,
                       stdout=subprocess.DEVNULL)
        journals = [tmp_path / pc / "runs.sqlite" for pc in ("pc-a", "pc-b")]
        links = [start_simulator().link for _ in journals]

        # The database stops while both programs run: they end with their runs unshipped.
        programs = [Program(link, journal, central, 6, outage=True)
                    for link, journal in zip(links, journals)]
        deadline = time.monotonic() + PATIENCE
        while len(shipped_runs(central)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        scratch.stop()
        for program in programs:
            notices = program.wait_ended()
            assert len(notices) == 1, notices
            assert "not shipped to the central database" in notices[0]
            assert "127.0.0.1" in notices[0]
            program.close()

        # The next program on each journal ships what the first left, and its own run.
        scratch.start()
        programs = [Program(link, journal, central, 2, outage=False)
                    for link, journal in zip(links, journals)]
        for program in programs:
            assert program.wait_ended() == []
        wait_shipped(central, journals)
        shippers = {(host, program) for _, _, _, host, program in shipped_runs(central).values()}
        assert shippers == {(socket.gethostname(), os.path.basename(sys.executable))}
        # The lab's list holds the runs of both journals, one line each.
        listed = subprocess.run([os.environ["ZELVO_RUNS"], "--db", central, "list"], check=True,
                                capture_output=True, text=True).stdout.splitlines()[1:]
        ids = sorted(line.split()[0] for line in listed)
        assert ids == sorted(journal_runs(journals[0]) | journal_runs(journals[1]))
        for program in programs:
            program.close()
    finally:
        scratch.remove()

    # Killed at the end of the test, the database still held them: nothing arrived twice, no
    # sample missing (wait_shipped compared the counts), ends as in the journals.
    runs = journal_runs(journals[0]) | journal_runs(journals[1])
    assert len(runs) == 4
    assert {end for end, _, _ in runs.values()} == {"finished"}


def test_a_connection_string_with_a_password_is_refused_at_start(simulator, monkeypatch):
    monkeypatch.setenv("ZELVO_RUNS_CENTRAL", "host=db.lab dbname=zelvo password=s3cret")
    with pytest.raises(ValueError, match="password file") as refused:
        with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE):
            pass
    assert "s3cret" not in str(refused.value)
