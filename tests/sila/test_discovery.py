"""Discovery of zelvo_sila_server by DNS-SD through the real Avahi daemon (scripts/start-avahi
starts it): the record a client browsing _sila._tcp finds, how it follows SetServerName and its
end with the server.

Outside CI the tests skip when no daemon can be reached; in CI (CI=true) that is a failure."""

import os
import subprocess
import time

import dbus
import pytest

# What Avahi's D-Bus interface calls "any interface" and "any protocol".
UNSPECIFIED = -1


def browse():
    """The instance names of every _sila._tcp service on the network now."""
    done = subprocess.run(["avahi-browse", "--terminate", "--parsable", "--no-db-lookup",
                           "_sila._tcp"], capture_output=True, text=True, timeout=30, check=False)
    assert done.returncode == 0, done.stderr
    return {line.split(";")[3] for line in done.stdout.splitlines() if line.startswith("+;")}


def resolve(name):
    """The TXT entries of the _sila._tcp service `name`, in order; None when it does not resolve.
    Resolves that one service only: browsing with --resolve waits for every service on the
    network, among them those of other servers that come and go meanwhile."""
    server = dbus.Interface(dbus.SystemBus().get_object("org.freedesktop.Avahi", "/"),
                            "org.freedesktop.Avahi.Server")
    try:
        resolved = server.ResolveService(UNSPECIFIED, UNSPECIFIED, name, "_sila._tcp", "local",
                                         UNSPECIFIED, dbus.UInt32(0), timeout=10)
    except dbus.DBusException:
        return None
    return [bytes(entry).decode() for entry in resolved[9]]


@pytest.fixture
def avahi():
    """Skips (or in CI fails) the test when no Avahi daemon answers."""
    try:
        done = subprocess.run(["avahi-browse", "--terminate", "--parsable", "_sila._tcp"],
                              capture_output=True, text=True, timeout=30, check=False)
        reason = None if done.returncode == 0 else \
            f"no Avahi daemon answers ({done.stderr.strip()}); scripts/start-avahi starts one"
    except FileNotFoundError:
        reason = "avahi-browse is not installed (avahi-utils, scripts/install-deps)"
    if reason and os.environ.get("CI") == "true":
        pytest.fail(reason)
    if reason:
        pytest.skip(reason)


def record_of(uuid, wanted=lambda entries: True, present=True):
    """Waits up to 20 s for the service named `uuid` to be browsed with TXT entries that satisfy
    `wanted` (or, with present=False, to be gone); returns its entries."""
    entries = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        found = uuid in browse()
        if not present and not found:
            return None
        entries = resolve(uuid) if found else None
        if present and entries is not None and wanted(entries):
            return entries
        time.sleep(0.2)
    pytest.fail(f"service {uuid} {'never showed as wanted' if present else 'stayed'}: {entries}")


def get(stubs, client, name):
    response = getattr(client.service, f"Get_{name}")(
        getattr(stubs.service, f"Get_{name}_Parameters")(), timeout=10)
    return getattr(response, name).value


def test_the_record_tells_the_server_and_follows_its_name(avahi, stubs, server, connect):
    client = connect(server)
    entries = record_of(server.uuid)
    facts = [f"version={get(stubs, client, 'ServerVersion')}",
             f"server_name={get(stubs, client, 'ServerName')}",
             f"description={get(stubs, client, 'ServerDescription')}"]
    certificate = server.certificate().decode().splitlines()
    assert entries == facts + [f"ca{index}={line}" for index, line in enumerate(certificate)]

    client.service.SetServerName(stubs.service.SetServerName_Parameters(
        ServerName=stubs.framework.String(value="Bench 3 by the window")), timeout=10)
    renamed = record_of(server.uuid, lambda entries: "server_name=Bench 3 by the window" in entries)
    assert renamed[0] == facts[0] and renamed[2:] == entries[2:]

    assert server.end() == 0
    record_of(server.uuid, present=False)


def make_certificate(folder):
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=localhost", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return ["--cert", str(cert), "--key", str(key)]


@pytest.mark.parametrize("transport", ["given certificate", "plain text"])
def test_only_a_self_signed_certificate_is_announced(avahi, simulator, start_server, tmp_path,
                                                   transport):
    options = make_certificate(tmp_path) if transport == "given certificate" else ["--insecure"]
    server = start_server(simulator, *options)
    entries = record_of(server.uuid)
    assert [entry.split("=", 1)[0] for entry in entries] == \
        ["version", "server_name", "description"]



def test_the_name_given_at_start_is_announced(avahi, simulator, start_server):
    server = start_server(simulator, "--name", "Bench 3 by the window")
    record_of(server.uuid, lambda entries: "server_name=Bench 3 by the window" in entries)
