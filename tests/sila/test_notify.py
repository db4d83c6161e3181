"""zelvo_sila_server under a service manager's eyes: the messages of systemd's notify protocol it
sends to $NOTIFY_SOCKET, here a datagram socket of the test's own, with keep-alives asked for
every second ($WATCHDOG_USEC)."""

import os
import re
import socket
import subprocess
import threading
import uuid

import pytest

# The line of the status is "<type> <serial number> on <port>: <state>".
STATUS = re.compile(r"^STATUS=(.+) (\d+) on (\S+): (.+)$")


class Notifications:
    """An abstract datagram socket that collects the messages sent to it, one list entry per
    line, on a thread of its own (a full socket would hold the sender up)."""

    def __init__(self):
        self.name = f"zelvo-notify-{os.getpid()}-{uuid.uuid4().hex}"
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind("\0" + self.name)
        self.messages = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def environment(self):
        """Of the server: this socket, and keep-alives every second from the process that
        reads it (no WATCHDOG_PID: whatever the server's pid is)."""
        return {"NOTIFY_SOCKET": "@" + self.name, "WATCHDOG_USEC": "1000000", "WATCHDOG_PID": None}

    def _read(self):
        while True:
            try:
                datagram = self.socket.recv(4096)
            except OSError:
                return
            with self.changed:
                self.messages.extend(datagram.decode().splitlines())
                self.changed.notify_all()

    def wait_for(self, wanted, after=0, timeout=60):
        """Waits for a message from index `after` on for which `wanted` holds; its index."""
        with self.changed:
            found = self.changed.wait_for(
                lambda: [i for i in range(after, len(self.messages)) if wanted(self.messages[i])],
                timeout=timeout)
            assert found, f"no such message in {self.messages}"
        return found[0]

    def statuses(self):
        with self.changed:
            return [m for m in self.messages if m.startswith("STATUS=")]

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()


@pytest.fixture
def notifications():
    listening = Notifications()
    yield listening
    listening.close()


def state_is(pattern):
    return lambda message: (match := STATUS.match(message)) is not None and \
        re.fullmatch(pattern, match.group(4)) is not None


def shake(stubs, client, speed):
    client.shaking.Shake(stubs.shaking.Shake_Parameters(
        Speed=stubs.framework.Integer(value=speed), Acceleration=stubs.framework.Integer(value=5),
        Duration=stubs.framework.Integer(value=0)), timeout=10)


def test_ready_status_keep_alives_and_stopping_come_in_order_and_follow_a_run(
        stubs, start_server, simulator, connect, notifications):
    server = start_server(simulator, env=notifications.environment())
    ready = notifications.wait_for(lambda m: m == "READY=1")
    idle = notifications.wait_for(state_is("idle"), after=ready)
    alive = notifications.wait_for(lambda m: m == "WATCHDOG=1", after=idle)
    match = STATUS.match(notifications.messages[idle])
    assert match.group(3) == simulator.link and match.group(1), match.group(0)

    client = connect(server)
    shake(stubs, client, 500)
    shaking = notifications.wait_for(state_is(r"shaking at (4[6-9]\d|5[0-3]\d) rpm"), after=alive)
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=60)
    at_rest = notifications.wait_for(state_is("idle"), after=shaking)
    # Keep-alives go on while it serves.
    notifications.wait_for(lambda m: m == "WATCHDOG=1", after=at_rest)

    assert server.end() == 0
    stopping = notifications.wait_for(lambda m: m == "STOPPING=1", after=at_rest)
    # The server has ended: nothing came after STOPPING=1.
    assert notifications.messages[stopping + 1:] == []
    statuses = notifications.statuses()
    assert all(one != other for one, other in zip(statuses, statuses[1:])), \
        f"a status sent twice in a row: {statuses}"


def test_a_lost_line_is_the_status(stubs, start_server, simulator, connect, notifications):
    server = start_server(simulator, env=notifications.environment())
    client = connect(server)
    shake(stubs, client, 500)
    shaking = notifications.wait_for(state_is(r"shaking at \d+ rpm"))
    simulator.control("pull-cable")
    notifications.wait_for(state_is("line lost"), after=shaking)



def test_ready_comes_once_the_announcement_has_settled(start_server, simulator, notifications):
    server = start_server(simulator, env=notifications.environment(), stderr=subprocess.PIPE)
    notifications.wait_for(lambda m: m == "READY=1")
    # The log line of the announcement's end was written before READY=1 was sent.
    os.set_blocking(server.process.stderr.fileno(), False)
    logged = os.read(server.process.stderr.fileno(), 1 << 20).decode()
    assert f"Announced as {server.uuid}" in logged or "Not announced" in logged, logged
