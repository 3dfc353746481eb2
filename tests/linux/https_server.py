"""Serves a folder over https with the given certificate, on a free port of 127.0.0.1.

Prints the port on the first line of standard output, then serves until killed. A path
under /trickle/ serves the file of that name one byte every tenth of a second: a server
that never stops sending and never finishes. A path under /unsized/ serves the file chunked,
without a Content-Length.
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
UNSIZED = "/unsized/"


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        prefix = next((p for p in (TRICKLE, UNSIZED) if self.path.startswith(p)), None)
        if prefix is None:
            return super().do_GET()
        name = os.path.basename(self.path[len(prefix):])
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.send_error(404)
        if prefix == UNSIZED:
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        if prefix == TRICKLE:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
        self.end_headers()
        try:
            if prefix == UNSIZED:
                for i in range(0, len(data), 65536):
                    piece = data[i:i + 65536]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                self.close_connection = True
                return
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:  # the client went away, or ended TLS itself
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
