"""SiLAService against zelvo_sila_server: features, their definitions, identity, the name kept
from one start to the next, TLS and plain text."""

import os
import re
import subprocess

import grpc
import pytest
from conftest import (CANCEL, CLAMP, DEVICE, LOCK, SHAKING, SILA_SERVICE, SIMULATION,
                      TEMPERATURE, sila_error)


def call(stub_method, message):
    return stub_method(message, timeout=10)


def test_features_are_listed_and_every_definition_is_schema_valid(stubs, client, tmp_path):
    features = call(client.service.Get_ImplementedFeatures,
                    stubs.service.Get_ImplementedFeatures_Parameters())
    identifiers = [feature.value for feature in features.ImplementedFeatures]
    assert identifiers == [SILA_SERVICE, SHAKING, CANCEL, CLAMP, TEMPERATURE, DEVICE, SIMULATION,
                           LOCK]
    for identifier in identifiers:
        response = call(client.service.GetFeatureDefinition,
                        stubs.service.GetFeatureDefinition_Parameters(
                            FeatureIdentifier=stubs.framework.String(value=identifier)))
        definition = response.FeatureDefinition.value
        originator, category, name, version = identifier.split("/")
        assert f"<Identifier>{name}</Identifier>" in definition
        assert f'Originator="{originator}"' in definition
        path = tmp_path / f"{name}.sila.xml"
        path.write_text(definition)
        subprocess.run(["xmllint", "--noout", "--schema", os.environ["ZELVO_SILA_SCHEMA"],
                        str(path)], check=True, capture_output=True)


def test_identity_properties_have_their_forms(stubs, server, client):
    def get(name):
        response = call(getattr(client.service, f"Get_{name}"),
                        getattr(stubs.service, f"Get_{name}_Parameters")())
        return getattr(response, name).value

    assert get("ServerUUID") == server.uuid
    assert re.fullmatch(r"[A-Z][a-zA-Z0-9]*", get("ServerType"))
    assert re.fullmatch(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?(_[_a-zA-Z0-9]+)?",
                        get("ServerVersion"))
    assert re.fullmatch(r"https?://.+", get("ServerVendorURL"))
    assert "412" in get("ServerDescription")


@pytest.mark.parametrize("identifier, kind, detail", [
    ("org.silastandard/examples/TemperatureController/v1", "definedExecutionError",
     SILA_SERVICE + "/DefinedExecutionError/UnimplementedFeature"),
    ("SiLAService", "validationError",
     SILA_SERVICE + "/Command/GetFeatureDefinition/Parameter/FeatureIdentifier"),
], ids=["unimplemented feature", "not a feature identifier"])
def test_unknown_feature_definitions_are_refused(stubs, client, identifier, kind, detail):
    with pytest.raises(grpc.RpcError) as raised:
        call(client.service.GetFeatureDefinition, stubs.service.GetFeatureDefinition_Parameters(
            FeatureIdentifier=stubs.framework.String(value=identifier)))
    error = sila_error(stubs, raised.value)
    assert error.WhichOneof("error") == kind
    found = getattr(error, kind)
    assert detail in (found.errorIdentifier if kind == "definedExecutionError" else found.parameter)


def test_name_and_uuid_are_kept_from_one_start_to_the_next(stubs, simulator, start_server, connect):
    first = start_server(simulator)
    client = connect(first)
    call(client.service.SetServerName, stubs.service.SetServerName_Parameters(
        ServerName=stubs.framework.String(value="Shaker by the window")))
    with pytest.raises(grpc.RpcError) as raised:
        call(client.service.SetServerName, stubs.service.SetServerName_Parameters(
            ServerName=stubs.framework.String(value="x" * 256)))
    assert sila_error(stubs, raised.value).validationError.parameter == \
        SILA_SERVICE + "/Command/SetServerName/Parameter/ServerName"
    assert first.end() == 0

    second = start_server(simulator)
    client = connect(second)
    assert second.uuid == first.uuid
    name = call(client.service.Get_ServerName, stubs.service.Get_ServerName_Parameters())
    assert name.ServerName.value == "Shaker by the window"


def test_plain_text_only_when_asked_and_tls_needs_the_certificate(stubs, simulator, start_server,
                                                                 connect):
    insecure = start_server(simulator, "--insecure")
    uuid = call(connect(insecure).service.Get_ServerUUID, stubs.service.Get_ServerUUID_Parameters())
    assert uuid.ServerUUID.value == insecure.uuid
    assert insecure.end() == 0

    secure = start_server(simulator)
    plain = grpc.insecure_channel(f"localhost:{secure.port}")
    with pytest.raises(grpc.RpcError) as raised:
        stubs.service_grpc.SiLAServiceStub(plain).Get_ServerUUID(
            stubs.service.Get_ServerUUID_Parameters(), timeout=5)
    assert raised.value.code() == grpc.StatusCode.UNAVAILABLE
    plain.close()
    uuid = call(connect(secure).service.Get_ServerUUID, stubs.service.Get_ServerUUID_Parameters())
    assert uuid.ServerUUID.value == secure.uuid


def test_given_certificate_is_served(stubs, simulator, start_server, connect, tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    server = start_server(simulator, "--cert", str(cert), "--key", str(key))
    channel = grpc.secure_channel(f"localhost:{server.port}",
                                  grpc.ssl_channel_credentials(cert.read_bytes()))
    stub = stubs.service_grpc.SiLAServiceStub(channel)
    assert stub.Get_ServerUUID(stubs.service.Get_ServerUUID_Parameters(),
                               timeout=10).ServerUUID.value == server.uuid
    channel.close()


def test_features_follow_what_the_instrument_has(stubs, start_simulator, start_server, connect):
    server = start_server(start_simulator("--no-clamp", "--no-shake"))
    features = call(connect(server).service.Get_ImplementedFeatures,
                    stubs.service.Get_ImplementedFeatures_Parameters())
    assert [feature.value for feature in features.ImplementedFeatures] == \
        [SILA_SERVICE, TEMPERATURE, DEVICE, SIMULATION, LOCK]
