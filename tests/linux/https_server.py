"""Serves a folder over https with the given certificate, on a free port of 127.0.0.1.

Prints the port on the first line of standard output, then serves until killed. A path
under /trickle/ serves the file of that name one byte every tenth of a second: a server
that never stops sending and never finishes.
Usage: https_server.py ROOT CERT KEY
"""
import functools
import http.server
import os
import ssl
import sys
import time

root, cert, key = sys.argv[1:4]
TRICKLE = "/trickle/"


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if not self.path.startswith(TRICKLE):
            return super().do_GET()
        name = os.path.basename(self.path[len(TRICKLE):])
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=root))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
