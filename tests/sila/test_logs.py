"""The server's log: one level for standard error and the --log file, the kernel's lines in both,
and standard error in the journal's form when $JOURNAL_STREAM names it."""

import os
import re

import pytest

STAMPED = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \[[DIWE]\] ")
JOURNAL = re.compile(r"^<(\d)>\[([DIWE])\] ")
PRIORITY = {"D": "7", "I": "6", "W": "4", "E": "3"}
KERNEL_DEBUG = "[D] [ZELVODEVICE] EXEC_CMD - getSerial - START"
KERNEL_INFO = "[I] [ZELVODEVICE] ZELVODEVICE.connect; START"
SERVER_INFO = "[I] [SILA] Connected to "


def logged_run(start_server, simulator, tmp_path, *options, env=None):
    """Runs a plain-text server in tmp_path until it serves, ends it, and returns its standard
    error and what it wrote below log/."""
    errors = tmp_path / "server.stderr"
    with open(errors, "w") as stderr:
        server = start_server(simulator, "--insecure", *options, stderr=stderr, cwd=tmp_path,
                              env=env)
        assert server.end() == 0
    files = sorted((tmp_path / "log").glob("device_kernel_*.log"))
    return errors.read_text(), "".join(path.read_text() for path in files)


@pytest.mark.parametrize("level", ["info", "debug"])
def test_one_level_decides_for_standard_error_and_the_file(start_server, simulator, tmp_path,
                                                           level):
    errors, file = logged_run(start_server, simulator, tmp_path, "--log", "--log-level", level)
    for text in (errors, file):
        assert KERNEL_INFO in text and SERVER_INFO in text, text
        assert (KERNEL_DEBUG in text) == (level == "debug"), text
        assert all(STAMPED.match(line) for line in text.splitlines()), text


def test_warning_level_leaves_out_info(start_server, simulator, tmp_path):
    errors, file = logged_run(start_server, simulator, tmp_path, "--address", "0.0.0.0", "--log",
                              "--log-level", "warning")
    for text in (errors, file):
        assert "[W] [SILA] Plain text on 0.0.0.0" in text, text
        assert "[I]" not in text and "[D]" not in text, text


def journal_environment(stream):
    """JOURNAL_STREAM naming `stream`'s device and inode (None: unset), for the server's env."""
    if stream is None:
        return {"JOURNAL_STREAM": None}
    status = os.stat(stream)
    return {"JOURNAL_STREAM": f"{status.st_dev}:{status.st_ino}"}


@pytest.mark.parametrize("named", ["standard error", "another file", "nothing"])
def test_standard_error_takes_the_journal_form_only_when_it_is_the_journal(
        start_server, simulator, tmp_path, named):
    # The server's standard error is tmp_path/server.stderr: make it first to learn its inode.
    errors = tmp_path / "server.stderr"
    errors.touch()
    other = tmp_path / "other"
    other.touch()
    stream = {"standard error": errors, "another file": other, "nothing": None}[named]
    # Plain text on every address: a warning besides the debug and info lines.
    text, _ = logged_run(start_server, simulator, tmp_path, "--address", "0.0.0.0",
                         "--log-level", "debug", env=journal_environment(stream))
    lines = text.splitlines()
    assert any("Plain text on 0.0.0.0" in line for line in lines), text
    if named == "standard error":
        for line in lines:
            journal = JOURNAL.match(line)
            assert journal and journal.group(1) == PRIORITY[journal.group(2)], line
        assert {JOURNAL.match(line).group(1) for line in lines} >= {"7", "6", "4"}, text
        assert any(line.startswith("<7>" + KERNEL_DEBUG) for line in lines), text
    else:
        assert lines and all(STAMPED.match(line) for line in lines), text
