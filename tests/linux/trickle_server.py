"""Serves on a free port of 127.0.0.1: GET /trickle announces 1000 bytes and sends one a
second; any other path answers a small JPEG at once. Prints the port on the first line of
standard output, then serves until killed.
Usage: trickle_server.py
"""
import http.server
import time

JPEG = b"\xff\xd8\xff\xe0picture"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        trickle = self.path == "/trickle"
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", "1000" if trickle else str(len(JPEG)))
        self.end_headers()
        try:
            if not trickle:
                self.wfile.write(JPEG)
                return
            for _ in range(1000):
                self.wfile.write(b"\xff")
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
