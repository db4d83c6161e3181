"""zelvo_sila_server with a configuration file: the address, the port and the records file come
from the file, which counts after the options before it; a wrong line ends the server before it
touches the instrument, naming the file and the line."""

import os
import socket
import subprocess

import grpc
import pytest
from conftest import Client
from test_records import ended_record
from test_runs import info_statuses, shake

# An address of the loopback interface that is not the default one.
ADDRESS = "127.0.0.2"


def free_port(address):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def test_address_port_and_records_come_from_the_file(stubs, simulator, start_server, tmp_path):
    port = free_port(ADDRESS)
    records = tmp_path / "instrument" / "runs.sqlite"
    config = tmp_path / "server.conf"
    config.write_text("# One instrument of the lab\n"
                      f"address = {ADDRESS}\n"
                      f"grpc-port = {port}\n"
                      f'records = "{records}"\n')
    # The fixture's own --grpc-port 0 comes first: the file wins over it.
    server = start_server(simulator, "--config", str(config))
    assert (server.address, server.port) == (ADDRESS, port)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=10).close()

    credentials = grpc.ssl_channel_credentials(server.certificate())
    client = Client(stubs, grpc.secure_channel(f"{ADDRESS}:{port}", credentials))
    try:
        uuid = shake(stubs, client, duration=6)
        assert info_statuses(stubs, client, uuid)[-1][0] == "finishedSuccessfully"
        record_id = client.shaking.Shake_Result(uuid, timeout=30).RunRecordId.value
    finally:
        client.channel.close()
    # ctest points $ZELVO_RUNS_DB elsewhere: the file's records option wins.
    row, _ = ended_record(records, record_id)
    assert (row["front_end"], row["end_how"]) == ("sila", "finished")


@pytest.mark.parametrize("option", ["--config", "--config-if-present"])
def test_a_wrong_line_ends_the_server_with_its_file_and_line(tmp_path, option):
    config = tmp_path / "server.conf"
    config.write_text("address = 0.0.0.0\n\ngrpc-port = fifty\n")
    # No such serial port: a server that got past its options would end with status 1.
    ended = subprocess.run([os.environ["ZELVO_SILA_SERVER"], "-p", str(tmp_path / "none"),
                            option, str(config)], capture_output=True, text=True, timeout=60)
    assert ended.returncode == 2
    assert ended.stderr == (f"zelvo_sila_server: {config}:3: grpc-port needs a number from 0 to "
                            "65535, not 'fifty'\n")
    assert ended.stdout == ""
