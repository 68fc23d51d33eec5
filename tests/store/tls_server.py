#!/usr/bin/python3
"""An HTTPS server on 127.0.0.1 with keep-alive, for the store's connection tests.

Usage: tls_server.py CERT KEY COUNT_FILE. Prints its port on the first line of
standard output, then serves until killed; COUNT_FILE holds the number of
connections accepted so far.

  /bytes/N   200, announced length N, N bytes
"""
import http.server
import socketserver
import ssl
import sys

cert, key, count_file = sys.argv[1:4]
accepted = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        if len(parts) != 2 or parts[0] != "bytes" or not parts[1].isdigit():
            self.send_error(400)
            return
        body = bytes(i % 251 for i in range(int(parts[1])))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        global accepted
        connection, address = super().get_request()
        accepted += 1
        with open(count_file, "w") as f:
            f.write(str(accepted))
        return connection, address


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
