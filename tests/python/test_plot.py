"""A run record's plot from Python: the same picture as zelvo_runs plot draws of the record (SVG
and PNG, in either order in one process), the notebook's SVG with ids of its own, and the paths
and records refused."""

import os
import re
import subprocess

import pytest
import zelvo

from conftest import TIME_SCALE

# Cairo numbers the surfaces of a process, and names the SVG's top group after its surface.
SURFACE_ID = re.compile(r'id="surface\d+"')


@pytest.fixture
def recorded(simulator, tmp_path, monkeypatch):
    """The records file of one run with both panels, a warning and a failed end, and its record."""
    database = tmp_path / "runs.sqlite"
    monkeypatch.setenv("ZELVO_RUNS_DB", str(database))
    with zelvo.Shaker(port=simulator.link, time_scale=TIME_SCALE) as shaker:
        # 4 s are too short to heat from 22 to 37 °C: warning 510 ends the run.
        run = shaker.run(duration=4, speed=500, acceleration=1, temperature=37.0)
        assert run.wait() == zelvo.RunEnd.temperature_not_reached
    [record] = zelvo.runs(database=database)
    assert record["warnings"] and record["samples"]["time"]
    return database, record


def zelvo_runs_plot(database, record, path):
    subprocess.run([os.environ["ZELVO_RUNS"], "--db", str(database), "plot", record["id"], "-o",
                    str(path)], check=True)
    return path.read_bytes()


def without_surface_id(svg):
    return SURFACE_ID.sub('id="surface"', svg)


def test_a_plot_from_python_is_the_one_zelvo_runs_draws(recorded, tmp_path):
    database, record = recorded
    expected_svg = zelvo_runs_plot(database, record, tmp_path / "expected.svg").decode()
    expected_png = zelvo_runs_plot(database, record, tmp_path / "expected.png")
    # Drawn one after the other in one process, in both orders: a picture must not take on the
    # font settings of the one before it.
    for order in (("svg", "png"), ("png", "svg")):
        for suffix in order:
            path = tmp_path / f"{'-'.join(order)}.{suffix}"
            assert zelvo.plot(record, path) is None
            if suffix == "svg":
                assert without_surface_id(path.read_text()) == without_surface_id(expected_svg)
            else:
                assert path.read_bytes() == expected_png
    # str and bytes paths as well as os.PathLike.
    zelvo.plot(record, str(tmp_path / "str.svg"))
    zelvo.plot(record, os.fsencode(tmp_path / "bytes.png"))
    assert (tmp_path / "bytes.png").read_bytes() == expected_png

    plot = zelvo.plot(record)
    assert isinstance(plot, zelvo.Plot)
    assert str(plot) == plot.svg
    assert without_surface_id(plot.svg) == without_surface_id(expected_svg)
    assert record["id"] in repr(plot)


def ids_and_references(svg):
    return (set(re.findall(r' id="([^"]+)"', svg)),
            set(re.findall(r'href="#([^"]+)"', svg)) | set(re.findall(r"url\(#([^)]+)\)", svg)))


def test_the_notebook_svg_is_the_plot_with_ids_no_other_plot_has(recorded):
    _, record = recorded
    first, second = zelvo.plot(record), zelvo.plot(record)
    first_ids, first_references = ids_and_references(first._repr_svg_())
    second_ids, second_references = ids_and_references(second._repr_svg_())
    assert first_references and first_references <= first_ids
    assert second_references <= second_ids
    assert not first_ids & second_ids
    assert first._repr_svg_() == first._repr_svg_()
    # Only the ids differ from the file's SVG.
    prefix = re.match(r"(.*)glyph", min(first_ids)).group(1)
    assert first._repr_svg_().replace(prefix, "") == first.svg


def test_paths_and_records_that_cannot_be_plotted_are_refused(recorded, tmp_path):
    _, record = recorded
    for name in ["run.jpg", "run", "run.svg.txt", "run.SVG"]:
        path = tmp_path / name
        with pytest.raises(ValueError, match=re.escape(f"{path}: a plot is written as .svg or .png")):
            zelvo.plot(record, path)
        assert not path.exists()

    cases = [
        ({key: value for key, value in record.items() if key != "samples"}, 'no "samples"'),
        ({**record, "set": {**record["set"], "speed": "fast"}},
         '"set.speed" must be a whole number or null'),
        ({**record, "started": "yesterday"}, '"started" must be an ISO 8601 UTC time'),
        ({**record, "samples": {**record["samples"], "speed": []}},
         '"samples" must be lists of equal length'),
        ([record], "not a JSON object"),
    ]
    for broken, message in cases:
        with pytest.raises(ValueError, match=re.escape(message)):
            zelvo.plot(broken)
    with pytest.raises(OSError):
        zelvo.plot(record, tmp_path / "no such folder" / "run.svg")
