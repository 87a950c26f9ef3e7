#!/usr/bin/env python3
"""A release halts by itself only on failures from many networks, and no one
network can hide them. Each case posts outcome reports of made-up
installations over loopback, each sender bound to an address of its own in
127.0.0.0/8 (every 127.x.y.0/24 there is a network of its own), to the
built service on SQLite, and reads the status afterwards.

    network_halts.py SERVICE REPO_ROOT
"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile

from service_forms import Checks, free_port, service_files, signed, start_service

SERVICE, ROOT = sys.argv[1], sys.argv[2]
RULE = {"failed_percent": 5, "min_reports": 20}
checks = Checks("network_halts")


class Service:
    def __init__(self, work):
        self.work = work
        self.port = free_port()
        self.process, self.log = start_service(
            [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
             "--catalogue", f"{work}/catalogue.json", "--packages", f"{work}/packages",
             "--credentials", f"{work}/credentials", "--port", str(self.port),
             "--store", f"{work}/outcomes.sqlite"], f"{work}/service.log", checks.test)
        self.context = ssl.create_default_context(cafile=f"{work}/pki/ca.pem")

    def report(self, source, release, outcomes):
        """Posts one report per outcome, each of an installation of its own,
        from source over one connection; the statuses that were not 200."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                                 timeout=30, source_address=(source, 0))
        refused = []
        for outcome in outcomes:
            form = signed("1.0.0", f"&to={release}&packages=client_1.zip:{outcome}&hosts="
                          f"&installation={os.urandom(16).hex()}&once={os.urandom(16).hex()}")
            connection.request("POST", "/client_api/v1/report", form,
                               {"Content-Type": "application/x-www-form-urlencoded"})
            response = connection.getresponse()
            response.read()
            if response.status != 200:
                refused.append(response.status)
        connection.close()
        return refused

    def status(self, release):
        output = subprocess.run(
            [SERVICE, "status", "--catalogue", f"{self.work}/catalogue.json", "--json",
             "--store", f"{self.work}/outcomes.sqlite"], capture_output=True, text=True,
            check=True).stdout
        return next(r for r in json.loads(output)["releases"] if r["version"] == release)

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.log.close()


def networks(count):
    """A sender in each of count networks: 127.N.1.1, N from 1."""
    return [f"127.{n}.1.1" for n in range(1, count + 1)]


# Each case: its release, whether its rule counts per network, and who sends
# what: (senders, outcome, reports from each).
CASES = [
    ("1,000 failing installations from one address", "3.0.0", True,
     [(["127.0.0.1"], "failed:download", 1000)], False),
    ("one failing installation in each of 20 networks", "3.1.0", True,
     [(networks(20), "failed:download", 1)], True),
    ("1,000 installed from one network, then one failing in each of 20", "3.2.0", True,
     [(["127.0.0.1"], "installed", 1000), (networks(20), "failed:download", 1)], True),
    ("failing from 4 networks, 5 each: fewer networks than the rule asks", "3.3.0", True,
     [(networks(4), "failed:download", 5)], False),
    ("a fleet behind one address (by_network false), 20 failing of 100", "3.4.0", False,
     [(["127.0.0.1"], "installed", 80), (["127.0.0.1"], "failed:download", 20)], True),
]


def main():
    work = tempfile.mkdtemp(prefix="network-halts.")
    service = None
    try:
        service_files(work, ROOT)
        releases = [{"version": release, "default": ["client_1.zip"],
                     "rollout": {"percent": 100,
                                 "halt_when": dict(RULE, **({} if by_network
                                                            else {"by_network": False}))}}
                    for _, release, by_network, _, _ in CASES]
        with open(f"{work}/catalogue.json", "w") as f:
            json.dump({"releases": releases}, f)
        service = Service(work)
        for story, release, _, sent, halts in CASES:
            refused = []
            for senders, outcome, each in sent:
                for sender in senders:
                    refused += service.report(sender, release, [outcome] * each)
            status = service.status(release)
            halted = status["rollout"].startswith("halted by itself")
            checks.check(f"{story}: {'halted' if halts else 'not halted'}",
                  not refused and halted == halts,
                  f"refused {refused[:5]}, rollout {status['rollout']!r}")
            print(f"    {release}: {status['reports']} installations, {status['failed_reports']}"
                  f" failing, {status['networks']} networks, {status['failing_networks']}"
                  f" failing; {status['rule_failing_percent']:.1f} % as the rule counts;"
                  f" {status['rollout']}", flush=True)
    finally:
        if service:
            service.stop()
    return checks.verdict(work)


if __name__ == "__main__":
    sys.exit(main())
