#!/usr/bin/env python3
"""The reference service against clients that misbehave, one case at a time,
on loopback. After each case (and, for the clients that hang on, while they
still do) an honest client must get an update query answered and the
package whole; at the end the service must still run, and its sanitizers
must have found nothing. Each case prints what the service did.

    hostile_clients.py SERVICE REPO_ROOT
"""
import concurrent.futures
import hashlib
import http.client
import json
import os
import random
import resource
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from service_forms import free_port, signed

SERVICE, ROOT = sys.argv[1], sys.argv[2]
PACKAGE = "client_1.zip"
PACKAGE_BYTES = 16 << 20
IDLE_CONNECTIONS = 2000
FORM_BYTES = 1 << 20
FORM_PIECE_BYTES = 16 << 10
FORM_PIECE_PAUSE = 0.005
failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")
    print(f"  FAIL {case}: {text}", flush=True)


class Service:
    def __init__(self, work):
        self.work = work
        subprocess.run(["bash", f"{ROOT}/scripts/make-test-certs.sh", f"{work}/pki"], check=True,
                       capture_output=True)
        os.mkdir(f"{work}/packages")
        self.package = f"{work}/packages/{PACKAGE}"
        with zipfile.ZipFile(self.package, "w", zipfile.ZIP_STORED) as package:
            package.writestr("MarlowBridge.exe", random.Random(7).randbytes(PACKAGE_BYTES))
        self.digest = hashlib.sha256(open(self.package, "rb").read()).hexdigest()
        with open(f"{work}/credentials", "w") as f:
            f.write("key secret\n")
        with open(f"{work}/console-users", "w") as f:
            f.write(f"alice {hashlib.sha256(b'alice-token').hexdigest()}\n")
        with open(f"{work}/catalogue.json", "w") as f:
            json.dump({"releases": [{"version": "2.0.0", "default": [PACKAGE],
                                     "rollout": {"percent": 100}}]}, f)
        self.port = free_port()
        self.log_path = f"{work}/service.log"
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
             "--catalogue", f"{work}/catalogue.json", "--packages", f"{work}/packages",
             "--credentials", f"{work}/credentials", "--port", str(self.port),
             "--store", f"{work}/outcomes.sqlite", "--console-users", f"{work}/console-users"],
            stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(400):
            if "listening" in open(self.log_path).read():
                break
            if self.process.poll() is not None:
                sys.exit("hostile_clients: the service ended: " + open(self.log_path).read())
            time.sleep(0.05)
        self.ca = f"{work}/pki/ca.pem"
        self.context = ssl.create_default_context(cafile=self.ca)

    def tls(self, timeout=30):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return self.context.wrap_socket(raw, server_hostname="127.0.0.1")

    def honest(self, case):
        """An update query and the whole package, for an honest client."""
        try:
            connection = http.client.HTTPSConnection("127.0.0.1", self.port,
                                                     context=self.context, timeout=60)
            body = signed("1.0.0")
            connection.request("POST", "/client_api/v1/update", body, {
                "Content-Type": "application/x-www-form-urlencoded"})
            answer = connection.getresponse()
            text = answer.read().decode()
            if answer.status != 200 or PACKAGE not in text:
                return fail(case, f"the honest query was answered {answer.status}: {text[:200]}")
            connection.request("GET", f"/update/{PACKAGE}")
            answer = connection.getresponse()
            data = answer.read()
            if answer.status != 200 or hashlib.sha256(data).hexdigest() != self.digest:
                return fail(case, f"the honest download got {answer.status}, {len(data)} bytes")
        except (OSError, http.client.HTTPException) as error:
            return fail(case, f"the honest client failed: {error!r}")

    def running(self):
        return self.process.poll() is None


def read_head(stream):
    """The status and the headers of one answer, read from stream."""
    head = b""
    while b"\r\n\r\n" not in head:
        piece = stream.recv(1)
        if not piece:
            raise ConnectionError(f"closed after {len(head)} bytes of the head")
        head += piece
    lines = head.decode("latin-1").split("\r\n")
    headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
               for l in lines[1:] if ":" in l}
    return int(lines[0].split()[1]), headers


def read_exactly(stream, count):
    data = bytearray()
    while len(data) < count:
        piece = stream.recv(min(1 << 16, count - len(data)))
        if not piece:
            break
        data += piece
    return bytes(data)


def file_request():
    return f"GET /update/{PACKAGE} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()


# The cases. Each does its harm and returns what the service did.

def half_close_mid_file(service):
    stream = service.tls()
    stream.sendall(file_request())
    read_head(stream)
    read_exactly(stream, 1 << 20)
    stream.shutdown(socket.SHUT_WR)  # a FIN, then the close with the rest unread
    stream.close()
    return "dropped that connection at its next write; no signal ended the process"


def reset_mid_file(service):
    stream = service.tls()
    stream.sendall(file_request())
    read_head(stream)
    read_exactly(stream, 1 << 20)
    stream.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    stream.close()
    return "dropped that connection at its next write"


def stops_reading(service):
    stream = service.tls()
    stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stream.sendall(file_request())
    time.sleep(1)  # the socket fills
    service.honest("a reader that stops reading, while it stops")
    stream.close()
    return "kept serving others while that socket stayed full (it drops it after 60 s)"


def trickled_head(service):
    stream = service.tls()
    stop = threading.Event()

    def trickle():
        for byte in b"GET /client_api/v1/ts HTTP/1.1\r\nX-Slow: " + b"a" * 1000:
            if stop.is_set():
                return
            try:
                stream.send(bytes([byte]))
            except OSError:
                return
            time.sleep(1)

    sender = threading.Thread(target=trickle)
    sender.start()
    time.sleep(3)
    service.honest("headers one byte a second, while they come")
    stop.set()
    sender.join()
    stream.close()
    return "kept serving others; a head must be whole within 60 s of the connection's last answer"


def endless_body(service):
    stream = service.tls()
    stream.sendall(b"POST /client_api/v1/report HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Content-Type: application/x-www-form-urlencoded\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n")
    chunk = b"4000\r\n" + b"a" * 0x4000 + b"\r\n"
    sent = 0
    status = None
    stream.setblocking(False)
    deadline = time.monotonic() + 20
    while status is None and time.monotonic() < deadline:
        readable, writable, _ = select.select([stream], [stream], [], 1)
        if readable:
            stream.setblocking(True)
            status, _ = read_head(stream)
            break
        if writable:
            try:
                sent += stream.send(chunk)
            except (ssl.SSLWantWriteError, BlockingIOError):
                pass
    stream.setblocking(True)
    if status != 413:
        stream.close()
        return fail("a body that never ends", f"answered {status} after {sent} bytes")
    stream.close()
    return f"answered 413 after {sent // 1024} KiB of the body, and closed"


def idle_connections(service):
    streams = []
    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        for future in [pool.submit(service.tls) for _ in range(IDLE_CONNECTIONS)]:
            try:
                streams.append(future.result())
            except OSError as error:
                fail("idle TLS connections", f"connection {len(streams)} failed: {error!r}")
                break
    service.honest(f"{IDLE_CONNECTIONS} idle TLS connections, while they stay")
    for stream in streams:
        stream.close()
    return f"held {len(streams)} idle connections and kept serving"


def pipelined_during_file(service):
    stream = service.tls()
    query = signed("1.0.0").encode()
    update = (b"POST /client_api/v1/update HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              b"Content-Type: application/x-www-form-urlencoded\r\n"
              b"Content-Length: " + str(len(query)).encode() + b"\r\n\r\n" + query)
    stream.sendall(file_request() + update * 3)
    status, headers = read_head(stream)
    data = read_exactly(stream, int(headers["content-length"]))
    if status != 200 or hashlib.sha256(data).hexdigest() != service.digest:
        return fail("pipelined requests during a file", f"the file came {status}, {len(data)} B")
    for number in range(3):
        status, headers = read_head(stream)
        body = read_exactly(stream, int(headers["content-length"]))
        if status != 200 or PACKAGE.encode() not in body:
            return fail("pipelined requests during a file", f"query {number + 1}: {status}")
    stream.close()
    return "answered the file whole, then each query in order"


def s_client_mid_file(service, version, command):
    """A file read through openssl s_client, which sends command (a
    renegotiation or a key update) after the first megabyte."""
    client = subprocess.Popen(
        ["openssl", "s_client", "-connect", f"127.0.0.1:{service.port}", version,
         "-CAfile", service.ca, "-crlf", "-no_ign_eof"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    client.stdin.write(f"GET /update/{PACKAGE} HTTP/1.1\nHost: 127.0.0.1\n\n".encode())
    client.stdin.flush()
    output = bytearray()
    while len(output) < (2 << 20):
        piece = client.stdout.read1(1 << 16)
        if not piece:
            break
        output += piece
    client.stdin.write(command + b"\n")
    client.stdin.flush()
    try:
        rest, errors = client.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        client.kill()
        rest, errors = client.communicate()
    output += rest
    head = output.find(b"HTTP/1.1 200")
    start = output.find(b"\r\n\r\n", head) + 4
    body = bytes(output[start:start + len(open(service.package, "rb").read())])
    whole = head >= 0 and hashlib.sha256(body).hexdigest() == service.digest
    said = [line for line in errors.decode(errors="replace").splitlines()
            if "error" in line.lower() or "RENEGOTIATING" in line or "KEYUPDATE" in line]
    return ("the file came whole" if whole else "the file was cut") + (
        "; the client saw: " + " | ".join(said)[:200] if said else "")


def renegotiation(service):
    return s_client_mid_file(service, "-tls1_2", b"R")


def key_update(service):
    return s_client_mid_file(service, "-tls1_3", b"K")


def garbage_hello(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as raw:
        raw.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + os.urandom(512))
        answer = b""
        try:
            while True:
                piece = raw.recv(4096)
                if not piece:
                    break
                answer += piece
        except OSError:
            pass
    return f"closed the connection, after {len(answer)} bytes of answer"


def closed_in_handshake(service):
    hello = bytearray()
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as raw:
        # A real ClientHello's first part, then the end of the connection.
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        probe = service.context.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
        try:
            probe.do_handshake()
        except ssl.SSLWantReadError:
            hello += outgoing.read()
        raw.sendall(bytes(hello[:len(hello) // 2]))
    for _ in range(20):
        socket.create_connection(("127.0.0.1", service.port), timeout=10).close()
    return "dropped the half hello and 20 connections closed before a hello"


def large_console_form(service):
    statuses = []
    for _ in range(5):
        stream = service.tls()
        stream.sendall(b"POST /console/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       b"Content-Type: application/x-www-form-urlencoded\r\n"
                       b"Content-Length: " + str(FORM_BYTES).encode() + b"\r\n\r\n")
        try:
            # At the pace of a slow uplink, so that the body still arrives
            # when the answer has gone.
            form = b"token=" + b"a" * (FORM_BYTES - 6)
            for at in range(0, len(form), FORM_PIECE_BYTES):
                stream.sendall(form[at:at + FORM_PIECE_BYTES])
                time.sleep(FORM_PIECE_PAUSE)
            statuses.append(read_head(stream)[0])
        except (OSError, ConnectionError) as error:
            statuses.append(f"no answer ({error.__class__.__name__})")
        stream.close()
    if any(status != 413 for status in statuses):
        return fail("a 1 MB form to the console", f"answers {statuses}")
    return f"answered 413 each time ({len(statuses)} of {len(statuses)}), the form read to its end"


CASES = [
    ("half-close mid-file", half_close_mid_file),
    ("RST mid-file", reset_mid_file),
    ("a reader that stops reading, the socket full", stops_reading),
    ("headers one byte a second", trickled_head),
    ("a body that never ends", endless_body),
    (f"{IDLE_CONNECTIONS} idle TLS connections", idle_connections),
    ("pipelined requests during a file", pipelined_during_file),
    ("TLS 1.2 renegotiation mid-file", renegotiation),
    ("TLS 1.3 KeyUpdate mid-file", key_update),
    ("garbage instead of a TLS hello", garbage_hello),
    ("a connection closed during the handshake", closed_in_handshake),
    ("a 1 MB form posted to the console", large_console_form),
]


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    work = tempfile.mkdtemp(prefix="hostile-clients.")
    service = Service(work)
    try:
        for name, case in CASES:
            try:
                said = case(service)
            except (OSError, ConnectionError, ssl.SSLError, ValueError) as error:
                said = None
                fail(name, f"the case itself failed: {error!r}")
            if not service.running():
                fail(name, f"the service ended, status {service.process.returncode}")
                break
            service.honest(name)
            if said:
                print(f"  {name}: {said}", flush=True)
    finally:
        service.process.terminate()
        status = service.process.wait(30)
        service.log.close()
        log = open(service.log_path).read()
        if "AddressSanitizer" in log or "runtime error" in log:
            fail("the service", "the sanitizers found a fault: " + log[log.find("ERROR"):][:800])
        if status != 0:
            fail("the service", f"it exited {status}")
        if failures:
            print("service log kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"hostile clients: {len(CASES)} cases, {len(failures)} failure(s)")
    sys.exit(1 if failures else 0)


main()
