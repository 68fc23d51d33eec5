"""Shared fixture of the catalog tests: a small generated library grown to a large catalog, and a
service process on a private port, reached over TLS with the host names of the real set-up."""
import atexit
import http.client
import json
import os
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

CATALOG_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, CATALOG_DIR)

from catalogd import config, search  # noqa: E402,F401

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
CA_FILE = os.environ.get("TALLOWMERE_TEST_CA", "/etc/tallowmere/ca/rootCA.pem")
API_HOST = config.DEFAULT_API_HOST
MEDIA_HOST = config.DEFAULT_MEDIA_HOST
MIN_VERSION = "1.0.0"
APP_VERSION = "1.2.0"
TEST_SIZE = int(os.environ.get("TALLOWMERE_TEST_LIBRARY_SIZE", "60"))
TEST_SCALE = int(os.environ.get("TALLOWMERE_TEST_SCALE", "0"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def data_dir():
    """The test library: made once per run (or reused from TALLOWMERE_TEST_DATA)."""
    path = os.environ.get("TALLOWMERE_TEST_DATA")
    if not path:
        path = os.path.join(tempfile.mkdtemp(prefix="catalog-test-"), "data")
        os.environ["TALLOWMERE_TEST_DATA"] = path
        atexit.register(shutil.rmtree, os.path.dirname(path), True)
    if not os.path.exists(os.path.join(path, "catalog.sqlite3")):
        args = [PYTHON, "-m", "catalogd", "--data", path, "ensure", "--size", str(TEST_SIZE)]
        if TEST_SCALE:
            args += ["--scale", str(TEST_SCALE)]
        subprocess.run(args, cwd=CATALOG_DIR, check=True)
    return path


class Service:
    """A catalog process on a private port; links it hands out carry that port."""

    def __init__(self, data, port=None, **settings):
        self.data = data
        self.port = port or free_port()
        self.log_path = os.path.join(os.path.dirname(data), f"service-{self.port}.log")
        # Tests sign up far more accounts from one address than any person would.
        self.settings = {"signup_limit": 100000, **settings}
        self.proc = None

    def start(self, ready_within=90):
        """Starts the process and waits until it accepts connections. Readiness, not a figure: the
        100 000-sound index alone takes 5 s, far more on a busy machine. A process that is not ready
        in time is stopped, never left behind."""
        args = [PYTHON, "-m", "catalogd", "--data", self.data, "serve", "--listen", f"127.0.0.1:{self.port}",
                "--min-app-version", MIN_VERSION]
        if self.port != 443:  # links name the port only when it is not the standard one
            args += ["--public-media-port", str(self.port)]
        for k, v in self.settings.items():
            args += ["--" + k.replace("_", "-"), str(v)]
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen(args, cwd=CATALOG_DIR, stdout=self.log, stderr=self.log)
        deadline = time.time() + ready_within
        while time.time() < deadline:
            if self.proc.poll() is not None:
                self.stop()
                raise RuntimeError(f"the catalog service stopped: {open(self.log_path).read()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise RuntimeError("the catalog service did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        if self.proc:
            self.log.close()
        self.proc = None

    def client(self, **kw):
        return Client(self.port, **kw)

    def rows(self, sql, args=()):
        """Reads the service's store directly (tests only; read-only)."""
        conn = sqlite3.connect(f"file:{self.data}/catalog.sqlite3?mode=ro", uri=True)
        try:
            return [tuple(r) for r in conn.execute(sql, args)]
        finally:
            conn.close()

    def write(self, sql, args=()):
        """Changes the store behind the service's back (tests only: ageing a token, say)."""
        conn = sqlite3.connect(f"{self.data}/catalog.sqlite3", timeout=30)
        try:
            with conn:
                conn.execute(sql, args)
        finally:
            conn.close()

    def catalogd(self, *args):
        """Runs a catalogd command on this service's store."""
        return subprocess.run([PYTHON, "-m", "catalogd", "--data", self.data, *args], cwd=CATALOG_DIR, check=True,
                              capture_output=True)


_tls = None


def tls_context():
    global _tls
    if _tls is None:
        _tls = ssl.create_default_context(cafile=CA_FILE)
    return _tls


class _Conn(http.client.HTTPSConnection):
    """Connects to 127.0.0.1 but verifies the certificate for the real host name."""

    source = None  # a loopback address of its own (127.0.0.x), to be a different caller

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout,
                                        source_address=(self.source, 0) if self.source else None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    @property
    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def error(self):
        e = self.json["error"]
        return e["code"], e["message"]


class Client:
    def __init__(self, port, device="device-A", version=APP_VERSION, token=None, source=None):
        self.port, self.device, self.version, self.token, self.source = port, device, version, token, source
        self._conn = None

    def close(self):
        if self._conn is not None:
            self._conn.close()
            self._conn = None

    __del__ = close

    def _connection(self, host):
        if self._conn is None or self._conn.host != host:
            self._conn = _Conn(host, self.port, context=tls_context(), timeout=30)
            self._conn.source = self.source
        return self._conn

    def request(self, method, path, body=None, headers=None, host=API_HOST, raw_body=None):
        h = {}
        if self.device is not None:
            h["X-Device-Id"] = self.device
        if self.version is not None:
            h["X-App-Version"] = self.version
        if self.token:
            h["Authorization"] = "Bearer " + self.token
        data = raw_body
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        for attempt in (1, 2):
            conn = self._connection(host)
            try:
                conn.request(method, path, body=data, headers=h)
                r = conn.getresponse()
                return Response(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError, ssl.SSLEOFError):
                self.close()  # a kept-alive connection the server closed: try once on a new one
                if attempt == 2:
                    raise
            except Exception:
                self.close()
                raise

    def get(self, path, **params):
        q = urllib.parse.urlencode({k: v for k, v in params.items() if v is not None and v != ""})
        return self.request("GET", path + ("?" + q if q else ""))

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body, **kw)

    def fetch(self, url, headers=None):
        """A plain GET of a media link, as the plug-in does it: no credentials."""
        u = urllib.parse.urlsplit(url)
        conn = _Conn(u.hostname, u.port or 443, context=tls_context(), timeout=30)
        conn.request("GET", u.path + ("?" + u.query if u.query else ""), headers=headers or {})
        r = conn.getresponse()
        resp = Response(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
        conn.close()
        return resp


_counter = [0]


def new_account(service, device="device-A", name="Test User"):
    """Signs up a fresh account; returns (client with its token, e-mail, password)."""
    _counter[0] += 1
    email = f"user{_counter[0]}-{os.getpid()}-{time.time_ns() % 10**9}@example.com"
    password = "a long enough passphrase"
    c = service.client(device=device)
    r = c.post("/v1/auth/signup", {"name": name, "email": email, "password": password, "deviceName": "Test box"})
    assert r.status == 200, r.body
    c.token = r.json["token"]
    return c, email, password


FORM = os.environ.get("TALLOWMERE_TEST_FORM", "embedded")


class ProductionService:
    """The production form (PostgreSQL, API workers, nginx) that the test group started with
    catalog/production/start.sh; TALLOWMERE_TEST_PROD_STATE names its state folder."""

    def __init__(self, state):
        self.state = state
        env = {}
        with open(os.path.join(state, "catalog.env")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                env[name] = value.strip("'")
        self.database = env["TALLOWMERE_CATALOG_DATABASE"]
        self.data = env["TALLOWMERE_CATALOG_DATA"]
        self.port = int(env["TALLOWMERE_PROD_LISTEN"].rpartition(":")[2])
        self.log_path = os.path.join(state, "logs", "api.log")

    def client(self, **kw):
        return Client(self.port, **kw)

    def _conn(self):
        from catalogd import pgdb
        return pgdb.Connection(self.database)

    def rows(self, sql, args=()):
        conn = self._conn()
        try:
            return [tuple(r) for r in conn.execute(sql, args).fetchall()]
        finally:
            conn.close()

    def write(self, sql, args=()):
        conn = self._conn()
        try:
            conn.execute(sql, args)
        finally:
            conn.close()

    def catalogd(self, *args):
        return subprocess.run([PYTHON, "-m", "catalogd", "--data", self.data, "--database", self.database, *args],
                              cwd=CATALOG_DIR, check=True, capture_output=True)

    def stop(self):
        pass


def embedded_only(test):
    """For tests of the embedded form's own process (restarts, its SQLite file, its demo generator)."""
    import unittest
    return unittest.skipIf(FORM == "production", "a test of the embedded form's own process")(test)


_shared = {}


def shared_service():
    """One service for all test modules of a run."""
    if FORM == "production":
        if "service" not in _shared:
            _shared["service"] = ProductionService(os.environ["TALLOWMERE_TEST_PROD_STATE"])
        return _shared["service"]
    if "service" not in _shared:
        _shared["service"] = Service(data_dir()).start()
        atexit.register(_shared["service"].stop)
    return _shared["service"]
