"""The run records of zelvo_sila_server: a Shake's result names the record of its run, which
holds the front end sila, the client's address, the instrument's version, the set values, the
end (a cancel reads cancelled) and samples; ControlTemperature names the record of temperature
control, a run of its own."""

import sqlite3
import time

import grpc
import pytest
from conftest import sila_error
from records_lock import RecordsLock
from test_runs import info_statuses, shake
from test_temperature import ZERO_CELSIUS, control, final_status


@pytest.fixture
def records(tmp_path, monkeypatch):
    """The records file the server started after this fixture writes."""
    path = tmp_path / "runs.sqlite"
    monkeypatch.setenv("ZELVO_RUNS_DB", str(path))
    return path


def ended_record(records, record_id):
    """The record's row once its end is written (the server writes records on a thread of
    their own)."""
    deadline = time.monotonic() + 20
    while True:
        with sqlite3.connect(records) as db:
            db.row_factory = sqlite3.Row
            row = db.execute("SELECT * FROM runs WHERE id = ?", (record_id,)).fetchone()
            samples = db.execute("SELECT count(*) FROM samples WHERE run = ?",
                                 (row["key"],)).fetchone()[0] if row else 0
        if row and row["end_how"] is not None:
            return row, samples
        assert time.monotonic() < deadline, f"record {record_id} not ended"
        time.sleep(0.2)


@pytest.mark.parametrize("ending", ["finished", "cancelled"])
def test_a_shake_names_the_record_of_its_run(records, stubs, client, ending):
    uuid = shake(stubs, client, speed=500, acceleration=5, duration=6 if ending == "finished" else 0)
    if ending == "finished":
        assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
        record_id = client.shaking.Shake_Result(uuid, timeout=30).RunRecordId.value
    else:
        info_statuses(stubs, client, uuid, until="running")
        client.cancel.CancelCommand(stubs.cancel.CancelCommand_Parameters(
            CommandExecutionUUID=stubs.cancel.DataType_UUID(
                UUID=stubs.framework.String(value=uuid.value))), timeout=60)
        with sqlite3.connect(records) as db:
            [(record_id,)] = db.execute("SELECT id FROM runs").fetchall()
        # The execution ends with an error, which names the record too.
        with pytest.raises(grpc.RpcError) as failed:
            client.shaking.Shake_Result(uuid, timeout=30)
        assert f"(RunRecordId {record_id})" in \
            sila_error(stubs, failed.value).definedExecutionError.message
    assert len(record_id) == 36
    row, samples = ended_record(records, record_id)
    assert row["front_end"] == "sila"
    assert "127.0.0.1" in row["caller"]
    assert row["version"] == "2.4.1"
    assert row["end_how"] == ending
    assert (row["speed"], row["acceleration"]) == (500, 5)
    assert samples >= 2


def test_control_temperature_names_a_record_of_its_own(records, stubs, client):
    uuid = shake(stubs, client, speed=500, acceleration=5, duration=0)
    info_statuses(stubs, client, uuid, until="running")
    target = control(stubs, client, ZERO_CELSIUS + 23.0)
    assert final_status(client, target) == "finishedSuccessfully"
    record_id = client.temperature.ControlTemperature_Result(target, timeout=10).RunRecordId.value
    assert len(record_id) == 36
    # A new target keeps the record and becomes its set temperature.
    again = control(stubs, client, ZERO_CELSIUS + 23.5)
    assert final_status(client, again) == "finishedSuccessfully"
    assert client.temperature.ControlTemperature_Result(again, timeout=10).RunRecordId.value == \
        record_id
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
    assert client.shaking.Shake_Result(uuid, timeout=30).RunRecordId.value != record_id
    client.temperature.SwitchOffTemperatureControl(
        stubs.temperature.SwitchOffTemperatureControl_Parameters(), timeout=30)
    row, samples = ended_record(records, record_id)
    assert row["front_end"] == "sila"
    assert "127.0.0.1" in row["caller"]
    assert row["version"] == "2.4.1"
    assert row["end_how"] == "stopped"
    assert (row["temperature"], row["temperature_control"], row["speed"]) == (235, 1, None)
    assert samples >= 2, "the temperatures read while the targets were awaited"


def wait_for_line(path, text, seconds=60):
    deadline = time.monotonic() + seconds
    while text not in path.read_text():
        assert time.monotonic() < deadline, f"no {text!r} on standard error: {path.read_text()}"
        time.sleep(0.2)


def test_runs_during_and_after_a_lock_of_the_records_file_are_all_recorded(
        records, stubs, connect, start_server, simulator, tmp_path):
    errors = tmp_path / "server.stderr"
    with open(errors, "w") as stderr:
        client = connect(start_server(simulator, stderr=stderr))
    ids = []

    def shake_to_end(duration):
        uuid = shake(stubs, client, speed=500, acceleration=5, duration=duration)
        assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
        ids.append(client.shaking.Shake_Result(uuid, timeout=30).RunRecordId.value)

    shake_to_end(6)
    ended_record(records, ids[0])
    lock = RecordsLock(records)
    shake_to_end(6)
    wait_for_line(errors, "Run records are not written")
    lock.release()
    wait_for_line(errors, "Run records are written again")
    shake_to_end(6)
    for record_id in ids:
        row, samples = ended_record(records, record_id)
        assert row["end_how"] == "finished"
        assert samples >= 2
    said = errors.read_text()
    assert said.count("Run records are not written") == 1, said
    assert said.count("Run records are written again") == 1, said
