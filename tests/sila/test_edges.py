"""The server's edges against zelvo_sila_server: hostile client text gets its SiLA error with a
short message and leaves the server up; options, the files it reads (and their sizes), the port
and the serial port are refused with their cause before the instrument is touched; streams beyond
the server's limit are refused while the open ones go on; plain text off loopback is warned
about."""

import contextlib
import datetime
import fcntl
import os
import signal
import subprocess
import time

import grpc
import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
from conftest import READY, SILA_SERVICE, TIME_SCALE, refusal, sila_error

SILA_SERVICE_PACKAGE = "sila2.org.silastandard.core.silaservice.v1"
# A message quotes at most a short prefix of client text; with its framing it stays far below
# what gRPC lets a status carry.
MAX_MESSAGE = 300


def string(stubs, text):
    return stubs.framework.String(value=text)


def execution(stubs, text):
    return stubs.framework.CommandExecutionUUID(value=text)


# Each call with a client text of its length, and the kind of SiLA error it must get.
# 30,000 characters overflowed the stack of the identifier's regular expression (SIGSEGV);
# 8,000 echoed whole exceeded the client's limit on trailers (RESOURCE_EXHAUSTED).
LONG_TEXT_CALLS = [
    ("feature identifier, 30000", "validationError",
     lambda c, s: c.service.GetFeatureDefinition(s.service.GetFeatureDefinition_Parameters(
         FeatureIdentifier=string(s, "a" * 30000)), timeout=10)),
    ("feature identifier, 8000", "validationError",
     lambda c, s: c.service.GetFeatureDefinition(s.service.GetFeatureDefinition_Parameters(
         FeatureIdentifier=string(s, "org.x/core/" + "a" * 8000)), timeout=10)),
    ("unserved feature, 8000", "definedExecutionError",
     lambda c, s: c.service.GetFeatureDefinition(s.service.GetFeatureDefinition_Parameters(
         FeatureIdentifier=string(s, "org.x/core/F" + "a" * 8000 + "/v1")), timeout=10)),
    ("server name, 30000", "validationError",
     lambda c, s: c.service.SetServerName(s.service.SetServerName_Parameters(
         ServerName=string(s, "é" * 30000)), timeout=10)),
    ("cancelled UUID, 8000", "validationError",
     lambda c, s: c.cancel.CancelCommand(s.cancel.CancelCommand_Parameters(
         CommandExecutionUUID=s.cancel.DataType_UUID(UUID=string(s, "u" * 8000))), timeout=10)),
    ("run info UUID, 8000", "frameworkError",
     lambda c, s: list(c.shaking.Shake_Info(execution(s, "u" * 8000), timeout=10))),
    ("run values UUID, 8000", "frameworkError",
     lambda c, s: list(c.shaking.Shake_Intermediate(execution(s, "u" * 8000), timeout=10))),
    ("run result UUID, 8000", "frameworkError",
     lambda c, s: c.shaking.Shake_Result(execution(s, "u" * 8000), timeout=10)),
    ("temperature info UUID, 8000", "frameworkError",
     lambda c, s: list(c.temperature.ControlTemperature_Info(execution(s, "u" * 8000),
                                                             timeout=10))),
    ("temperature result UUID, 8000", "frameworkError",
     lambda c, s: c.temperature.ControlTemperature_Result(execution(s, "u" * 8000), timeout=10)),
]


def test_long_client_text_gets_its_sila_error_with_a_short_message(stubs, server, client):
    for name, kind, send in LONG_TEXT_CALLS:
        with pytest.raises(grpc.RpcError) as raised:
            send(client, stubs)
        assert raised.value.code() == grpc.StatusCode.ABORTED, (name, raised.value.code())
        error = sila_error(stubs, raised.value)
        assert error.WhichOneof("error") == kind, name
        message = getattr(error, kind).message
        assert len(message) < MAX_MESSAGE, (name, message[:100])
    uuid = client.service.Get_ServerUUID(stubs.service.Get_ServerUUID_Parameters(), timeout=10)
    assert uuid.ServerUUID.value == server.uuid


def test_server_name_counts_characters_not_bytes(stubs, client):
    def set_name(name):
        client.service.SetServerName(stubs.service.SetServerName_Parameters(
            ServerName=string(stubs, name)), timeout=10)

    set_name("é" * 255)
    name = client.service.Get_ServerName(stubs.service.Get_ServerName_Parameters(), timeout=10)
    assert name.ServerName.value == "é" * 255
    with pytest.raises(grpc.RpcError) as raised:
        set_name("€" * 256)
    error = sila_error(stubs, raised.value).validationError
    assert error.parameter == SILA_SERVICE + "/Command/SetServerName/Parameter/ServerName"
    assert "this one has 256" in error.message


def test_a_busy_port_is_refused_before_the_instrument_is_touched(stubs, start_simulator,
                                                                 start_server, connect, tmp_path):
    first = start_server(start_simulator(), "--insecure")
    second_instrument = start_simulator()
    status, errors = refusal(second_instrument.link, tmp_path, "--insecure", "--grpc-port",
                             str(first.port))
    assert status != 0
    assert f"cannot listen on 127.0.0.1:{first.port}: the port is in use" in errors
    assert second_instrument.transcript() == []
    # Every connection still reaches the first server.
    for _ in range(10):
        uuid = connect(first).service.Get_ServerUUID(stubs.service.Get_ServerUUID_Parameters(),
                                                     timeout=10)
        assert uuid.ServerUUID.value == first.uuid


def make_certificate(folder, name):
    key, cert = folder / f"{name}_key.pem", folder / f"{name}_cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=localhost", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


def make_dated_certificate(folder, name, not_before, not_after):
    """A self-signed certificate valid from `not_before` to `not_after` (UTC) and its key."""
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    certificate = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(not_before).not_valid_after(not_after)
                   .sign(key, hashes.SHA256()))
    cert_path, key_path = folder / f"{name}_cert.pem", folder / f"{name}_key.pem"
    cert_path.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return cert_path, key_path


def test_bad_certificates_are_refused_before_the_instrument_is_touched(simulator, tmp_path):
    cert, key = make_certificate(tmp_path, "first")
    _, other_key = make_certificate(tmp_path, "second")
    missing = tmp_path / "missing.pem"
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    expired = make_dated_certificate(tmp_path, "expired", now - datetime.timedelta(days=400),
                                     now - datetime.timedelta(days=35))
    early = make_dated_certificate(tmp_path, "early", now + datetime.timedelta(days=2),
                                   now + datetime.timedelta(days=400))

    def dates(path, not_before, not_after):
        text = "%Y-%m-%d %H:%M:%S UTC"
        return (f"the certificate {path} is valid from {not_before.strftime(text)} to "
                f"{not_after.strftime(text)}, not now")

    cases = [
        (["--cert", expired[0], "--key", expired[1]],
         dates(expired[0], now - datetime.timedelta(days=400), now - datetime.timedelta(days=35))),
        (["--cert", early[0], "--key", early[1]],
         dates(early[0], now + datetime.timedelta(days=2), now + datetime.timedelta(days=400))),
        (["--cert", cert, "--key", other_key],
         f"the private key {other_key} does not belong to the certificate {cert}"),
        (["--cert", cert, "--key", missing],
         f"cannot read the private key {missing}: No such file"),
        (["--cert", key, "--key", key], f"the certificate {key} holds no PEM certificate"),
        (["--cert", cert, "--key", cert], f"the private key {cert} holds no PEM private key"),
        (["--client-ca", missing], f"cannot read the client CA file {missing}: No such file"),
        (["--client-ca", key], f"the client CA file {key} holds no PEM certificate"),
    ]
    for options, cause in cases:
        status, errors = refusal(simulator.link, tmp_path, *map(str, options), "--grpc-port", "0")
        assert status != 0 and cause in errors, errors
    assert simulator.transcript() == []


def padded(path, pem, size):
    """`pem` after lines that PEM readers skip, `size` bytes in all."""
    filler = b"#" * 63 + b"\n"
    head = filler * ((size - len(pem)) // len(filler) + 1)
    path.write_bytes(head[:size - len(pem) - 1] + b"\n" + pem)
    return path


def test_files_too_large_are_refused_before_the_instrument_is_touched(simulator, tmp_path):
    cert, key = make_certificate(tmp_path, "first")
    mebibyte = 1024 * 1024
    big_cert = padded(tmp_path / "big_cert.pem", cert.read_bytes(), mebibyte + 1)
    big_key = padded(tmp_path / "big_key.pem", key.read_bytes(), mebibyte + 1)
    big_state = tmp_path / "big_state.json"
    big_state.write_text('{"uuid": "5f0c1e2a-3b4c-4d5e-8f60-718293a4b5c6", "name": "'
                         + "n" * 65536 + '"}')
    state_before = big_state.read_bytes()
    cases = [
        (["--client-ca", "/dev/zero"], "the client CA file /dev/zero is larger than 1 MiB"),
        (["--cert", "/dev/zero", "--key", key], "the certificate /dev/zero is larger than 1 MiB"),
        (["--cert", cert, "--key", "/dev/zero"], "the private key /dev/zero is larger than 1 MiB"),
        (["--cert", big_cert, "--key", key], f"the certificate {big_cert} is larger than 1 MiB"),
        (["--cert", cert, "--key", big_key], f"the private key {big_key} is larger than 1 MiB"),
        (["--client-ca", big_cert], f"the client CA file {big_cert} is larger than 1 MiB"),
        (["--state-file", big_state], f"the state file {big_state} is larger than 64 KiB"),
        (["--state-file", "/dev/zero"], "the state file /dev/zero is not a regular file"),
    ]
    for options, cause in cases:
        status, errors = refusal(simulator.link, tmp_path, *map(str, options), "--grpc-port", "0")
        assert status == 1 and cause in errors, errors
    assert simulator.transcript() == []
    assert big_state.read_bytes() == state_before
    # Just within the limit, the padded files serve.
    within = padded(tmp_path / "cert_within.pem", cert.read_bytes(), mebibyte)
    key_within = padded(tmp_path / "key_within.pem", key.read_bytes(), mebibyte)
    status, errors = refusal(tmp_path / "none", tmp_path, "--cert", str(within), "--key",
                             str(key_within), "--client-ca", str(within), "--grpc-port", "0")
    assert status == 1 and "cannot use the serial port" in errors, errors


def test_streams_beyond_the_limit_are_refused_and_the_open_ones_go_on(stubs, simulator,
                                                                      start_server, connect,
                                                                      time_scale):
    server = start_server(simulator, "--max-streams", "3")
    client = connect(server)
    speeds = client.shaking.Subscribe_ActualSpeed(
        stubs.shaking.Subscribe_ActualSpeed_Parameters(), timeout=120)
    assert next(speeds).ActualSpeed.value == 0
    statuses = client.device.Subscribe_Status(stubs.device.Subscribe_Status_Parameters(),
                                              timeout=120)
    next(statuses)
    # A call that is no stream is served all the same.
    uuid = client.shaking.Shake(stubs.shaking.Shake_Parameters(
        Speed=stubs.framework.Integer(value=500), Acceleration=stubs.framework.Integer(value=5),
        Duration=stubs.framework.Integer(value=8)), timeout=30).commandExecutionUUID
    infos = client.shaking.Shake_Info(uuid, timeout=120)
    next(infos)

    beyond = [
        lambda: client.clamp.Subscribe_ClampState(stubs.clamp.Subscribe_ClampState_Parameters(),
                                                  timeout=30),
        lambda: client.temperature.Subscribe_CurrentTemperature(
            stubs.temperature.Subscribe_CurrentTemperature_Parameters(), timeout=30),
        lambda: client.shaking.Shake_Intermediate(uuid, timeout=30),
        lambda: client.temperature.ControlTemperature_Info(uuid, timeout=30),
    ]
    for open_stream in beyond:
        with pytest.raises(grpc.RpcError) as raised:
            next(open_stream())
        assert raised.value.code() == grpc.StatusCode.RESOURCE_EXHAUSTED
        assert "at most 3 streams at once" in raised.value.details()

    # The open streams go on: the speed is seen at the run's speed, the run's Info to its end.
    for response in speeds:
        if abs(response.ActualSpeed.value - 500) <= 40:
            break
    assert list(infos)[-1].commandStatus == stubs.framework.ExecutionInfo.finishedSuccessfully
    # The Info stream's slot was free before its end reached the client.
    assert list(client.shaking.Shake_Intermediate(uuid, timeout=30))
    # A subscription its client cancels frees its slot once the server sees it gone.
    statuses.cancel()
    deadline = time.monotonic() + 30 / time_scale * 2
    while True:
        try:
            state = next(client.clamp.Subscribe_ClampState(
                stubs.clamp.Subscribe_ClampState_Parameters(), timeout=30))
            break
        except grpc.RpcError as refused:
            assert refused.code() == grpc.StatusCode.RESOURCE_EXHAUSTED
            assert time.monotonic() < deadline, "the cancelled stream kept its slot"
            time.sleep(0.05)
    assert state.ClampState.value == "Closed"
    speeds.cancel()


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def test_serial_port_failures_name_their_cause(simulator, tmp_path):
    regular = tmp_path / "regular"
    regular.write_text("")
    prefix = "cannot use the serial port "
    for port, cause in [(tmp_path / "none", "no such file"), (regular, "not a terminal")]:
        status, errors = refusal(port, tmp_path, "--insecure", "--grpc-port", "0")
        assert status != 0 and f"{prefix}{port}: {cause}" in errors, errors

    with open(simulator.link, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        status, errors = refusal(simulator.link, tmp_path, "--insecure", "--grpc-port", "0")
    assert status != 0 and f"{prefix}{simulator.link}: in use by another program" in errors, errors

    terminal = os.path.realpath(simulator.link)
    mode = os.stat(terminal).st_mode
    os.chmod(terminal, 0)
    try:
        # Root may open anything: the server then runs as nobody.
        status, errors = refusal(simulator.link, tmp_path, "--insecure", "--grpc-port", "0",
                                 preexec_fn=as_nobody if os.geteuid() == 0 else None)
    finally:
        os.chmod(terminal, mode)
    assert status != 0 and f"{prefix}{simulator.link}: permission denied" in errors, errors
    assert simulator.transcript() == []


@contextlib.contextmanager
def logged_server(simulator, tmp_path, *options):
    """A plain-text server whose standard error goes to a file; yields the file and the port.
    The server ends cleanly with the block."""
    log = tmp_path / "server.log"
    with open(log, "w") as errors:
        process = subprocess.Popen(
            [os.environ["ZELVO_SILA_SERVER"], "-p", simulator.link, "--time-scale",
             str(TIME_SCALE), "--state-file", str(tmp_path / "state.json"), "--insecure",
             "--grpc-port", "0", *options],
            stdout=subprocess.PIPE, stderr=errors, text=True)
        try:
            ready = READY.match(process.stdout.readline().strip())
            assert ready
            yield log, int(ready.group(2))
        finally:
            process.send_signal(signal.SIGTERM)
            assert process.wait(timeout=30) == 0


@pytest.mark.parametrize("address, warned", [("0.0.0.0", True), ("127.0.0.1", False)])
def test_plain_text_off_loopback_is_warned_about(simulator, tmp_path, address, warned):
    with logged_server(simulator, tmp_path, "--address", address) as (log, _):
        pass
    assert ("Plain text on " + address in log.read_text()) == warned


def test_text_that_is_not_utf8_leaves_no_line_in_the_log(simulator, tmp_path):
    # GetFeatureDefinition_Parameters { String FeatureIdentifier = 1 { string value = 1 } } with
    # two bytes that are no UTF-8: protobuf logged an error of its own for each such request.
    request = bytes([0x0A, 0x04, 0x0A, 0x02, 0xFF, 0xFE])
    with logged_server(simulator, tmp_path) as (log, port):
        with grpc.insecure_channel(f"localhost:{port}") as channel:
            call = channel.unary_unary(f"/{SILA_SERVICE_PACKAGE}.SiLAService/GetFeatureDefinition")
            for _ in range(3):
                with pytest.raises(grpc.RpcError) as raised:
                    call(request, timeout=10)
                assert raised.value.code() != grpc.StatusCode.UNAVAILABLE
    assert "UTF-8" not in log.read_text()
