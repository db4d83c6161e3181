#!/usr/bin/python3
"""A PostgreSQL server of a test's own: Debian's postgresql binaries, a cluster in a scratch
folder, listening on 127.0.0.1 at a free port only (no Unix socket), with trust authentication
for the local superuser "zelvo_admin". PostgreSQL refuses to run as root, so under root the
cluster belongs to the unprivileged user "nobody" and its programs run as that user.

With TLS (made so on the first start, kept on later ones): the server has a certificate for
"localhost" signed by a CA of the test's own (ca_certificate; other_ca_certificate signed nothing),
and every role but "zelvo_admin" must come over TLS with its password (scram-sha-256), so that
"host=localhost sslmode=verify-full sslrootcert=CA" is tried as a lab would use it.

As a program (for ctest fixtures and scripts):
    scratch_postgres.py start DIR [--tls]
                                       starts (making the cluster on the first start) and prints
                                       the connection string of its database "postgres"
    scratch_postgres.py stop DIR       stops it (fast shutdown)
    scratch_postgres.py kill DIR       ends it at once (SIGKILL), as a crash would
    scratch_postgres.py conninfo DIR   prints the connection string again

As a module: `Scratch(folder).start()` (or `Scratch(folder, tls=True)`) returns the connection
string; stop(), kill() (SIGKILL, an outage without a clean shutdown) and start() again on the same
folder keep the data and the port.
"""

import datetime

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

# Only the tests' superuser is trusted; with TLS every other role brings its password over TLS.
TLS_HBA = f"""host all {ADMIN} 127.0.0.1/32 trust
hostssl all all 127.0.0.1/32 scram-sha-256
"""


def binaries():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    if not found:
        raise RuntimeError("no PostgreSQL server here (Debian's postgresql: scripts/install-deps)")
    return os.path.dirname(found[-1])


def make_certificate(subject, issuer=None, issuer_key=None, dns_name=None):
    """A key and a certificate valid for a day: a CA's when there is no issuer, else a server's
    for `dns_name` signed by the issuer. Returns both in PEM."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(name)
               .issuer_name(issuer.subject if issuer else name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(minutes=5))
               .not_valid_after(now + datetime.timedelta(days=1))
               .add_extension(x509.BasicConstraints(ca=issuer is None, path_length=None),
                              critical=True))
    if dns_name:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(dns_name)]),
                                        critical=False)
    certificate = builder.sign(issuer_key or key, hashes.SHA256())
    key_pem = key.private_bytes(serialization.Encoding.PEM,
                                serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.NoEncryption())
    return certificate, key, certificate.public_bytes(serialization.Encoding.PEM), key_pem


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Scratch:
    def __init__(self, folder, tls=False):
        self.folder = os.path.abspath(folder)
        self.data = os.path.join(self.folder, "data")
        self.port_file = os.path.join(self.folder, "port")
        self.log = os.path.join(self.folder, "server.log")
        self.tls_folder = os.path.join(self.folder, "tls")
        self.ca_certificate = os.path.join(self.tls_folder, "ca.crt")
        self.other_ca_certificate = os.path.join(self.tls_folder, "other-ca.crt")
        self.tls = tls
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

    def _write(self, path, content, mode=0o644):
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "wb") as out:
            out.write(content)
        self._own(path)

    def _make_tls(self):
        os.makedirs(self.tls_folder)
        self._own(self.tls_folder)
        ca, ca_key, ca_pem, _ = make_certificate("Zelvo test CA")
        _, _, server_pem, server_key_pem = make_certificate("localhost", ca, ca_key, "localhost")
        other_pem = make_certificate("Zelvo other test CA")[2]
        self._write(self.ca_certificate, ca_pem)
        self._write(self.other_ca_certificate, other_pem)
        self._write(os.path.join(self.tls_folder, "server.crt"), server_pem)
        # PostgreSQL takes a key only its own user can read.
        self._write(os.path.join(self.tls_folder, "server.key"), server_key_pem, 0o600)
        self._write(os.path.join(self.data, "pg_hba.conf"), TLS_HBA.encode())

    def _tls_settings(self):
        if not os.path.isdir(self.tls_folder):
            return ""
        return (f"-c ssl=on -c ssl_cert_file={self.tls_folder}/server.crt "
                f"-c ssl_key_file={self.tls_folder}/server.key ")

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
            if self.tls:
                self._make_tls()
        for attempt in range(3):
            try:
                self._as_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", self.log,
                                "-w", "-t", str(START_WAIT), "-o",
                                f"-c listen_addresses=127.0.0.1 -c port={self.port} "
                                "-c unix_socket_directories='' -c fsync=off "
                                "-c max_connections=200 " + self._tls_settings(), "start"],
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
    tls = arguments[2:] == ["--tls"] and arguments[0] == "start"
    if (len(arguments) != (3 if tls else 2)
            or arguments[0] not in ("start", "stop", "kill", "conninfo")):
        print(__doc__, file=sys.stderr)
        return 2
    scratch = Scratch(arguments[1], tls=tls)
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
