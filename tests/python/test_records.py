"""The run records from Python: a run of the module is recorded with its front end, the
instrument's version, set values, end and samples; temperature control is recorded under the id
control_temperature() returns and found by zelvo.runs() with its filters; a program killed during a run leaves
a record that reads unknown; two programs recording at once both appear; a file that is not a
records file is refused and left as it is; text that is not UTF-8 reads with U+FFFD."""

import hashlib
import os
import signal
import sqlite3
import subprocess
import sys
import time
import warnings

import pytest
import zelvo

from conftest import TIME_SCALE
from records_lock import RecordsLock

# A program that runs on the simulator at argv[1] and prints its run's record id, then waits for
# the run's end (a timed run) or until it is killed.
RUNNING_PROGRAM = """
import sys, zelvo
with zelvo.Shaker(port=sys.argv[1], time_scale={scale}) as shaker:
    duration = float(sys.argv[2]) or None
    run = shaker.run(speed=600, acceleration=1, duration=duration)
    print(run.record_id, flush=True)
    run.wait()
"""


@pytest.fixture
def records(tmp_path, monkeypatch):
    """A records file of the test's own, the one every program started here writes."""
    path = tmp_path / "runs.sqlite"
    monkeypatch.setenv("ZELVO_RUNS_DB", str(path))
    return str(path)


def start_program(link, duration):
    return subprocess.Popen(
        [sys.executable, "-c", RUNNING_PROGRAM.format(scale=TIME_SCALE), link, str(duration)],
        stdout=subprocess.PIPE, text=True)


def record(records, record_id):
    found = [r for r in zelvo.runs(database=records) if r["id"] == record_id]
    assert len(found) == 1, f"no record {record_id}"
    return found[0]


def test_a_run_is_recorded_and_found_with_its_filters(simulator, records):
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
        run = shaker.run(duration=4, speed=500, acceleration=1, temperature=37.0)
        # 4 s are too short to heat from 22 to 37 °C.
        assert run.wait() == zelvo.RunEnd.temperature_not_reached
        record_id = run.record_id
    assert len(record_id) == 36

    [run_record] = zelvo.runs(database=records)
    assert run_record["id"] == record_id
    assert run_record["front_end"] == "python"
    assert run_record["instrument"]["serial_number"] == "412"
    assert run_record["instrument"]["version"] == "2.4.1"
    assert run_record["end"] == "failed"
    assert run_record["error"] == {"code": "510",
                                   "text": "Warning. Not reached defined temp in default time."}
    assert [w["code"] for w in run_record["warnings"]] == ["510"]
    assert run_record["set"] == {"speed": 500, "acceleration": 1, "duration": 4,
                                 "temperature": 37.0, "temperature_control": True}
    samples = run_record["samples"]
    assert len(samples["time"]) >= 2
    assert {len(column) for column in samples.values()} == {len(samples["time"])}
    assert all(isinstance(v, int) for v in samples["speed"])
    assert all(isinstance(v, float) for v in samples["temperature"])
    assert samples["time"] == sorted(samples["time"])

    started = run_record["started"]
    for filters, count in [
        ({}, 1),
        ({"serial": "412"}, 1),
        ({"serial": "77"}, 0),
        ({"front_end": "python"}, 1),
        ({"front_end": "sila"}, 0),
        ({"since": started}, 1),
        ({"until": started}, 0),
        ({"since": time.time() + 3600}, 0),
        ({"since": 1e300}, 0),  # beyond what the records' milliseconds hold
        ({"until": 1e300}, 1),
        ({"until": -1e300}, 0),
        ({"limit": 0}, 0),
    ]:
        assert len(zelvo.runs(database=records, **filters)) == count, filters


def test_temperature_control_is_recorded_under_the_id_it_returns(simulator, records):
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
        assert shaker.info.version == "2.4.1"
        record_id = shaker.control_temperature(30.0)
        assert shaker.control_temperature(31.0) == record_id, "a new target keeps the record"
        assert shaker.temperature() is not None
        shaker.switch_off_temperature()
        shaker.set_simulating(True)
        assert shaker.control_temperature(30.0) == "", "nothing is recorded in simulation mode"
    held = record(records, record_id)
    assert held["end"] == "stopped"
    assert held["set"] == {"speed": None, "acceleration": None, "duration": None,
                           "temperature": 31.0, "temperature_control": True}
    assert held["samples"]["temperature"] and held["samples"]["speed"] == [None]


def folder_digest(folder):
    """The names and contents of the files in `folder`, as one checksum."""
    digest = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        digest.update(name.encode() + b"\0")
        with open(os.path.join(folder, name), "rb") as file:
            digest.update(file.read() + b"\0")
    return digest.hexdigest()


def test_unreadable_records_and_bad_times_are_refused(tmp_path):
    missing = str(tmp_path / "none.sqlite")
    with pytest.raises(RuntimeError, match="no run records"):
        zelvo.runs(database=missing)
    assert not os.path.exists(missing), "reading made the file"
    for not_a_time in ("yesterday", "2026-02-31", "2026-12-16T-1:-5", "-999-01-01",
                       " 2026-12-16", "2026-12-16T24:00", "2026-02-29"):
        with pytest.raises(ValueError, match="since: not a UTC time that exists, as YYYY-MM-DD"):
            zelvo.runs(database=missing, since=not_a_time)
        with pytest.raises(ValueError, match="until"):
            zelvo.runs(database=missing, until=not_a_time)
    for not_a_time in (float("nan"), float("inf")):
        with pytest.raises(ValueError, match="until"):
            zelvo.runs(database=missing, until=not_a_time)


@pytest.mark.parametrize("kind", ["empty", "another program's database", "not a database"])
def test_a_file_that_holds_no_records_is_refused_and_left_as_it_is(tmp_path, kind):
    path = tmp_path / "other.sqlite"
    if kind == "empty":
        path.touch()
    elif kind == "another program's database":
        with sqlite3.connect(path) as other:
            other.execute("CREATE TABLE x(a)")
        other.close()
    else:
        path.write_bytes(b"x" * 4096)
    before = folder_digest(tmp_path)
    with pytest.raises(RuntimeError, match="holds no run records|file is not a database"):
        zelvo.runs(database=str(path))
    assert folder_digest(tmp_path) == before


def test_a_path_and_filters_that_are_not_utf8_are_taken_as_bytes(simulator, tmp_path, monkeypatch):
    # A folder whose name is not UTF-8, as os.fsdecode() gives it to Python.
    folder = tmp_path / os.fsdecode(b"\xff\xfe")
    folder.mkdir()
    path = folder / "runs.sqlite"
    monkeypatch.setenv("ZELVO_RUNS_DB", str(path))
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
        record_id = shaker.control_temperature(30.0)
        shaker.switch_off_temperature()
    for database in (str(path), path, os.fsencode(path)):
        assert [r["id"] for r in zelvo.runs(database=database)] == [record_id], database
    assert zelvo.runs(database=path, serial="412\udcff", front_end="\udcfe") == []


def test_text_that_is_not_utf8_reads_with_replacement_characters(simulator, records):
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
        first = shaker.control_temperature(30.0)
        shaker.switch_off_temperature()
        second = shaker.control_temperature(31.0)
        shaker.switch_off_temperature()
    # Bytes that are not UTF-8, as a writer before kept them.
    with sqlite3.connect(records) as db:
        db.execute("UPDATE runs SET port = CAST(X'2F746D702FFFFE' AS TEXT), "
                   "end_how = 'failed', error_code = '50004', error_text = CAST(X'6CE282' AS TEXT) "
                   "WHERE id = ?", (first,))
    db.close()
    found = {r["id"]: r for r in zelvo.runs(database=records)}
    assert found[first]["instrument"]["port"] == "/tmp/\ufffd\ufffd"
    assert found[first]["error"] == {"code": "50004", "text": "l\ufffd"}
    assert found[second]["instrument"]["port"] == simulator.link, "the other run reads as well"


def test_a_program_killed_during_a_run_leaves_a_record_that_reads_unknown(simulator, records):
    program = start_program(simulator.link, 0)
    try:
        record_id = program.stdout.readline().strip()
        assert record_id, "the program did not start its run"
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if any(r["id"] == record_id for r in zelvo.runs(database=records)):
                break
            time.sleep(0.2)
        assert record(records, record_id)["end"] == "running"
    finally:
        program.send_signal(signal.SIGKILL)
        program.wait(timeout=30)
    assert record(records, record_id)["end"] == "unknown"


def test_two_programs_recording_at_once_both_appear(start_simulator, records):
    programs = [start_program(start_simulator().link, 4) for _ in range(2)]
    ids = [program.stdout.readline().strip() for program in programs]
    for program in programs:
        assert program.wait(timeout=60) == 0
    for record_id in ids:
        run_record = record(records, record_id)
        assert run_record["end"] == "finished"
        assert run_record["front_end"] == "python"
        assert len(run_record["samples"]["speed"]) >= 2


def wait_for_warning(caught, text, seconds=60):
    """Waits (running bytecode, so that pending warnings are raised) for a RecordsWarning."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = [w for w in caught if issubclass(w.category, zelvo.RecordsWarning)
                 and text in str(w.message)]
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError(f"no RecordsWarning with {text!r}: {[str(w.message) for w in caught]}")


def records_warnings(caught):
    return [str(w.message) for w in caught if issubclass(w.category, zelvo.RecordsWarning)]


@pytest.mark.parametrize("locked_from", ["the run's middle", "before the run"])
def test_a_records_file_locked_for_a_while_loses_nothing_and_says_so(simulator, records,
                                                                     locked_from):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
            locker = None
            if locked_from == "before the run":
                locker = RecordsLock(records)
            run = shaker.run(duration=8, speed=500, acceleration=1)
            for seen, _ in enumerate(run):
                if seen == 2 and locker is None:
                    locker = RecordsLock(records)
            assert run.end == zelvo.RunEnd.finished
            wait_for_warning(caught, "Run records are not written")
            locker.release()
            wait_for_warning(caught, "Run records are written again")
            record_id = run.record_id
            started = time.monotonic()
        assert time.monotonic() - started < 10, "close() waits only for what is left"
    messages = records_warnings(caught)
    assert len(messages) == 2, messages
    run_record = record(records, record_id)
    assert run_record["end"] == "finished"
    times = run_record["samples"]["time"]
    assert times[-1] >= 6, times
    assert max(b - a for a, b in zip(times, times[1:])) < 3, f"a gap in the samples: {times}"
