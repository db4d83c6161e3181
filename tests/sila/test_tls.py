"""TLS of zelvo_sila_server: the self-signed certificate as SiLA 2 clients check it, and mutual
TLS with --client-ca (also read from a pipe), with a CA and client certificates made by the
README's own openssl commands."""

import os
import re
import subprocess
import sys

import grpc
import pytest
from conftest import Server, ServerNotReady
from cryptography import x509
from cryptography.x509.oid import NameOID, ObjectIdentifier

README = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "README.md")
SERVER_UUID_EXTENSION = ObjectIdentifier("1.3.6.1.4.1.58583")


def server_uuid(stubs, channel):
    stub = stubs.service_grpc.SiLAServiceStub(channel)
    return stub.Get_ServerUUID(stubs.service.Get_ServerUUID_Parameters(), timeout=10) \
        .ServerUUID.value


def test_self_signed_certificate_names_sila2_and_carries_the_server_uuid(server):
    certificate = x509.load_pem_x509_certificate(server.certificate())
    assert [name.value for name in certificate.subject.get_attributes_for_oid(
        NameOID.COMMON_NAME)] == ["SiLA2"]
    extension = certificate.extensions.get_extension_for_oid(SERVER_UUID_EXTENSION)
    assert extension.value.value.decode("ascii") == server.uuid


@pytest.mark.parametrize("target, name, connects", [
    ("127.0.0.1", "SiLA2", True),
    ("localhost", None, True),
    ("127.0.0.1", "another.example", False),
], ids=["checked as SiLA2", "checked as localhost", "a name it does not carry"])
def test_a_client_that_trusts_the_certificate_checks_its_name(stubs, server, target, name,
                                                              connects):
    options = [("grpc.ssl_target_name_override", name)] if name else []
    with grpc.secure_channel(f"{target}:{server.port}",
                             grpc.ssl_channel_credentials(server.certificate()),
                             options=options) as channel:
        if connects:
            assert server_uuid(stubs, channel) == server.uuid
        else:
            with pytest.raises(grpc.RpcError) as raised:
                server_uuid(stubs, channel)
            assert raised.value.code() == grpc.StatusCode.UNAVAILABLE


def readme_commands():
    """The shell block of the README that makes a lab's CA and a client certificate."""
    with open(README) as readme:
        text = readme.read()
    found = re.search(r"<!-- tests/sila/test_tls.py runs this block -->\n```sh\n(.*?)```", text,
                      re.DOTALL)
    assert found, "the README lost its block of openssl commands"
    return found.group(1)


def make_lab(folder):
    """Runs the README's commands in `folder`; returns the paths of what they make."""
    folder.mkdir()
    subprocess.run(["bash", "-euo", "pipefail", "-c", readme_commands()], cwd=folder, check=True,
                   capture_output=True)
    return {name: folder / f"{name}.pem" if name != "client.key" else folder / name
            for name in ["lab-ca", "client", "client.key"]}


@pytest.fixture
def labs(tmp_path):
    """Two labs, each with its CA and a client certificate signed by it."""
    return make_lab(tmp_path / "ours"), make_lab(tmp_path / "theirs")


def test_with_client_ca_only_clients_of_that_ca_call_anything(stubs, simulator, start_server,
                                                              labs):
    ours, theirs = labs
    server = start_server(simulator, "--client-ca", str(ours["lab-ca"]))
    clients = [
        ("without a certificate", {}, False),
        ("with a certificate of another CA",
         {"certificate_chain": theirs["client"].read_bytes(),
          "private_key": theirs["client.key"].read_bytes()}, False),
        ("with a certificate of the lab's CA",
         {"certificate_chain": ours["client"].read_bytes(),
          "private_key": ours["client.key"].read_bytes()}, True),
    ]
    for what, client, admitted in clients:
        credentials = grpc.ssl_channel_credentials(server.certificate(), **client)
        with grpc.secure_channel(f"localhost:{server.port}", credentials) as channel:
            device = stubs.device_grpc.DeviceControlStub(channel)
            calls = [lambda: server_uuid(stubs, channel),
                     lambda: device.Get_Warnings(stubs.device.Get_Warnings_Parameters(), timeout=10)]
            for call in calls:
                if admitted:
                    call()
                    continue
                with pytest.raises(grpc.RpcError) as raised:
                    call()
                assert raised.value.code() == grpc.StatusCode.UNAVAILABLE, what


def started_with_ca_from_a_pipe(simulator, state_file, ca_pem):
    """A server whose --client-ca is a pipe holding `ca_pem`, as a shell's <(...) gives it: a
    pipe can be read once. A start that finds no instrument is tried once more, on a new pipe."""
    for attempt in range(2):
        read_end, write_end = os.pipe()
        os.write(write_end, ca_pem)
        os.close(write_end)
        try:
            return Server(simulator.link, state_file, "--client-ca", f"/dev/fd/{read_end}",
                          pass_fds=(read_end,))
        except ServerNotReady:
            if attempt == 1:
                raise
        finally:
            os.close(read_end)


def test_a_client_ca_from_a_pipe_is_read_once(stubs, simulator, labs, tmp_path):
    ours, _ = labs
    server = started_with_ca_from_a_pipe(simulator, tmp_path / "state" / "sila_server.json",
                                         ours["lab-ca"].read_bytes())
    try:
        credentials = grpc.ssl_channel_credentials(
            server.certificate(), certificate_chain=ours["client"].read_bytes(),
            private_key=ours["client.key"].read_bytes())
        with grpc.secure_channel(f"localhost:{server.port}", credentials) as channel:
            assert server_uuid(stubs, channel) == server.uuid
    finally:
        assert server.end() == 0


def test_the_example_client_shakes_with_the_lab_certificate(simulator, start_server, labs):
    ours, _ = labs
    server = start_server(simulator, "--client-ca", str(ours["lab-ca"]))
    examples = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "sila")
    done = subprocess.run(
        [sys.executable, os.path.join(examples, "shake.py"), "--grpc-port", str(server.port),
         "--certificate", os.path.join(os.path.dirname(server.state_file),
                                       "sila_server_certificate.pem"),
         "--client-certificate", str(ours["client"]), "--client-key", str(ours["client.key"]),
         "--duration", "8"], capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    assert "run end: Finished" in done.stdout
