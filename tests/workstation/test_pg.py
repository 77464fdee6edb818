"""`vx pg` against the cloud API stand-in and a real PostgreSQL server that
only accepts client certificates of the test CA; `psql` for real, driven
through a pseudo-terminal."""
import os
import re
import shutil
import subprocess

import pexpect
import pytest
import yaml
from cryptography import x509
from cryptography.hazmat.primitives import serialization

from pgserver import PostgresServer, pg_bindir, unprivileged_user

DATABASES = [{"id": "d1", "slug": "appdb", "status": "online"},
             {"id": "d2", "slug": "olddb", "status": "offline"}]


@pytest.fixture()
def postgres(workstation):
    if pg_bindir() is None or shutil.which("psql") is None:
        pytest.skip("PostgreSQL server binaries or psql are not installed")
    if os.geteuid() == 0 and unprivileged_user() is None:
        pytest.skip("running as root without an unprivileged user to run the server as")
    server = PostgresServer(workstation.ca, ["appdb", "olddb"]).start()
    yield server
    server.cleanup()


def _spawn(ws, *args):
    return pexpect.spawn(ws.vx, list(args), env=ws.env, encoding="utf-8", timeout=60, dimensions=(40, 200))


def _pg_dir(ws):
    return os.path.join(ws.home, ws.conf_dir_name, "pg")


def test_databases_list(workstation):
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    out = ws.run("pg", "databases", "list").stdout.splitlines()
    assert out[0].split() == ["ID", "SLUG", "STATUS"]
    assert [line.split() for line in out[1:]] == [["d1", "appdb", "online"], ["d2", "olddb", "offline"]]
    ws.api.set_state(databases=[])
    r = ws.run("pg", "databases", "list")
    assert r.stdout == "" and "test-org" in r.stderr


def test_shell_runs_psql_with_the_written_credentials(workstation, postgres):
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    child = _spawn(ws, "pg", "shell", "--server-host", "127.0.0.1", "--server-port", str(postgres.port))
    child.expect("Select a database, offline databases are not shown")
    child.expect("appdb")
    assert "olddb" not in child.before + child.after
    child.sendline("")
    child.expect(r"appdb=[#>] ")
    for _ in range(2):  # Ctrl-C belongs to psql; vx must outlive it
        child.sendintr()
        child.expect(r"appdb=[#>] ")
    child.sendline("select 6 * 7 as answer, current_database();")
    child.expect(r"42 \| appdb")
    child.sendline(r"\q")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0, child.before
    for name in ("cert.pem", "key.pem", "ca.pem"):
        assert os.stat(os.path.join(_pg_dir(ws), name)).st_mode & 0o777 == 0o600
    assert sorted(os.listdir(_pg_dir(ws))) == ["ca.pem", "cert.pem", "key.pem"]


def test_shell_fails_when_psql_fails(workstation, postgres):
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    child = _spawn(ws, "pg", "shell", "--server-host", "127.0.0.1", "--server-port", str(postgres.port))
    child.expect("appdb")
    child.sendline("")
    child.expect(r"appdb=[#>] ")
    child.sendline(r"\! kill -9 $PPID")  # psql's own process ends abnormally
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1


def _credentials(ws, port):
    child = _spawn(ws, "pg", "credentials", "--server-host", "127.0.0.1", "--server-port", str(port))
    child.expect("Select a database")
    child.expect("appdb")
    child.expect("olddb")  # credentials offer offline databases too
    child.sendline("")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0, child.before
    m = re.search(r'"(host=127\.0\.0\.1 port=%d dbname=appdb sslmode=verify-ca sslcert=.*)"' % port, child.before)
    assert m, child.before
    return m.group(1)


def _files(ws):
    d = _pg_dir(ws)
    return {name: open(os.path.join(d, name), "rb").read() for name in ("cert.pem", "key.pem", "ca.pem")}


def test_credentials_print_a_connection_string_psql_accepts(workstation, postgres):
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    conn = _credentials(ws, postgres.port)
    d = _pg_dir(ws)
    # The home directory holds a blank: the paths are single-quoted.
    assert conn.endswith("sslcert='%s/cert.pem' sslkey='%s/key.pem' sslrootcert='%s/ca.pem'" % (d, d, d))
    r = subprocess.run(["psql", conn, "-Atc", "select current_database()"], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "appdb", r.stderr

    # Each run writes a new matching key and certificate.
    first = _files(ws)
    _credentials(ws, postgres.port)
    second = _files(ws)
    assert first["key.pem"] != second["key.pem"] and first["cert.pem"] != second["cert.pem"]
    assert first["ca.pem"] == second["ca.pem"] == ws.ca.cert_pem
    key = serialization.load_pem_private_key(second["key.pem"], None)
    cert = x509.load_pem_x509_certificate(second["cert.pem"])
    assert cert.public_key().public_numbers() == key.public_key().public_numbers()


def test_no_online_database_and_invalid_base64(workstation):
    ws = workstation
    ws.api.set_state(databases=[DATABASES[1]])
    r = ws.run("pg", "shell", check=False)
    assert r.returncode == 1 and "there are no databases online to connect to" in r.stderr
    ws.api.set_state(databases=DATABASES, cert_override="not*base64")
    r = ws.run("pg", "credentials", check=False)
    assert r.returncode == 1 and "illegal base64 data" in r.stderr
    assert not os.path.exists(_pg_dir(ws))


def test_database_flag_answers_the_prompt_and_json_list(workstation, postgres):
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    server = ["--server-host", "127.0.0.1", "--server-port", str(postgres.port)]
    # Standard input is no terminal here: without the flag the prompt names it.
    r = ws.run("pg", "credentials", *server, check=False)
    assert r.returncode == 1
    assert r.stderr.strip().splitlines()[-1] == \
        "[✘] cannot prompt: standard input is not a terminal; use --database instead"
    r = ws.run("pg", "credentials", "--database", "olddb", *server)  # credentials offer offline ones too
    assert "dbname=olddb" in r.stderr
    r = ws.run("pg", "shell", "--database", "olddb", *server, check=False)
    assert r.returncode == 1 and 'there is no database "olddb" to connect to (offline databases are not offered)' \
        in r.stderr
    r = ws.run("pg", "credentials", "--database", "nosuch", *server, check=False)
    assert r.returncode == 1 and 'there is no database "nosuch" to connect to' in r.stderr
    r = subprocess.run([ws.vx, "pg", "shell", "--database", "appdb", *server], env=ws.env, capture_output=True,
                       text=True, timeout=60, input="select current_database();\n")
    assert r.returncode == 0, r.stderr
    assert "appdb" in r.stdout

    import json
    r = ws.run("pg", "databases", "list", "-o", "json")
    assert json.loads(r.stdout) == DATABASES
    import yaml
    assert yaml.safe_load(ws.run("pg", "databases", "list", "--output", "yaml").stdout) == DATABASES
    assert ws.run("pg", "databases", "list", "-o", "name").stdout == "".join(d["slug"] + "\n" for d in DATABASES)
    r = ws.run("pg", "databases", "list", "--output", "xml", check=False)
    assert r.returncode == 1 and 'invalid value "xml" for flag --output' in r.stderr
    ws.api.set_state(databases=[])
    r = ws.run("pg", "databases", "list", "--output", "json")
    assert json.loads(r.stdout) == [] and r.stderr == ""


def test_credentials_for_scripts_uri_json_and_pkcs8(workstation, postgres):
    import datetime
    import json
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    server = ["--server-host", "127.0.0.1", "--server-port", str(postgres.port)]
    d = _pg_dir(ws)

    def works(conn, user=None):
        r = subprocess.run(["psql", "-X", "-At", conn, "-c", "select current_database(), current_user"],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        return r.stdout.strip()

    # The URI is the only thing on standard output; psql reads it as printed
    # (the home directory's blank percent-encoded). Its user is the
    # certificate's subject, as a server checking certificates wants it.
    r = ws.run("pg", "credentials", "--database", "appdb", "--output", "uri", *server)
    uri = r.stdout.strip()
    assert r.stdout == uri + "\n" and uri.startswith("postgresql://") and "%20" in uri, r.stdout
    cn = x509.load_pem_x509_certificate(_files(ws)["cert.pem"]).subject.rfc4514_string().split(",")
    user = next(p[3:] for p in cn if p.startswith("CN="))
    assert uri.startswith("postgresql://%s@127.0.0.1:%d/appdb?sslmode=verify-ca&sslcert=" % (user, postgres.port))
    postgres.psql("postgres", 'CREATE ROLE "%s" LOGIN' % user)
    assert works(uri) == "appdb|" + user

    r = ws.run("pg", "credentials", "--database", "appdb", "-o", "json", "--key-format", "pkcs8", *server)
    doc = json.loads(r.stdout)
    assert list(doc) == ["host", "port", "database", "user", "sslmode", "sslcert", "sslkey", "sslrootcert",
                         "expiresAt", "connectionString"]
    assert (doc["host"], doc["port"], doc["database"], doc["user"], doc["sslmode"]) == \
        ("127.0.0.1", postgres.port, "appdb", user, "verify-ca")
    assert (doc["sslcert"], doc["sslkey"], doc["sslrootcert"]) == (d + "/cert.pem", d + "/key.pem", d + "/ca.pem")
    cert = x509.load_pem_x509_certificate(_files(ws)["cert.pem"])
    assert datetime.datetime.fromisoformat(doc["expiresAt"].replace("Z", "+00:00")) == cert.not_valid_after_utc
    # The key is PKCS #8 (what JDBC reads), and libpq and openssl read it too.
    assert _files(ws)["key.pem"].startswith(b"-----BEGIN PRIVATE KEY-----\n")
    assert subprocess.run(["openssl", "pkey", "-in", doc["sslkey"], "-noout"], capture_output=True).returncode == 0
    assert works(doc["connectionString"]).startswith("appdb|")
    r = ws.run("pg", "credentials", "--database", "appdb", "-o", "yaml", *server)
    ydoc = yaml.safe_load(r.stdout)
    assert sorted(ydoc) == sorted(doc) and ydoc["port"] == postgres.port and ydoc["user"] == user

    # Without the flags nothing changes: the quoted string on standard error, a SEC 1 key.
    r = ws.run("pg", "credentials", "--database", "appdb", *server)
    assert r.stdout == "" and r.stderr.startswith('"host=127.0.0.1 port=%d dbname=appdb' % postgres.port)
    assert _files(ws)["key.pem"].startswith(b"-----BEGIN EC PRIVATE KEY-----\n")
    for flag, value in (("--output", "xml"), ("--key-format", "der")):
        r = ws.run("pg", "credentials", "--database", "appdb", flag, value, *server, check=False)
        assert r.returncode == 1 and 'invalid value "%s" for flag %s' % (value, flag) in r.stderr, r.stderr


def test_prompt_with_standard_output_redirected_is_drawn_on_the_terminal(workstation, postgres, tmp_path):
    # `vx pg credentials -o uri > f` in a terminal: the question appears on
    # the terminal (standard error), and the file receives the URI alone.
    ws = workstation
    ws.api.set_state(databases=DATABASES)
    out = tmp_path / "uri"
    cmd = "exec '%s' pg credentials --server-host 127.0.0.1 --server-port %d --output uri > '%s'" % (
        ws.vx, postgres.port, out)
    child = pexpect.spawn("sh", ["-c", cmd], env=ws.env, encoding="utf-8", timeout=60, dimensions=(40, 200))
    child.expect("Select a database")
    child.expect("olddb")
    child.sendline("")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0, child.before
    text = out.read_text()
    assert text.startswith("postgresql://") and text.count("\n") == 1 and "Select" not in text, text
