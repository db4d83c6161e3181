"""The run records from Python: a run of the module is recorded with its front end, the
instrument's version, set values, end and samples; temperature control is recorded under the id
control_temperature() returns and found by zelvo.runs() with its filters; a program killed during a run leaves
a record that reads unknown; two programs recording at once both appear."""

import os
import signal
import subprocess
import sys
import time

import pytest
import zelvo

from conftest import TIME_SCALE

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


def test_unreadable_records_and_bad_times_are_refused(tmp_path):
    with pytest.raises(RuntimeError, match="no run records"):
        zelvo.runs(database=str(tmp_path / "none.sqlite"))
    with pytest.raises(ValueError, match="since"):
        zelvo.runs(database=str(tmp_path / "none.sqlite"), since="yesterday")
    for not_a_time in (float("nan"), float("inf")):
        with pytest.raises(ValueError, match="until"):
            zelvo.runs(database=str(tmp_path / "none.sqlite"), until=not_a_time)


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
