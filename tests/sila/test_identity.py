"""Each instrument its own identity with the default options: the server's state, name,
certificate and key in the instrument's folder below the state folder ($XDG_STATE_HOME), the
state file of earlier versions taken over by one instrument, --name, and the certificate kept
from one start to the next."""

import json
import os
import stat
import subprocess

import grpc
import pytest
from conftest import refusal

OLD_UUID = "5f0c1e2a-3b4c-4d5e-8f60-718293a4b5c6"


@pytest.fixture
def state_home(tmp_path):
    return tmp_path / "xdg"


def folder_of(state_home, serial):
    return state_home / "zelvo" / "sila" / serial


def environment(state_home):
    return {**os.environ, "XDG_STATE_HOME": str(state_home)}


@pytest.fixture
def start_default(start_server, state_home):
    """Starts a server with the default state place (only --grpc-port 0 and the test's time
    scale besides `options`) on `simulator`, whose serial number is `serial`."""
    def start(simulator, serial, *options, stderr=None):
        return start_server(simulator, *options, state_file=None, env=environment(state_home),
                            stderr=stderr,
                            certificate_file=folder_of(state_home, serial) / "certificate.pem")
    return start


def get(stubs, channel, name):
    stub = stubs.service_grpc.SiLAServiceStub(channel)
    response = getattr(stub, f"Get_{name}")(getattr(stubs.service, f"Get_{name}_Parameters")(),
                                            timeout=10)
    return getattr(response, name).value


def trusting(server, certificate):
    return grpc.secure_channel(f"localhost:{server.port}",
                               grpc.ssl_channel_credentials(certificate))


def test_servers_with_default_options_each_have_their_own_identity(stubs, start_simulator,
                                                                   start_default, state_home):
    serials = ["412", "413", "9001"]
    servers = [start_default(start_simulator("--serial", serial), serial) for serial in serials]
    assert len({server.uuid for server in servers}) == 3
    assert len({server.certificate() for server in servers}) == 3
    for server, serial in zip(servers, serials):
        folder = folder_of(state_home, serial)
        with trusting(server, server.certificate()) as channel:
            assert get(stubs, channel, "ServerUUID") == server.uuid
            description = get(stubs, channel, "ServerDescription")
            name = get(stubs, channel, "ServerName")
        assert name.startswith("Zelvo ") and name.endswith(f" {serial}")
        assert name[len("Zelvo "):-len(serial) - 1] in description
        assert json.loads((folder / "server.json").read_text()) == \
            {"uuid": server.uuid, "name": name}
        assert stat.S_IMODE((folder / "key.pem").stat().st_mode) == 0o600
    # A client that trusts another server's certificate file gets no connection.
    for server, other in zip(servers, servers[1:] + servers[:1]):
        with trusting(server, other.certificate()) as channel, \
                pytest.raises(grpc.RpcError) as raised:
            get(stubs, channel, "ServerUUID")
        assert raised.value.code() == grpc.StatusCode.UNAVAILABLE


def test_certificate_key_and_name_are_kept_from_one_start_to_the_next(stubs, simulator,
                                                                      start_default, state_home):
    folder = folder_of(state_home, "412")
    first = start_default(simulator, "412", "--name", "Bench 3")
    trusted, key = first.certificate(), (folder / "key.pem").read_bytes()
    assert first.end() == 0

    second = start_default(simulator, "412")
    assert second.uuid == first.uuid
    assert second.certificate() == trusted and (folder / "key.pem").read_bytes() == key
    with trusting(second, trusted) as channel:
        assert get(stubs, channel, "ServerUUID") == first.uuid
        assert get(stubs, channel, "ServerName") == "Bench 3"


def test_the_state_file_of_earlier_versions_goes_to_one_instrument(
        stubs, start_simulator, start_default, state_home):
    old = state_home / "zelvo" / "sila_server.json"
    old.parent.mkdir(parents=True)
    old.write_text(json.dumps({"uuid": OLD_UUID, "name": "Shaker by the window"}))
    first = start_default(start_simulator("--serial", "412"), "412", stderr=subprocess.PIPE)
    second = start_default(start_simulator("--serial", "413"), "413")
    assert first.uuid == OLD_UUID and second.uuid != OLD_UUID
    assert not old.exists()
    with trusting(first, first.certificate()) as channel:
        assert get(stubs, channel, "ServerName") == "Shaker by the window"
    assert first.end() == 0
    moved_to = folder_of(state_home, "412") / "server.json"
    assert f"State file {old} moved to {moved_to}" in first.process.stderr.read()


def test_the_state_folder_is_checked_before_the_instrument_is_touched_with_sn(simulator,
                                                                               state_home):
    state_file = folder_of(state_home, "412") / "server.json"
    state_file.mkdir(parents=True)  # in the way
    cause = f"the state file {state_file} is not a regular file"
    status, errors = refusal(simulator.link, None, "-sn", "412", "--grpc-port", "0",
                             env=environment(state_home))
    assert status == 1 and cause in errors, errors
    assert simulator.transcript() == []
    # Without -sn it is known once the instrument answers.
    status, errors = refusal(simulator.link, None, "--grpc-port", "0",
                             env=environment(state_home))
    assert status == 1 and cause in errors, errors


@pytest.mark.parametrize("name, cause", [
    ("n" * 256, "--name: A server name has at most 255 characters; this one has 256."),
    ("", "--name needs a value"),
], ids=["too long", "missing"])
def test_a_name_that_cannot_be_a_server_name_is_refused(simulator, tmp_path, name, cause):
    status, errors = refusal(simulator.link, tmp_path, "--grpc-port", "0",
                             *(["--name", name] if name else ["--name"]))
    assert status == 2 and cause in errors, errors
    assert simulator.transcript() == []
