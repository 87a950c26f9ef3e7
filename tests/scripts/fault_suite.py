#!/usr/bin/env python3
"""The reference service under a load of update queries and outcome
reports while its parts fail, one case at a time, on loopback:

  postgres-killed    the PostgreSQL server killed, then started again
  postgres-silent    PostgreSQL behind a relay that stops forwarding
  sqlite-locked      another process holds the SQLite store's write lock
  disk-full          the store's writes fail (the file size limit of the
                     service's process lowered below what it has, then lifted)
  sigterm            SIGTERM in the middle of the load
  reloads            the catalogue rewritten every 100 ms

For each: no crash, a halt by hand in force within a second, every request
answered 200 or 503 with Retry-After (a refused connection once a stop has
begun), every report answered 200 counted once in the store once it is back,
and the service's resident memory bounded. /healthz answers 200 throughout;
/readyz answers 200 before the fault and once it is over, and 503 while a
fault keeps the store from answering.

    fault_suite.py SERVICE REPO_ROOT
"""
import asyncio
import json
import os
import resource
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time

from service_forms import free_port, signed

SERVICE, ROOT = sys.argv[1], sys.argv[2]
WORKERS = 16
HALT_LIMIT = 1.0        # seconds from the catalogue's halt to an answer without it
MEMORY_GROWTH_MB = 300  # over the service's size once started (a sanitized build)
failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")
    print(f"  FAIL {case}: {text}", flush=True)


class Load:
    """Workers that each keep one connection and send queries, and a report
    every fourth request, until stopped; they count what came back."""

    def __init__(self, port, ca, release):
        self.port, self.release = port, release
        self.context = ssl.create_default_context(cafile=ca)
        self.statuses = {}
        self.reports_taken = 0
        self.reports_refused = 0
        self.bad = []
        self.stopping_since = None  # set when a stop of the service begins
        self.running = True

    async def request(self, reader, writer, path, body):
        writer.write((f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      f"Content-Type: application/x-www-form-urlencoded\r\n"
                      f"Content-Length: {len(body)}\r\n\r\n{body}").encode())
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                   for l in lines[1:] if ":" in l}
        length = int(headers.get("content-length", "0"))
        await reader.readexactly(length)
        return status, headers

    async def worker(self, number):
        count = 0
        while self.running:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(
                    "127.0.0.1", self.port, ssl=self.context), 10)
            except (OSError, asyncio.TimeoutError) as error:
                if self.stopping_since is None:
                    self.bad.append(f"no connection: {error!r}")
                await asyncio.sleep(0.05)
                continue
            try:
                while self.running:
                    count += 1
                    report = count % 4 == 0
                    path = "/client_api/v1/report" if report else "/client_api/v1/update"
                    body = (signed("1.0.0", f"&to={self.release}&packages=client_1.zip:installed")
                            if report else signed("1.0.0"))
                    status, headers = await asyncio.wait_for(
                        self.request(reader, writer, path, body), 30)
                    self.statuses[status] = self.statuses.get(status, 0) + 1
                    if status == 200 and report:
                        self.reports_taken += 1
                    elif status == 503 and "retry-after" not in headers:
                        self.bad.append("503 without Retry-After")
                    if status == 503 and report:
                        self.reports_refused += 1
                    elif status not in (200, 503):
                        self.bad.append(f"status {status} on {path}")
                    if status == 503:
                        break  # the service closes after a 503; connect anew
            except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError,
                    IndexError) as error:
                if self.stopping_since is None:
                    self.bad.append(f"{path}: {error!r}")
                await asyncio.sleep(0.05)
            finally:
                writer.close()

    async def run(self, until):
        tasks = [asyncio.create_task(self.worker(i)) for i in range(WORKERS)]
        try:
            await until()
        finally:
            self.running = False
            await asyncio.gather(*tasks, return_exceptions=True)


class Service:
    def __init__(self, work, store_args, release):
        self.work, self.release = work, release
        self.catalogue = os.path.join(work, "catalogue.json")
        self.write_catalogue(percent=100)
        self.port = free_port()
        self.log = open(os.path.join(work, "service.log"), "w")
        self.store_args = store_args
        # A file size limit that is lowered later fails writes with EFBIG,
        # not with the signal that would end the process.
        # A small quarantine, so that the sanitized build's memory says what
        # the service holds.
        environment = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=8:" +
                           os.environ.get("ASAN_OPTIONS", ""))
        self.process = subprocess.Popen(
            [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
             "--catalogue", self.catalogue, "--packages", f"{work}/packages",
             "--credentials", f"{work}/credentials", "--port", str(self.port),
             # The whole load comes from one address.
             "--reports-per-address-hour", "1000000000"] + store_args,
            stdout=self.log, stderr=subprocess.STDOUT, env=environment,
            preexec_fn=lambda: signal.signal(signal.SIGXFSZ, signal.SIG_IGN))
        for _ in range(200):
            if "listening" in open(os.path.join(work, "service.log")).read():
                break
            time.sleep(0.05)
        self.rss_start = self.rss()
        self.rss_peak = self.rss_start

    def write_catalogue(self, percent, halted=False):
        rollout = {"percent": percent}
        if halted:
            rollout["halted"] = True
        text = json.dumps({"releases": [{"version": self.release, "default": ["client_1.zip"],
                                         "rollout": rollout}]})
        # Beside it first, so that the service never reads half of it.
        with open(self.catalogue + ".next", "w") as f:
            f.write(text)
        os.replace(self.catalogue + ".next", self.catalogue)

    def rss(self):
        try:
            for line in open(f"/proc/{self.process.pid}/status"):
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
        except OSError:
            pass
        return 0

    def sample(self):
        self.rss_peak = max(self.rss_peak, self.rss())

    def offers(self):
        """Whether an update query is offered the release now."""
        context = ssl.create_default_context(cafile=f"{self.work}/pki/ca.pem")
        body = signed("1.0.0").encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                s.sendall(b"POST /client_api/v1/update HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                answer = b""
                while b"\r\n\r\n" not in answer:
                    answer += s.recv(65536)
                head, _, rest = answer.partition(b"\r\n\r\n")
                length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
                while len(rest) < length:
                    rest += s.recv(65536)
        return b"client_1.zip" in rest

    def probe(self, path):
        """The status of a GET of path, or None without an answer."""
        context = ssl.create_default_context(cafile=f"{self.work}/pki/ca.pem")
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=2) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Connection: close\r\n\r\n".encode())
                    head = s.recv(65536)
            return int(head.split(b" ", 2)[1])
        except (OSError, ValueError, IndexError):
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None
        finally:
            self.log.close()

    def counted(self):
        output = subprocess.run([SERVICE, "status", "--catalogue", self.catalogue, "--json"] +
                                self.store_args, capture_output=True, text=True)
        for release in json.loads(output.stdout)["releases"]:
            if release["version"] == self.release:
                return release["reports"]
        return 0


async def sleep_sampling(service, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        service.sample()
        await asyncio.sleep(0.1)


async def halt_by_hand(case, service):
    """The catalogue halts the release; the answers must leave it out
    within HALT_LIMIT, whatever the fault does."""
    service.write_catalogue(percent=100, halted=True)
    start = time.monotonic()
    loop = asyncio.get_running_loop()
    while time.monotonic() - start < 5:
        try:
            if not await loop.run_in_executor(None, service.offers):
                took = time.monotonic() - start
                if took > HALT_LIMIT:
                    fail(case, f"the halt took {took:.2f} s")
                return took
        except OSError:
            pass
        await asyncio.sleep(0.05)
    log = open(os.path.join(service.work, "service.log")).read().splitlines()
    fail(case, "the halt never took effect; the service's log ends: " +
         " | ".join(line for line in log[-400:] if "POST" not in line)[-600:])
    return None


def check_load(case, load, service):
    if load.bad:
        fail(case, f"{len(load.bad)} request(s) not answered 200/503: {load.bad[:3]}")
    if 200 not in load.statuses:
        fail(case, "no request was answered 200")
    growth = service.rss_peak - service.rss_start
    if growth > MEMORY_GROWTH_MB:
        fail(case, f"resident memory grew by {growth} MiB")


def check_counted(case, load, service):
    """Each report answered 200 is counted once. One answered 503 because
    the store took longer than its bound may have been written after all;
    the updater does not send it again, so it is counted once at most."""
    counted = service.counted()
    if not load.reports_taken <= counted <= load.reports_taken + load.reports_refused:
        fail(case, f"{load.reports_taken} report(s) answered 200 and "
                   f"{load.reports_refused} 503, {counted} counted")


# The cases in which the store cannot answer for a while.
STORE_FAULTS = ("postgres-killed", "postgres-silent", "sqlite-locked", "disk-full")


def check_probes(case, probes):
    """probes: (phase, /healthz status, /readyz status), phase "before",
    "fault" or "after" (the last ones, once the store is back)."""
    health = {h for _, h, _ in probes}
    if health != {200}:
        fail(case, f"/healthz answered {sorted(health, key=str)}")
    ready = {phase: [r for p, _, r in probes if p == phase] for phase in ("before", "fault")}
    if set(ready["before"]) != {200}:
        fail(case, f"/readyz before the fault: {ready['before']}")
    during = set(ready["fault"])
    if case in STORE_FAULTS and 503 not in during:
        fail(case, f"/readyz never answered 503 while the store could not: {sorted(during)}")
    if case not in STORE_FAULTS and during != {200}:
        fail(case, f"/readyz during the case: {sorted(during, key=str)}")
    last = [r for p, _, r in probes if p == "after"][-3:]
    if last != [200] * 3:
        fail(case, f"/readyz once the store is back: {last}")


async def run_case(case, work, store_args, fault, recover, release, lasting):
    service = Service(work, store_args, release)
    load = Load(service.port, f"{work}/pki/ca.pem", release)
    halt = {}
    phase = {"now": "before"}
    probes = []

    async def probe_often():
        loop = asyncio.get_running_loop()
        while load.running and phase["now"] != "done":
            health = await loop.run_in_executor(None, service.probe, "/healthz")
            ready = await loop.run_in_executor(None, service.probe, "/readyz")
            if phase["now"] != "done":
                probes.append((phase["now"], health, ready))
            await asyncio.sleep(0.2)

    async def script():
        prober = asyncio.create_task(probe_often()) if case != "sigterm" else None
        await sleep_sampling(service, 1.5)
        phase["now"] = "fault"
        await fault(service, load)
        await sleep_sampling(service, lasting)
        if case != "sigterm":
            halt["took"] = await halt_by_hand(case, service)
        await recover(service, load)
        await sleep_sampling(service, 1.0)
        phase["now"] = "after"
        await sleep_sampling(service, 2.0)
        phase["now"] = "done"
        if prober:
            await prober

    await load.run(script)
    if case != "sigterm":
        check_probes(case, probes)
    during = [r for p, _, r in probes if p == "fault"]
    if case != "sigterm":
        # Answers go on once the fault is over: the store is back.
        if service.process.poll() is not None:
            fail(case, f"the service ended, status {service.process.returncode}")
        check_load(case, load, service)
        time.sleep(0.6)  # the offers kept in memory reach the store
        check_counted(case, load, service)
        status = service.stop()
    else:
        check_load(case, load, service)
        status = service.process.returncode
        check_counted(case, load, service)
    if status != 0:
        fail(case, f"the service exited {status}")
    log = open(os.path.join(work, "service.log")).read()
    if "AddressSanitizer" in log or "runtime error" in log:
        fail(case, "the sanitizers found a fault: " + log[log.find("ERROR"):][:800])
    print(f"  {case}: answers {dict(sorted(load.statuses.items()))}, reports counted "
          f"{load.reports_taken}, halt in {halt.get('took', 0) or 0:.2f} s, "
          f"memory {service.rss_start} -> {service.rss_peak} MiB, /readyz 503 in "
          f"{during.count(503)} of {len(during)} probes during the fault", flush=True)


async def nothing(service, load):
    pass


def postgres(action, folder):
    subprocess.run(["bash", f"{ROOT}/scripts/postgres.sh", action, folder], check=True,
                   stdout=subprocess.DEVNULL)


def main():
    work = tempfile.mkdtemp(prefix="fault-suite.")
    relay = None
    try:
        subprocess.run(["bash", f"{ROOT}/scripts/make-test-certs.sh", f"{work}/pki"],
                       check=True, capture_output=True)
        os.mkdir(f"{work}/packages")
        with open(f"{work}/packages/client_1.zip", "wb") as f:
            f.write(b"package")
        with open(f"{work}/credentials", "w") as f:
            f.write("key secret\n")
        pg = f"{work}/postgres"
        postgres("start", pg)
        conninfo = open(f"{pg}/conninfo").read().strip()
        pg_port = conninfo.split("port=")[1].split()[0]
        relay_port_file, silence = f"{work}/relay.port", f"{work}/silence"
        relay = subprocess.Popen([sys.executable, f"{ROOT}/tests/server/SilentRelay.py", pg_port,
                                  relay_port_file, silence])
        for _ in range(100):
            if os.path.exists(relay_port_file) and open(relay_port_file).read().strip():
                break
            time.sleep(0.05)
        relay_port = open(relay_port_file).read().strip()
        relayed = conninfo.replace(f"port={pg_port}", f"port={relay_port}")
        # The password file names the server's port; the relay's needs a line.
        with open(f"{pg}/pgpass") as f:
            line = f.readline()
        with open(f"{pg}/pgpass", "a") as f:
            f.write(line.replace(f":{pg_port}:", f":{relay_port}:"))

        async def kill_postgres(service, load):
            postgres("kill", pg)

        async def restart_postgres(service, load):
            postgres("restart", pg)

        async def go_silent(service, load):
            open(silence, "w").close()

        async def speak_again(service, load):
            os.remove(silence)

        locker = {}

        async def lock_sqlite(service, load):
            connection = sqlite3.connect(f"{work}/locked.sqlite", isolation_level=None,
                                         check_same_thread=False)
            connection.execute("BEGIN EXCLUSIVE")
            locker["connection"] = connection

        async def unlock_sqlite(service, load):
            locker.pop("connection").close()

        async def fill_disk(service, load):
            subprocess.run(["prlimit", f"--pid={service.process.pid}", "--fsize=1:"], check=True)

        async def free_disk(service, load):
            subprocess.run(["prlimit", f"--pid={service.process.pid}", "--fsize=unlimited:"],
                           check=True)

        async def terminate(service, load):
            load.stopping_since = time.monotonic()
            service.process.send_signal(signal.SIGTERM)
            loop = asyncio.get_running_loop()
            status = await loop.run_in_executor(None, lambda: service.process.wait(30))
            took = time.monotonic() - load.stopping_since
            if took > 12:
                fail("sigterm", f"the stop took {took:.1f} s")
            load.running = False
            return status

        reloading = {}

        async def reload_often(service, load):
            async def rewrite():
                percent = 100
                while reloading.get("on"):
                    percent = 199 - percent  # 100, 99, 100, ...
                    service.write_catalogue(percent, halted=reloading.get("halted", False))
                    await asyncio.sleep(0.1)
            reloading["on"] = True
            reloading["task"] = asyncio.create_task(rewrite())
            # The hand halt must survive the rewrites that keep it.
            original = service.write_catalogue

            def keep_halt(percent, halted=False):
                reloading["halted"] = reloading.get("halted", False) or halted
                original(percent, reloading["halted"])
            service.write_catalogue = keep_halt

        async def stop_reloading(service, load):
            reloading["on"] = False
            await reloading["task"]

        # Each fault lasts its seconds; silence outlasts the store's 5 s bound.
        cases = [
            ("postgres-killed", ["--postgres", conninfo], kill_postgres, restart_postgres, 3),
            ("postgres-silent", ["--postgres", relayed], go_silent, speak_again, 7),
            ("sqlite-locked", ["--store", f"{work}/locked.sqlite"], lock_sqlite, unlock_sqlite, 7),
            ("disk-full", ["--store", f"{work}/full.sqlite"], fill_disk, free_disk, 3),
            ("sigterm", ["--store", f"{work}/stopped.sqlite"], terminate, nothing, 2),
            ("reloads", ["--store", f"{work}/reloads.sqlite"], reload_often, stop_reloading, 3),
        ]
        for number, (case, store_args, fault, recover, lasting) in enumerate(cases):
            print(f"case {case}", flush=True)
            folder = f"{work}/{case}"
            os.mkdir(folder)
            for name in ("pki", "packages", "credentials"):
                os.symlink(f"{work}/{name}", f"{folder}/{name}")
            asyncio.run(run_case(case, folder, store_args, fault, recover, f"2.0.{number}",
                                 lasting))
        postgres("stop", pg)
    finally:
        if relay is not None:
            relay.kill()
        subprocess.run(["bash", f"{ROOT}/scripts/postgres.sh", "stop", f"{work}/postgres"],
                       capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"fault suite: {len(failures)} failure(s)")
        sys.exit(1)
    print("fault suite: every case held")


main()
