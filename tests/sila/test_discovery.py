"""Discovery of zelvo_sila_server by DNS-SD through the real Avahi daemon (scripts/start-avahi
starts it): the record a client browsing _sila._tcp finds, how it follows SetServerName and its
end with the server, and the interfaces it is found on: only those the server listens on.

Outside CI the tests skip when no daemon can be reached; in CI (CI=true) that is a failure."""

import fcntl
import os
import socket
import struct
import subprocess
import time

import dbus
import pytest
from avahi_daemon import avahi  # noqa: F401 (fixture)

# What Avahi's D-Bus interface calls "any interface" and "any protocol".
UNSPECIFIED = -1


def browse_places():
    """(instance name, interface, protocol) of every _sila._tcp service on the network now, as
    avahi-browse tells them: ("5f0c...", "eth0", "IPv4")."""
    done = subprocess.run(["avahi-browse", "--terminate", "--parsable", "--no-db-lookup",
                           "_sila._tcp"], capture_output=True, text=True, timeout=30, check=False)
    assert done.returncode == 0, done.stderr
    return {(fields[3], fields[1], fields[2])
            for fields in (line.split(";") for line in done.stdout.splitlines())
            if fields[0] == "+"}


def browse():
    """The instance names of every _sila._tcp service on the network now."""
    return {name for name, _, _ in browse_places()}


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


def resolve_at(name, interface, protocol):
    """The address and port that the _sila._tcp service `name` resolves to on `interface` over
    `protocol` ("IPv4" or "IPv6")."""
    server = dbus.Interface(dbus.SystemBus().get_object("org.freedesktop.Avahi", "/"),
                            "org.freedesktop.Avahi.Server")
    family = {"IPv4": 0, "IPv6": 1}[protocol]
    resolved = server.ResolveService(socket.if_nametoindex(interface), family, name, "_sila._tcp",
                                     "local", family, dbus.UInt32(0), timeout=10)
    return str(resolved[7]), int(resolved[8])


# From <linux/if.h> and <linux/sockios.h>.
IFF_UP, IFF_LOOPBACK, IFF_POINTOPOINT, IFF_MULTICAST = 0x1, 0x8, 0x10, 0x1000
SIOCGIFFLAGS, SIOCGIFADDR = 0x8913, 0x8915


def network_interfaces():
    """{name: (flags, IPv4 address or None)} of this machine's interfaces, whatever their names."""
    found = {}
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        for _, name in socket.if_nameindex():
            request = struct.pack("16s16x", name.encode())
            flags = struct.unpack("16sH14x", fcntl.ioctl(probe, SIOCGIFFLAGS, request))[1]
            try:
                address = socket.inet_ntoa(fcntl.ioctl(probe, SIOCGIFADDR, request)[20:24])
            except OSError:
                address = None
            found[name] = (flags, address)
    return found


def wait_for_line(path, text):
    """Waits up to 30 s for a line with `text` in the log file `path`."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if text in path.read_text():
            return
        time.sleep(0.1)
    pytest.fail(f"no line with {text!r} in the server's log:\n{path.read_text()}")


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



# A TXT entry holds 255 bytes: a longer name is announced cut to whole characters, not refused
# with the whole service.
@pytest.mark.parametrize("name, announced", [("Bench 3 by the window", "Bench 3 by the window"),
                                             ("é" * 200, "é" * 121)])
def test_the_name_given_at_start_is_announced(avahi, simulator, start_server, name, announced):
    server = start_server(simulator, "--name", name)
    record_of(server.uuid, lambda entries: f"server_name={announced}" in entries)


@pytest.mark.parametrize("listening", ["127.0.0.1", "0.0.0.0", "the address of another interface"])
def test_the_server_is_found_only_on_the_interfaces_it_listens_on(avahi, simulator, start_server,
                                                                   tmp_path, listening):
    machine = network_interfaces()
    loopback = next(name for name, (flags, _) in machine.items() if flags & IFF_LOOPBACK)
    # The interfaces Avahi announces on over IPv4 besides loopback.
    others = sorted(name for name, (flags, address) in machine.items()
                    if address and flags & IFF_UP and flags & IFF_MULTICAST
                    and not flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
    if listening != "127.0.0.1" and not others:
        pytest.skip("this machine has no network interface besides loopback to announce on")
    # Where it must be found, and where it may be.
    address, wanted, allowed = {
        "127.0.0.1": ("127.0.0.1", {(loopback, "IPv4")}, {loopback}),
        "0.0.0.0": ("0.0.0.0", {(name, "IPv4") for name in others}, set(machine)),
        "the address of another interface":
            (machine[others[0]][1], {(others[0], "IPv4")}, {others[0]}),
    }[listening]
    log = tmp_path / "server.log"
    with open(log, "w") as stderr:
        server = start_server(simulator, "--address", address, stderr=stderr)
    # Established: every interface it goes on has been probed and is announced on.
    wait_for_line(log, f"Announced as {server.uuid}")
    found = set()
    deadline = time.monotonic() + 20
    while not wanted <= found and time.monotonic() < deadline:
        found = {(interface, protocol) for name, interface, protocol in browse_places()
                 if name == server.uuid}
        time.sleep(0.2)
    assert wanted <= found
    assert {interface for interface, _ in found} <= allowed
    for interface, protocol in wanted:
        resolved_address, port = resolve_at(server.uuid, interface, protocol)
        assert port == server.port
        if listening != "0.0.0.0":
            assert resolved_address == address
