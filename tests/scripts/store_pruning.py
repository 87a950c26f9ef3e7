#!/usr/bin/env python3
"""The built service prunes its store by itself: a SQLite store holding
reports, tickets and hourly counts from 40 days ago, and some from now, is
given to a service told to keep reports for 30 days. Once its log says it
pruned, only the old rows are gone, and the counts stay.

    store_pruning.py SERVICE REPO_ROOT
"""
import json
import sqlite3
import subprocess
import sys
import tempfile
import time

from service_forms import Checks, free_port, service_files, start_service

SERVICE, ROOT = sys.argv[1], sys.argv[2]
DAY = 24 * 3600
OLD, NEW = 2500, 30
checks = Checks("store_pruning")


def count(store, sql):
    with sqlite3.connect(store) as database:
        return database.execute(sql).fetchone()[0]


def status(work):
    output = subprocess.run(
        [SERVICE, "status", "--catalogue", f"{work}/catalogue.json", "--json", "--store",
         f"{work}/outcomes.sqlite"], capture_output=True, text=True, check=True).stdout
    return next(r for r in json.loads(output)["releases"] if r["version"] == "2.0.0")


def main():
    work = tempfile.mkdtemp(prefix="store-pruning-")
    service_files(work, ROOT)
    with open(f"{work}/catalogue.json", "w") as f:
        json.dump({"notice": "", "releases": [{"version": "2.0.0",
                                               "packages": {"1.0.0": ["client_1.zip"]},
                                               "default": ["client_1.zip"]}]}, f)
    store = f"{work}/outcomes.sqlite"
    command = [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
               "--catalogue", f"{work}/catalogue.json", "--packages", f"{work}/packages",
               "--credentials", f"{work}/credentials", "--port", str(free_port()),
               "--store", store, "--keep-reports-days", "30"]
    # A first run makes the store's tables; its reports are then written as
    # the service would have kept them over the weeks.
    process, _ = start_service(command, f"{work}/first.log", checks.test)
    process.terminate()
    process.wait()
    now = int(time.time())
    with sqlite3.connect(store) as database:
        for i in range(OLD + NEW):
            received = now - 40 * DAY if i < OLD else now
            report = database.execute(
                "INSERT INTO reports (received, from_version, to_version, failed)"
                " VALUES (?, '1.0.0', '2.0.0', 0)", (received,)).lastrowid
            database.execute("INSERT INTO outcomes VALUES (?, 'client_1.zip', 'installed', '')",
                             (report,))
            database.execute("INSERT INTO tickets VALUES (?, ?)", (f"ticket-{i}", received))
        for hour in (now - 40 * DAY, now):
            database.execute("INSERT INTO hourly_counts VALUES ('2.0.0', ?, 'installed', ?)",
                             (hour - hour % 3600, OLD if hour < now else NEW))
        database.execute("INSERT INTO totals VALUES ('2.0.0', 'installed', ?)", (OLD + NEW,))
    installs = status(work)["installs"]

    process, log = start_service(command, f"{work}/service.log", checks.test)
    text = ""
    for _ in range(600):
        text = open(f"{work}/service.log").read()
        if "pruned" in text or "pruning" in text:
            break
        time.sleep(0.05)
    process.terminate()
    process.wait()
    log.close()
    line = next((l for l in text.splitlines() if "prun" in l), "")
    checks.check("the service says what it pruned", f"pruned {OLD * 2 + 1} rows" in line, line)
    checks.check("the new reports stay, with their packages and tickets",
                 [count(store, f"SELECT COUNT(*) FROM {table}")
                  for table in ("reports", "outcomes", "tickets")] == [NEW] * 3)
    checks.check("the old hour is gone, the new one stays",
                 count(store, "SELECT group_concat(count) FROM hourly_counts") == str(NEW))
    checks.check("the counts stay", status(work)["installs"] == installs == OLD + NEW,
                 str(installs))
    return checks.verdict(work)


sys.exit(main())
