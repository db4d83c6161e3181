"""A lab on this PC for the lab view's tests and scripts: simulated instruments, each with its
zelvo_sila_server, the lab view zelvo_lab following them, and headless Chromium to look at its
page.

Paths come from the environment as ctest sets it: ZELVO_SIM, ZELVO_SILA_SERVER, ZELVO_LAB,
ZELVO_SILA_PROTO; a script sets them with use_build(). Chromium is Debian's (/usr/bin/chromium
under /usr/bin/chromedriver).
"""

import contextlib
import os
import re
import selectors
import signal
import subprocess
import time

from sila_server_process import TIME_SCALE, start_server
from zelvo_sim_process import Simulator

LAB_READY = re.compile(r"^zelvo_lab ready: (https?://\S+/)$")
CHROMEDRIVER = "/usr/bin/chromedriver"


def use_build(root):
    """Points the environment at the programs of the build in `root`/build and the .proto files
    of `root`, where ctest has not set them (for scripts)."""
    programs = root / "build" / "bin"
    for variable, path in (("ZELVO_SIM", programs / "zelvo_sim"),
                           ("ZELVO_SILA_SERVER", programs / "zelvo_sila_server"),
                           ("ZELVO_LAB", programs / "zelvo_lab"),
                           ("ZELVO_SILA_PROTO", root / "sila" / "proto")):
        os.environ.setdefault(variable, str(path))


class Instrument:
    """A simulator and the zelvo_sila_server on it, both in `folder`: serial number
    00501 + `number`, server name `name`, its runs recorded in `records`."""

    def __init__(self, folder, number, name, records, *server_options, time_scale=TIME_SCALE,
                 stderr=None):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.serial = f"{501 + number:05d}"
        self.name = name
        self.time_scale = time_scale
        self.simulator = self._simulator()
        self.server = start_server(self.simulator.link, folder / "state" / "sila_server.json",
                                   "--name", name, "--records", str(records), *server_options,
                                   time_scale=time_scale, stderr=stderr,
                                   env={"ZELVO_RUNS_CENTRAL": None})

    def _simulator(self):
        return Simulator(self.folder / "zelvo", self.time_scale, "--serial", self.serial)

    def replug(self):
        """Plugs the instrument in again after a pulled cable: the same instrument, a new
        simulator on the same link. The server finds it on its next reset."""
        self.simulator.stop()
        self.simulator = self._simulator()

    def end(self):
        """Ends the server and the simulator; returns the server's exit status."""
        try:
            return self.server.end()
        finally:
            self.simulator.stop()


def concatenated_certificates(instruments, path):
    """Writes the self-signed certificates of the instruments' servers into one PEM file, the
    form --trust takes for pinned certificates; returns `path`."""
    path.write_bytes(b"".join(instrument.server.certificate() for instrument in instruments))
    return path


def self_signed_https(folder):
    """A certificate and key for the page's HTTPS on localhost and 127.0.0.1 (PEM files)."""
    certificate, key = folder / "https_cert.pem", folder / "https_key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(certificate)],
                   check=True, capture_output=True, timeout=60)
    return certificate, key


def add_user(users_file, name, password):
    """Adds a user with `zelvo_lab add-user`, the password on standard input (not a terminal)."""
    done = subprocess.run([os.environ["ZELVO_LAB"], "add-user", "--users", str(users_file), name],
                          input=password + "\n", capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert password not in done.stdout + done.stderr


class LabNotReady(RuntimeError):
    """zelvo_lab ended, or stayed silent, without its ready line."""


class LabView:
    """zelvo_lab as a child process on a free HTTP port, ready once it has printed its line;
    `url` is the page's. `options` follow --http-port 0; `env` adds variables to its
    environment; its standard error goes to `stderr` (default: this process's)."""

    def __init__(self, *options, env=None, stderr=None, ready_within=60):
        self.process = subprocess.Popen(
            [os.environ["ZELVO_LAB"], "--http-port", "0", *options], stdout=subprocess.PIPE,
            stderr=stderr, env={**os.environ, **(env or {})})
        line = self._first_line(ready_within)
        ready = LAB_READY.match(line)
        if not ready:
            self.process.kill()
            raise LabNotReady(f"zelvo_lab did not get ready: {line!r} "
                              f"(status {self.process.wait()})")
        self.url = ready.group(1)

    def _first_line(self, seconds):
        """Standard output's first line, without waiting longer than `seconds` for it."""
        received = b""
        deadline = time.monotonic() + seconds
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            while b"\n" not in received and time.monotonic() < deadline:
                if selector.select(timeout=deadline - time.monotonic()):
                    chunk = os.read(self.process.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    received += chunk
        return received.split(b"\n")[0].decode(errors="replace").strip()

    def end(self, sig=signal.SIGTERM):
        """Ends zelvo_lab with `sig` and returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise


@contextlib.contextmanager
def chromium(folder, width=1280, height=900):
    """Headless Chromium driven by chromedriver (selenium), its profile and log in `folder`, the
    page's viewport `width` x `height` pixels.
    It accepts the self-signed certificate of the page's HTTPS and keeps the console's messages
    (get_log("browser")). The driver and its browser run in a process group of their own, so
    that Ctrl+C reaches the test alone and its clean-up; at the end the browser quits and
    whatever is left of the group is killed, also when the test failed."""
    # selenium is imported here: the processes above are of use without it.
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    folder.mkdir(parents=True, exist_ok=True)
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new",
                     "--no-sandbox",  # as root, and in containers without user namespaces
                     "--disable-dev-shm-usage",  # a small /dev/shm in containers
                     f"--user-data-dir={folder / 'profile'}",
                     f"--window-size={width},{height}",
                     "--no-first-run", "--no-default-browser-check",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-extensions",
                     "--disable-crash-reporter"):  # no crash handler outside the group
        options.add_argument(argument)
    options.accept_insecure_certs = True
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    log = open(folder / "chromedriver.log", "wb")
    # Its crash handler leaves the group and outlives the browser by a moment; with a
    # configuration folder of its own it is known by that folder and waited for.
    service = Service(CHROMEDRIVER, log_file=log, popen_kw={"start_new_session": True},
                      env={**os.environ, "XDG_CONFIG_HOME": str(folder / "config")})
    driver = None
    try:
        driver = webdriver.Chrome(service=service, options=options)
        # --window-size counts the browser's frame: the page's viewport gets the size asked.
        inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
        driver.set_window_size(2 * width - inner[0], 2 * height - inner[1])
        yield driver
    finally:
        try:
            if driver is not None:
                driver.quit()
        finally:
            process = getattr(service, "process", None)
            if process is not None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    process.wait(timeout=30)
            end_processes_naming(folder)
            log.close()


def processes_naming(folder):
    """The ids of the processes whose command line holds a path inside `folder`."""
    mark = os.path.join(str(folder), "").encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if mark in cmdline.read():
                    found.append(int(entry))
    return found


def end_processes_naming(folder, grace=10):
    """Waits up to `grace` seconds for the processes whose command line holds a path inside
    `folder` to end, then kills those left."""
    deadline = time.monotonic() + grace
    while processes_naming(folder) and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid in processes_naming(folder):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
