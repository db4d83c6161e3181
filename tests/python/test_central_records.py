"""The lab's central run records from Python: zelvo.runs(database=CONNINFO) reads the runs of a
PostgreSQL server of the test's own exactly as it reads the local file they were copied from,
with every filter, the host among them; a connection string with a password, a database without
run records and a database that is down are refused with the reason."""

import os
import socket
import subprocess
import sys
import tempfile

import pytest
import zelvo

from conftest import TIME_SCALE

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "test_support"))
from scratch_postgres import Scratch  # noqa: E402


@pytest.fixture
def server():
    # Not below pytest's folders, which only root may enter: the server runs as another user.
    scratch = Scratch(tempfile.mkdtemp(prefix="zelvo_central_"))
    scratch.start()
    yield scratch
    scratch.remove()


@pytest.fixture
def records(tmp_path, monkeypatch):
    """A records file of the test's own, the one every program started here writes."""
    path = tmp_path / "runs.sqlite"
    monkeypatch.setenv("ZELVO_RUNS_DB", str(path))
    return str(path)


def copy_to_central(records, conninfo):
    subprocess.run([os.environ["ZELVO_CENTRAL_COPY"], records, conninfo], check=True)


def test_the_central_database_reads_as_the_file_its_runs_came_from(simulator, records, server):
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
        for speed in (500, 700):
            assert shaker.run(duration=2, speed=speed, acceleration=1).wait() == \
                zelvo.RunEnd.finished
    central = server.conninfo()
    copy_to_central(records, central)

    from_file = zelvo.runs(database=records)
    assert len(from_file) == 2
    assert zelvo.runs(database=central) == from_file
    assert [r["set"]["speed"] for r in from_file] == [700, 500]
    here = from_file[0]["host"]
    assert here == socket.gethostname()
    for filters, count in [
        ({"host": here}, 2),
        ({"host": "another-pc"}, 0),
        ({"host": here, "serial": "412", "front_end": "python"}, 2),
        ({"serial": "77"}, 0),
        ({"since": from_file[0]["started"]}, 1),
        ({"until": from_file[0]["started"]}, 1),
        ({"limit": 1}, 1),
        ({"limit": 2**64 - 1}, 2),  # more than PostgreSQL's bigint holds
    ]:
        found = zelvo.runs(database=central, **filters)
        assert len(found) == count, filters
        assert found == zelvo.runs(database=records, **filters), filters


def test_a_password_no_records_or_a_server_down_are_refused_with_the_reason(server):
    with pytest.raises(RuntimeError, match="password file") as refused:
        zelvo.runs(database="postgresql://auditor:s3cret@127.0.0.1/postgres")
    assert "s3cret" not in str(refused.value)
    with pytest.raises(RuntimeError, match="has no run records of this version yet"):
        zelvo.runs(database=server.conninfo())
    server.stop()
    with pytest.raises(RuntimeError, match="cannot reach the central database"):
        zelvo.runs(database=server.conninfo(), host="pc12")
