#!/usr/bin/env python3
"""A report posted again to a service that hands out no tickets (it signs
no answers) counts once: the report's random name ("once") is kept in the
store, so a repeat is answered 409 by the instance that took it, by another
instance on the same PostgreSQL, and by a service on SQLite alike. Twin
reports of two installations, which differ only in that name, both count;
an older updater's report, without one, counts as often as it comes.

    report_replays.py SERVICE REPO_ROOT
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
checks = Checks("report_replays")
check = checks.check


def report_form(once):
    return signed("1.0.0", "&to=2.0.0&packages=client_1.zip:failed:download&hosts=" +
                  (f"&once={once}" if once else ""))


class Service:
    def __init__(self, work, name, store_args):
        self.port = free_port()
        self.store_args = store_args
        self.work = work
        self.process, self.log = start_service(
            [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
             "--catalogue", f"{work}/catalogue.json", "--packages", f"{work}/packages",
             "--credentials", f"{work}/credentials", "--port", str(self.port)] + store_args,
            f"{work}/{name}.log", f"{checks.test} ({name})")
        self.context = ssl.create_default_context(cafile=f"{work}/pki/ca.pem")

    def post(self, body):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                                 timeout=30)
        connection.request("POST", "/client_api/v1/report", body,
                           {"Content-Type": "application/x-www-form-urlencoded"})
        status = connection.getresponse().status
        connection.close()
        return status

    def counted(self):
        output = subprocess.run([SERVICE, "status", "--catalogue", f"{self.work}/catalogue.json",
                                 "--json"] + self.store_args, capture_output=True, text=True)
        return json.loads(output.stdout)["releases"][0]["reports"]

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.log.close()


def main():
    work = tempfile.mkdtemp(prefix="report-replays.")
    services = []
    try:
        service_files(work, ROOT)
        with open(f"{work}/catalogue.json", "w") as f:
            json.dump({"releases": [{"version": "2.0.0", "default": ["client_1.zip"]}]}, f)
        subprocess.run(["bash", f"{ROOT}/scripts/postgres.sh", "start", f"{work}/postgres"],
                       check=True, stdout=subprocess.DEVNULL)
        postgres = ["--postgres", open(f"{work}/postgres/conninfo").read().strip()]
        first = Service(work, "first", postgres)
        second = Service(work, "second", postgres)
        sqlite = Service(work, "sqlite", ["--store", f"{work}/outcomes.sqlite"])
        services = [first, second, sqlite]

        once = os.urandom(32).hex()
        report = report_form(once)
        answers = [first.post(report), first.post(report), second.post(report)]
        twin = second.post(report_form(os.urandom(32).hex()))
        check("on PostgreSQL a report counts once: again to its instance or another, 409",
              answers == [200, 409, 409] and twin == 200 and first.counted() == 2,
              f"answers {answers}, the twin's {twin}, counted {first.counted()}")

        answers = [sqlite.post(report), sqlite.post(report)]
        check("on SQLite too", answers == [200, 409] and sqlite.counted() == 1,
              f"answers {answers}, counted {sqlite.counted()}")

        old = report_form("")
        answers = [sqlite.post(old), sqlite.post(old)]
        check("an older updater's report, without its name, counts as it comes",
              answers == [200, 200] and sqlite.counted() == 3,
              f"answers {answers}, counted {sqlite.counted()}")
    finally:
        for service in services:
            service.stop()
        subprocess.run(["bash", f"{ROOT}/scripts/postgres.sh", "stop", f"{work}/postgres"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return checks.verdict(work)


if __name__ == "__main__":
    sys.exit(main())
