#!/usr/bin/python3
"""A PostgreSQL server of a test's own: Debian's postgresql binaries, a cluster in a scratch
folder, listening on 127.0.0.1 at a free port only (no Unix socket), with trust authentication
for the local superuser "zelvo_admin". PostgreSQL refuses to run as root, so under root the
cluster belongs to the unprivileged user "nobody" and its programs run as that user.

As a program (for ctest fixtures and scripts):
    scratch_postgres.py start DIR      starts (making the cluster on the first start) and prints
                                       the connection string of its database "postgres"
    scratch_postgres.py stop DIR       stops it (fast shutdown)
    scratch_postgres.py kill DIR       ends it at once (SIGKILL), as a crash would
    scratch_postgres.py conninfo DIR   prints the connection string again

As a module: `Scratch(folder).start()` returns the connection string; stop(), kill() (SIGKILL,
an outage without a clean shutdown) and start() again on the same folder keep the data and the
port.
"""

import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

ADMIN = "zelvo_admin"
START_WAIT = 60  # s for the server to accept connections


def binaries():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    if not found:
        raise RuntimeError("no PostgreSQL server here (Debian's postgresql: scripts/install-deps)")
    return os.path.dirname(found[-1])


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Scratch:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.data = os.path.join(self.folder, "data")
        self.port_file = os.path.join(self.folder, "port")
        self.log = os.path.join(self.folder, "server.log")
        self.bin = binaries()

    def _as_owner(self, command, **kwargs):
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                       "--clear-groups", "--"] + command
        return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, **kwargs)

    def _own(self, path):
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            os.chown(path, user.pw_uid, user.pw_gid)

    @property
    def port(self):
        with open(self.port_file) as text:
            return int(text.read())

    def conninfo(self, dbname="postgres", user=ADMIN):
        return f"host=127.0.0.1 port={self.port} dbname={dbname} user={user}"

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        self._own(self.folder)
        if not os.path.exists(self.data):
            self._as_owner([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", ADMIN,
                            "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8",
                            "--no-instructions"], stdout=subprocess.DEVNULL)
            with open(self.port_file, "w") as text:
                text.write(str(free_port()))
        for attempt in range(3):
            try:
                self._as_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", self.log,
                                "-w", "-t", str(START_WAIT), "-o",
                                f"-c listen_addresses=127.0.0.1 -c port={self.port} "
                                "-c unix_socket_directories='' -c fsync=off "
                                "-c max_connections=200", "start"],
                               stdout=subprocess.DEVNULL)
                return self.conninfo()
            except subprocess.CalledProcessError:
                # The port was taken meanwhile: another one.
                if attempt == 2:
                    raise
                with open(self.port_file, "w") as text:
                    text.write(str(free_port()))

    def stop(self):
        if os.path.exists(os.path.join(self.data, "postmaster.pid")):
            self._as_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "fast",
                            "-w", "stop"], stdout=subprocess.DEVNULL)

    def kill(self):
        """Ends the server at once, as a crash or a pulled cable would for its clients."""
        pid_file = os.path.join(self.data, "postmaster.pid")
        with open(pid_file) as text:
            pid = int(text.readline())
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + START_WAIT
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        # Its backends end once they notice their postmaster is gone.
        time.sleep(0.5)

    def remove(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def main(arguments):
    if len(arguments) != 2 or arguments[0] not in ("start", "stop", "kill", "conninfo"):
        print(__doc__, file=sys.stderr)
        return 2
    scratch = Scratch(arguments[1])
    if arguments[0] == "start":
        print(scratch.start())
    elif arguments[0] == "stop":
        scratch.stop()
    elif arguments[0] == "kill":
        scratch.kill()
    else:
        print(scratch.conninfo())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
