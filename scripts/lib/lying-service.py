"""An update service that holds the online key and lies with it, as a
compromised service, a mirror or a cache in front of one would: it signs
whatever answer its scenario file names, for the query that asked or for
another, and serves the files of a folder. The end-to-end tests point the
updater at it to show that the vendor's signed release still decides.

usage: lying-service.py PORT CERT KEY FOLDER SCENARIO READY-FILE
       lying-service.py resign IN OUT KEY [OLD=NEW]...

SCENARIO, JSON, is read for every query, so a test changes it between runs:
  sections      package file names the answer offers (URLs below /update/)
  last_version  the version the answer names
  manifest      the file name of the release manifest it names, or null
  delegation    path of the delegation it sends
  online_key    path of the online key (PEM) it signs with
  nonce         sign for this nonce instead of the query's (an old answer)
  record        path: keep the answer given (headers and body) there
  replay        path: send the answer kept there, as it was
  endless       a file name served without end, its bytes then more bytes

"resign" rewrites a signed text's body (the first match of each regular
expression OLD replaced by NEW) and signs
it anew with KEY: another edition's manifest, say.
"""
import hashlib
import http.server
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import time


def sign(key, text):
    with tempfile.NamedTemporaryFile(delete=False) as message:
        message.write(text)
    try:
        signature = subprocess.run(
            ["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message.name],
            check=True, capture_output=True).stdout
    finally:
        os.unlink(message.name)
    return signature.hex()


def resign(source, target, key, replacements):
    text = open(source, "rb").read()
    body = text[:text.rindex(b"\nsignature ") + 1]
    for replacement in replacements:
        old, new = replacement.split("=", 1)
        body = re.sub(old.encode(), new.encode(), body, count=1)
    open(target, "wb").write(body + b"signature " + sign(key, body).encode() + b"\n")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        request = self.rfile.read(length)
        now = int(time.time())
        if self.path == "/client_api/v1/update":
            self.update(request, now)
        else:
            self.send(200, json.dumps({"code": 0, "ts": now}).encode())

    def do_GET(self):
        now = int(time.time())
        if self.path == "/client_api/v1/ts":
            return self.send(200, json.dumps({"code": 0, "ts": now}).encode())
        name = os.path.basename(self.path)
        path = os.path.join(self.server.folder, name)
        if not self.path.startswith("/update/") or not os.path.isfile(path):
            return self.send(404, b"")
        data = open(path, "rb").read()
        if name == self.server.scenario().get("endless"):
            self.send_response(200)
            self.end_headers()  # no length: it never ends
            try:
                self.wfile.write(data)
                while True:
                    self.wfile.write(b"\0" * 65536)
            except OSError:
                return
        self.send(200, data)

    def update(self, request, now):
        scenario = self.server.scenario()
        if scenario.get("replay"):
            kept = json.load(open(scenario["replay"]))
            return self.send(200, kept["body"].encode(), kept["headers"])
        base = f"https://{self.headers['Host']}/update/"
        body = json.dumps({"code": 0, "ts": now, "data": {
            "ask_type": "0", "ask_tip": "", "last_version": scenario.get("last_version", ""),
            "sections": ";".join(base + name for name in scenario.get("sections", []))}}).encode()
        manifest = "none"
        headers = []
        if scenario.get("manifest"):
            text = open(os.path.join(self.server.folder, scenario["manifest"]), "rb").read()
            manifest = f"{base}{scenario['manifest']} {sha256(text)}"
            headers.append(("X-Autoupdate-Release-Manifest", manifest))
        nonce = scenario.get("nonce") or self.headers.get("X-Autoupdate-Nonce", "")
        statement = (f"autoupdate answer 1\nnonce {nonce}\nrequest {sha256(request)}\n"
                     f"answer {sha256(body)}\nmanifest {manifest}\n").encode()
        delegation = open(scenario["delegation"], "rb").read().hex()
        headers += [("X-Autoupdate-Delegation", delegation),
                    ("X-Autoupdate-Answer-Signature", sign(scenario["online_key"], statement))]
        if scenario.get("record"):
            with open(scenario["record"], "w") as kept:
                json.dump({"headers": headers, "body": body.decode()}, kept)
        self.send(200, body, headers)


def serve(port, cert, key, folder, scenario, ready):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    server.daemon_threads = True
    server.folder = folder
    server.scenario = lambda: json.load(open(scenario))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    open(ready, "w").close()
    server.serve_forever()


if sys.argv[1] == "resign":
    resign(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
else:
    serve(*sys.argv[1:7])
