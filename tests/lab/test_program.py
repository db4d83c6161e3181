"""zelvo_lab as a program: its command line and files, add-user, and the ready line.

The program comes from ctest (ZELVO_LAB). No SiLA server runs here: the view serves its page for
no shaker, which is all these tests need.
"""

import http.client
import json
import os
import re
import signal
import ssl
import stat
import subprocess

import pytest

READY = re.compile(r"^zelvo_lab ready: (https?)://127\.0\.0\.1:(\d+)/$")
# Generous: the machine is loaded, and nothing here waits for a short window.
TIMEOUT = 60


def run(*arguments, stdin=""):
    return subprocess.run([os.environ["ZELVO_LAB"], *arguments], input=stdin,
                          capture_output=True, text=True, timeout=TIMEOUT)


def add_user(users, name, password):
    ended = run("add-user", "--users", str(users), name, stdin=password + "\n")
    assert ended.returncode == 0, ended.stderr
    return ended


class Lab:
    """zelvo_lab serving on a free port of 127.0.0.1, without discovery or servers."""

    def __init__(self, tmp_path, *options):
        self.process = subprocess.Popen(
            [os.environ["ZELVO_LAB"], "--no-discovery", "--http-port", "0",
             "--records", str(tmp_path / "runs.sqlite"), "--pins", str(tmp_path / "pins.json"),
             *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().rstrip("\n")
        ready = READY.match(line)
        if not ready:
            self.process.kill()
            raise AssertionError(f"not ready: {line!r} {self.process.stderr.read()}")
        self.scheme, self.port = ready.group(1), int(ready.group(2))

    def connection(self):
        if self.scheme == "http":
            return http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=TIMEOUT,
                                           context=context)

    def request(self, method, path, body=None, headers=None):
        connection = self.connection()
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        content = response.read()
        connection.close()
        return response, content

    def end(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        return self.process.wait(timeout=TIMEOUT)


@pytest.mark.parametrize("arguments, message", [
    (["--bogus"], "zelvo_lab: unknown option '--bogus'\nTry 'zelvo_lab --help'.\n"),
    (["--http-port", "x"], "zelvo_lab: --http-port needs a number from 0 to 65535, not 'x'\n"
                           "Try 'zelvo_lab --help'.\n"),
    (["--allow-control"], "zelvo_lab: --allow-control needs HTTPS (--https-cert and --https-key)"
                          "\nTry 'zelvo_lab --help'.\n"),
    (["--config", "/nonexistent/lab.conf"],
     "zelvo_lab: cannot read the configuration file /nonexistent/lab.conf: No such file or "
     "directory\n"),
    (["add-user"], "zelvo_lab: add-user needs a NAME\nTry 'zelvo_lab --help'.\n"),
    (["add-user", "--users", "/nonexistent/users", "not a name"],
     "zelvo_lab: 'not a name' is not a user name (1 to 64 of A-Z a-z 0-9 . _ -)\n"),
])
def test_a_wrong_option_or_file_ends_with_status_2_and_says_why(arguments, message):
    ended = run(*arguments, stdin="secret\n")
    assert (ended.returncode, ended.stderr, ended.stdout) == (2, message, "")


def test_a_wrong_file_met_at_start_ends_with_status_2(tmp_path):
    users = tmp_path / "users"
    add_user(users, "anna", "secret")
    os.chmod(users, 0o620)
    ended = run("--no-discovery", "--http-port", "0", "--users", str(users))
    assert (ended.returncode, ended.stdout) == (2, "")
    assert ended.stderr == f"zelvo_lab: {users} is writable by others than its owner\n"
    config = tmp_path / "lab.conf"
    config.write_text("http-port = 0\nbogus = 1\n")
    ended = run("--config", str(config))
    assert (ended.returncode, ended.stderr) == (2, f"zelvo_lab: {config}:2: unknown key 'bogus'\n")


def test_add_user_reads_one_line_of_standard_input_and_keeps_it_hashed(tmp_path):
    users = tmp_path / "users"
    add_user(users, "anna", "first secret")
    add_user(users, "ben", "other secret")
    add_user(users, "anna", "second secret")
    content = users.read_text()
    assert [line.split(":")[0] for line in content.splitlines()] == ["anna", "ben"]
    assert re.fullmatch(r"(\w+:scrypt\$32768\$8\$1\$[A-Za-z0-9+/=]{24}\$[A-Za-z0-9+/=]{44}\n)+",
                        content), content
    assert "secret" not in content
    assert stat.S_IMODE(os.stat(users).st_mode) == 0o600
    ended = run("add-user", "--users", str(users), "carl", stdin="")
    assert (ended.returncode, ended.stderr) == (1, "zelvo_lab: no password on standard input\n")
    assert "carl" not in users.read_text()


def test_the_ready_line_names_the_free_port_it_serves_on_until_sigterm(tmp_path):
    lab = Lab(tmp_path)
    response, content = lab.request("GET", "/api/session")
    assert response.status == 200
    assert json.loads(content) == {"control": False, "login": None, "user": None, "csrf": None}
    response, content = lab.request("POST", "/api/shakers/x/stop")
    assert (response.status, json.loads(content)) == (403, {"error": "control is not allowed"})
    assert lab.end() == 0
    assert lab.process.stdout.read() == ""


def test_with_control_allowed_a_user_logs_in_over_https(tmp_path):
    key, certificate = tmp_path / "web.key", tmp_path / "web.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
                    "-keyout", str(key), "-out", str(certificate)],
                   check=True, capture_output=True, timeout=TIMEOUT)
    users = tmp_path / "users"
    add_user(users, "anna", "right one")
    lab = Lab(tmp_path, "--https-cert", str(certificate), "--https-key", str(key),
              "--users", str(users), "--allow-control")
    assert lab.scheme == "https"
    login = json.dumps({"user": "anna", "password": "wrong one"})
    response, content = lab.request("POST", "/api/login", login, {"Content-Type": "application/json"})
    assert (response.status, json.loads(content)) == (401, {"error": "wrong user name or password"})
    login = json.dumps({"user": "anna", "password": "right one"})
    response, content = lab.request("POST", "/api/login", login, {"Content-Type": "application/json"})
    assert response.status == 200
    cookie = response.getheader("Set-Cookie").split(";")[0]
    csrf = json.loads(content)["csrf"]
    response, content = lab.request("GET", "/api/session", headers={"Cookie": cookie})
    assert json.loads(content) == {"control": True, "login": "password", "user": "anna",
                                   "csrf": csrf}
    response, content = lab.request("POST", "/api/shakers/none/stop",
                                    headers={"Cookie": cookie, "X-CSRF-Token": csrf})
    assert (response.status, json.loads(content)) == (404, {"error": "no such shaker"})
    assert lab.end(signal.SIGINT) == 0
    log = lab.process.stderr.read()
    assert "wrong login for the user 'anna' from 127.0.0.1" in log
    assert "right one" not in log and "wrong one" not in log


def make_certificate(folder, name, issuer=None):
    """A key and certificate with the subject CN `name`, signed by `issuer` (key, certificate)
    or else by itself; returns (key, certificate)."""
    key, certificate = folder / f"{name}.key", folder / f"{name}.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", str(key)],
                   check=True, capture_output=True, timeout=TIMEOUT)
    request = ["openssl", "req", "-new", "-key", str(key), "-subj", f"/CN={name}"]
    if issuer is None:
        subprocess.run([*request, "-x509", "-days", "1", "-out", str(certificate)],
                       check=True, capture_output=True, timeout=TIMEOUT)
    else:
        signing = subprocess.run(request, check=True, capture_output=True, timeout=TIMEOUT)
        subprocess.run(["openssl", "x509", "-req", "-days", "1", "-CA", str(issuer[1]),
                        "-CAkey", str(issuer[0]), "-set_serial", "2", "-out", str(certificate)],
                       input=signing.stdout, check=True, capture_output=True, timeout=TIMEOUT)
    return key, certificate


def test_a_client_certificate_of_the_users_ca_logs_its_cn_in(tmp_path):
    web_key, web_certificate = make_certificate(tmp_path, "127.0.0.1")
    users_ca = make_certificate(tmp_path, "users-ca")
    anna_key, anna_certificate = make_certificate(tmp_path, "anna", issuer=users_ca)
    lab = Lab(tmp_path, "--https-cert", str(web_certificate), "--https-key", str(web_key),
              "--https-client-ca", str(users_ca[1]), "--allow-control")

    def session(with_certificate):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        if with_certificate:
            context.load_cert_chain(anna_certificate, anna_key)
        connection = http.client.HTTPSConnection("127.0.0.1", lab.port, timeout=TIMEOUT,
                                                 context=context)
        connection.request("GET", "/api/session")
        return json.loads(connection.getresponse().read())

    anonymous = session(with_certificate=False)
    assert anonymous == {"control": True, "login": None, "user": None, "csrf": None}
    anna = session(with_certificate=True)
    assert (anna["login"], anna["user"]) == ("certificate", "anna")
    assert re.fullmatch(r"[0-9a-f]{64}", anna["csrf"])
    assert session(with_certificate=True)["csrf"] == anna["csrf"]
    assert lab.end() == 0
