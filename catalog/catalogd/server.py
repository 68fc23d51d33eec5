"""The HTTPS front door: one listener that serves the catalog API and the object storage by host name."""
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import api, dates, db, search, security

ALLOWED_HEADERS = "Authorization, Content-Type, X-Device-Id, X-App-Version, X-Device-OS"
MAX_BODY = 1 << 20
CONTENT_TYPES = {".wav": "audio/wav", ".ogg": "audio/ogg", ".mid": "audio/midi", ".png": "image/png",
                 ".zip": "application/zip", ".txt": "text/plain; charset=utf-8"}


def log(msg):
    sys.stderr.write(f"catalog: {msg}\n")
    sys.stderr.flush()


class Request:
    def __init__(self, handler, path, params, body_bytes):
        self.headers = handler.headers
        self.path = path
        self.params = params
        self._body = body_bytes
        self.user = None
        self.address = handler.client_ip()

    def json(self, optional=False):
        if not self._body:
            if optional:
                return {}
            raise api.ApiError(400, "bad_request", "The request needs a JSON body.")
        try:
            value = json.loads(self._body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError, RecursionError):  # RecursionError: nesting thousands deep
            raise api.ApiError(400, "bad_request", "The request body is not valid JSON.")
        if not isinstance(value, dict):
            raise api.ApiError(400, "bad_request", "The request body must be a JSON object.")
        if _has_nul(value):  # no text of ours holds one, and PostgreSQL cannot store one
            raise api.ApiError(400, "bad_request", "The request body holds a NUL character.")
        return value


def _has_nul(value):
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, str):
            if "\x00" in v:
                return True
        elif isinstance(v, dict):
            stack.extend(v.keys())
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TallowmereCatalog/1.0"

    def version_string(self):
        return self.server_version

    # The TLS handshake happens here, on the connection's own thread, so a slow client never holds up accept().
    def setup(self):
        self.request.settimeout(30)
        # Headers and body go out as separate writes; without this a small body can wait for a delayed ACK.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.ssl_context is not None:
            self.request = self.server.ssl_context.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, fmt, *args):  # replaced by one line per request in _finish
        pass

    # ---- plumbing ---------------------------------------------------------------------------

    def _send(self, status, body=b"", content_type="application/json; charset=utf-8", extra=None, head=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if not head and body:
            self.wfile.write(body)
        self._status = status

    def _json(self, status, value):
        self._send(status, json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8"))

    def _error(self, status, code, message, extra=None):
        self._send(status, json.dumps({"error": {"code": code, "message": message}}, separators=(",", ":"),
                                      ensure_ascii=False).encode("utf-8"),
                   extra=extra)

    def client_ip(self):
        """The caller's address; behind our own front door, the one it saw (X-Real-IP, which it sets)."""
        if self.server.cfg.behind_proxy:
            real = (self.headers.get("X-Real-IP") or "").strip()
            if real and len(real) <= 45:
                return real
        return self.client_address[0] if isinstance(self.client_address, tuple) else "local"

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            raise api.ApiError(411, "length_required", "Send the body with a Content-Length.")
        if not length:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise api.ApiError(400, "bad_request", "Bad Content-Length.")
        if n < 0 or n > MAX_BODY:
            # A body of moderate excess is read and dropped so that the client gets to see the answer.
            left = n if 0 < n <= 16 * MAX_BODY else 0
            while left > 0:
                chunk = self.rfile.read(min(65536, left))
                if not chunk:
                    break
                left -= len(chunk)
            self.close_connection = True
            raise api.ApiError(413, "too_large", "The request body is too large.")
        return self.rfile.read(n)

    def _host(self):
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host

    def _dispatch(self, method):
        started = time.perf_counter()
        self._status = 0
        raw_path, _, query = self.path.partition("?")
        try:
            host = self._host()
            cfg = self.server.cfg
            if host == cfg.media_host:
                self._media(method, raw_path, query)
            elif host == cfg.api_host:
                self._api(method, raw_path, query)
            else:
                self._read_body()
                self._error(421, "wrong_host", "This server does not serve that host name.")
        except api.ApiError as e:
            self._error(e.status, e.code, e.message, e.headers)
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True
        except Exception as e:  # a fault of ours: answer 500 and keep serving
            log(f"internal error on {method} {raw_path}: {type(e).__name__}: {e}")
            try:
                self._error(500, "internal", "Something went wrong on our side. Please try again.")
            except OSError:
                self.close_connection = True
        finally:
            self.server.pool.release()
            if not self.server.cfg.quiet:
                # The query is left out: it may hold a link signature.
                log(f"{self._status} {method} {raw_path} {(time.perf_counter() - started) * 1000:.1f} ms")

    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def do_OPTIONS(self):
        self._dispatch("OPTIONS")

    # ---- the API ----------------------------------------------------------------------------

    def _api(self, method, raw_path, query):
        body = self._read_body()
        if method == "OPTIONS":
            self._send(204, extra={"Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                                   "Access-Control-Allow-Headers": ALLOWED_HEADERS,
                                   "Access-Control-Max-Age": "600"})
            return
        path = urllib.parse.unquote(raw_path)
        if method in ("GET", "HEAD") and self._image(path, method == "HEAD"):
            return
        catalog = self.server.catalog
        allowed = []
        for m, pattern, name, needs_user in api.COMPILED_ROUTES:
            match = pattern.fullmatch(path)
            if not match:
                continue
            if m != method:
                allowed.append(m)
                continue
            version = self.headers.get("X-App-Version")
            if version and api.is_below(version, self.server.cfg.min_app_version):
                raise api.ApiError(426, "update_required",
                                   f"This version of Tallowmere is too old. Please update to "
                                   f"{self.server.cfg.latest_app_version} or newer.")
            params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
            req = Request(self, path, params, body)
            if needs_user:
                req.user = catalog.authenticate(req)
            started = time.perf_counter()
            answer = getattr(catalog, name)(req, *match.groups())
            payload = json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
            took = (time.perf_counter() - started) * 1000
            self._send(200, payload, extra={"Server-Timing": f"app;dur={took:.2f}"})
            return
        if allowed:
            raise api.ApiError(405, "method_not_allowed", "This endpoint does not take that method.")
        raise api.ApiError(404, "not_found", "No such endpoint.")

    def _image(self, path, head):
        for pattern, sql, kind in api.IMAGE_ROUTES:
            match = pattern.fullmatch(path)
            if not match:
                continue
            row = self.server.pool.get().execute(sql, (int(match.group(1)),)).fetchone()
            name = row[0] if row else ""
            if kind == "list":
                shots = db.jlist(name)
                i = int(match.group(2))
                name = shots[i] if i < len(shots) else ""
            file_path = self.server.safe_path("images", name) if name else None
            if not file_path or not os.path.isfile(file_path):
                raise api.ApiError(404, "not_found", "No such image.")
            with open(file_path, "rb") as f:
                data = f.read()
            self._send(200, data, CONTENT_TYPES.get(os.path.splitext(name)[1], "application/octet-stream"),
                       {"Cache-Control": "public, max-age=86400"}, head)
            return True
        return False

    # ---- object storage ---------------------------------------------------------------------

    def _media(self, method, raw_path, query):
        self._read_body()
        if method == "OPTIONS":
            self._send(204, extra={"Access-Control-Allow-Methods": "GET, HEAD, OPTIONS",
                                   "Access-Control-Allow-Headers": "Range"})
            return
        if method not in ("GET", "HEAD"):
            raise api.ApiError(405, "method_not_allowed", "Object storage only answers GET and HEAD.")
        verdict = self.server.signer.check(raw_path, query)
        if verdict == "expired":
            raise api.ApiError(403, "link_expired", "This link has expired.")
        if verdict != "ok":
            raise api.ApiError(403, "link_invalid", "This link is not valid.")
        key = urllib.parse.unquote(raw_path.lstrip("/"))
        file_path = self.server.safe_path("media", key)
        if not file_path or not os.path.isfile(file_path):
            raise api.ApiError(404, "not_found", "No such object.")
        if self.server.cfg.accel_media:
            # Behind our front door, which sends the file itself (ranges and all) from its internal location.
            self.send_response(200)
            self.send_header("X-Accel-Redirect", self.server.cfg.accel_media.rstrip("/") + raw_path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self._status = 200
            return
        size = os.path.getsize(file_path)
        start, end, status = 0, size - 1, 200
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and "," not in rng and size > 0:
            a, _, b = rng[6:].partition("-")
            try:
                if a:
                    start, end = int(a), (min(int(b), size - 1) if b else size - 1)
                elif b:
                    start, end = max(0, size - int(b)), size - 1
                if start > end or start >= size:
                    raise ValueError
                status = 206
            except ValueError:
                self._send(416, extra={"Content-Range": f"bytes */{size}"})
                return
        length = end - start + 1
        self.send_response(status)
        self.send_header("Content-Type", CONTENT_TYPES.get(os.path.splitext(key)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "private, max-age=600")
        self.end_headers()
        self._status = status
        if method == "HEAD":
            return
        with open(file_path, "rb") as f:
            f.seek(start)
            left = length
            while left > 0:
                chunk = f.read(min(65536, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)


class CatalogServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, cfg, ssl_context=None):
        self.cfg = cfg
        self.ssl_context = ssl_context
        self.pool = db.make_pool(cfg)
        secret = cfg.link_secret.encode() if cfg.link_secret else \
            security.load_or_create_secret(os.path.join(cfg.data_dir, "link-secret"))
        self.signer = security.LinkSigner(secret, cfg.media_base, cfg.link_lifetime)
        self.catalog = api.Catalog(cfg, self.pool, self.signer)
        self._roots = {name: os.path.realpath(os.path.join(cfg.data_dir, name)) for name in ("media", "images")}
        family = socket.AF_INET6 if ":" in cfg.listen_host else socket.AF_INET
        self.address_family = family
        super().__init__((cfg.listen_host, cfg.listen_port), Handler)

    def safe_path(self, root_name, key):
        """The file for an object key, or None when the key would leave its folder."""
        root = self._roots[root_name]
        if not key or "\x00" in key:
            return None
        full = os.path.realpath(os.path.join(root, key))
        return full if full.startswith(root + os.sep) else None

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if not isinstance(exc, (ssl.SSLError, ConnectionError, socket.timeout, OSError)):
            log(f"connection error: {type(exc).__name__}: {exc}")


def make_ssl_context(cfg):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cfg.cert_file, cfg.key_file)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


LOOPBACK = ("127.0.0.1", "::1", "localhost")


def serve(cfg, ready=None):
    if not cfg.database and not os.path.exists(cfg.db_path):
        raise SystemExit(f"catalog: no catalog at {cfg.db_path}; generate one first")
    if cfg.plain_http and cfg.listen_host not in LOOPBACK:
        raise SystemExit("catalog: a plain-HTTP listener is for tests on this machine; listen on 127.0.0.1")
    conn = db.open_store(cfg)
    dates.keep_relative(conn)
    if cfg.database:
        sounds = conn.execute("SELECT count(*) FROM samples").fetchone()[0]
    else:
        sounds = search.INDEX.get(conn).size  # built before the first request arrives
    conn.close()
    threading.Thread(target=_keep_dates_relative, args=(cfg,), daemon=True).start()
    server = CatalogServer(cfg, None if cfg.plain_http else make_ssl_context(cfg))
    scheme = "http" if cfg.plain_http else "https"
    # The bound port, not the asked-for one: tests ask for port 0 and read the line.
    port = server.server_address[1]
    log(f"serving {sounds} sounds: {scheme}://{cfg.api_host} and {cfg.media_base} on {cfg.listen_host}:{port}"
        + (f" with {cfg.workers} worker processes" if cfg.workers > 1 else ""))
    if cfg.pid_file:
        tmp = f"{cfg.pid_file}.{os.getpid()}"
        with open(tmp, "w") as f:
            f.write(f"{os.getpid()}\n")
        os.replace(tmp, cfg.pid_file)
    if ready:
        ready(server)
    children = []
    if cfg.workers > 1:
        # Pre-forked workers share the one listening socket; the kernel hands each connection to one.
        for _ in range(cfg.workers - 1):
            pid = os.fork()
            if pid == 0:
                server.pool = db.make_pool(cfg)
                server.catalog.pool = server.pool
                try:
                    server.serve_forever(poll_interval=0.5)
                finally:
                    os._exit(0)
            children.append(pid)
        signal.signal(signal.SIGTERM, _exit_on_term)
    try:
        server.serve_forever(poll_interval=0.5)
    finally:
        _stop_workers(children)
        server.server_close()


def _stop_workers(children):
    for pid in children:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for pid in children:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
    children.clear()


def _exit_on_term(*_):
    raise SystemExit(0)


def _keep_dates_relative(cfg, every=3600):
    conn = db.open_store(cfg)
    while True:
        time.sleep(every)
        try:
            dates.keep_relative(conn)
        except Exception as e:  # a busy database: next time
            log(f"could not move the catalog's dates: {type(e).__name__}: {e}")


def start_in_thread(cfg, ssl_context):
    """For tests: a server on a background thread; returns (server, thread)."""
    server = CatalogServer(cfg, ssl_context)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    thread.start()
    return server, thread
