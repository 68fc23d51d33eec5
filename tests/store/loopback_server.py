#!/usr/bin/python3
"""A small HTTP server on 127.0.0.1 for the store's fetch tests and benchmarks.

Prints its port on the first line of standard output, then serves until killed.
Every answer closes the connection (HTTP/1.0), so a cut-short body is really cut.

  /bytes/N              200, announced length N, the pattern bytes
  /nolen/N              200, no length announced, N pattern bytes
  /short/ANNOUNCED/SENT[/pause]
                        200, announces ANNOUNCED, sends SENT bytes (with a pause
                        half-way), closes
  /slow/N/MS[/nolen]    200, announced length N (or none), sent evenly over MS ms
  /status/CODE          CODE with a short body
  /redirect/K/REST      302 to /redirect/K-1/REST, and to /REST once K is 0 (K+1 hops)
  /away/PORT/REST       302 to http://localhost:PORT/REST (another host name)
  /stall/N              200, announces 100 MB, sends N bytes, then stays silent
  /file/NAME            200, the file NAME from the folder given as argument
"""
import http.server
import os
import socketserver
import sys
import time

PATTERN = bytes(i % 251 for i in range(1 << 16))


def pattern(n):
    reps, rest = divmod(n, len(PATTERN))
    return PATTERN * reps + PATTERN[:rest]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def head(self, code, length=None):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        try:
            getattr(self, "route_" + parts[0])(*parts[1:])
        except (BrokenPipeError, ConnectionResetError):
            pass
        except (AttributeError, TypeError, ValueError):
            self.head(400, 0)

    def route_bytes(self, n):
        self.head(200, int(n))
        self.wfile.write(pattern(int(n)))

    def route_nolen(self, n):
        self.head(200)
        self.wfile.write(pattern(int(n)))

    def route_short(self, announced, sent, mode="at-once"):
        self.head(200, int(announced))
        body = pattern(int(sent))
        if mode == "pause":  # half, a pause, the rest: the client is reading when it breaks
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(0.3)
            body = body[len(body) // 2:]
        self.wfile.write(body)
        self.wfile.flush()

    def route_slow(self, n, ms, mode="len"):
        n, ms = int(n), int(ms)
        self.head(200, n if mode == "len" else None)
        body = pattern(n)
        steps = max(1, ms // 10)
        start = time.monotonic()
        for i in range(steps):
            self.wfile.write(body[n * i // steps:n * (i + 1) // steps])
            self.wfile.flush()
            delay = start + ms / 1000.0 * (i + 1) / steps - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def route_status(self, code):
        body = b"status " + code.encode()
        self.head(int(code), len(body))
        self.wfile.write(body)

    def route_redirect(self, k, *rest):
        k = int(k)
        where = "/redirect/%d/%s" % (k - 1, "/".join(rest)) if k > 0 else "/" + "/".join(rest)
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_away(self, port, *rest):
        self.send_response(302)
        self.send_header("Location", "http://localhost:%d/%s" % (int(port), "/".join(rest)))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_stall(self, n):
        self.head(200, 100000000)
        self.wfile.write(pattern(int(n)))
        self.wfile.flush()
        time.sleep(3600)

    def route_file(self, name):
        path = os.path.join(sys.argv[1], os.path.basename(name))
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.head(200, size)
            self.wfile.flush()
            self.connection.sendfile(f)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 64


if __name__ == "__main__":
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
