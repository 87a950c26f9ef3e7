"""A host slower than the reference service, for the bench: Python's own
HTTPS file server on FOLDER, which prints for each GET how long it took to
send, from the request read to the last byte written.

usage: timed-https-host.py PORT FOLDER CERT KEY
"""
import functools
import http.server
import ssl
import sys
import time


class TimedHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        start = time.monotonic()
        super().do_GET()
        agent = self.headers.get("User-Agent", "-").split()[0]
        print(f"GET {self.path} {agent} took {time.monotonic() - start:.3f}", flush=True)


def main():
    port, folder, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(TimedHandler, directory=folder))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


main()
