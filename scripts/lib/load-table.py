"""The rows of scripts/bench-load.sh as rows of the benchmark's table.

    python3 scripts/lib/load-table.py RESULTS
"""
import sys

import statistics

rows = {}
pages = []
for line in open(sys.argv[1]):
    name, *values = line.split()
    if name == "load-console":
        pages.append([float(v) for v in values])
    elif name.startswith(("load-", "store-")):
        rows[name] = [float(v) for v in values]
for connections in (100, 1000) if "load-service-100" in rows else ():
    ours, nginx = rows[f"load-service-{connections}"], rows[f"load-nginx-{connections}"]
    print(f"| reference service under load, {connections:,} connections: answers/s, p50 / p99, "
          f"failed | {ours[0]:,.0f}, {ours[1]:.1f} / {ours[2]:.1f} ms, {ours[3]:.0f} "
          f"| nginx, the same bytes as a static file: {nginx[0]:,.0f}, {nginx[1]:.1f} / "
          f"{nginx[2]:.1f} ms, {nginx[3]:.0f} | {ours[0] / nginx[0]:.2f} of nginx's rate "
          f"| >= 0.25, p99 < 50 ms |")
    if f"load-nginx-{connections}-t4" in rows:
        more = rows[f"load-nginx-{connections}-t4"]
        print(f"| - nginx with twice the generator's threads (4) | | {more[0]:,.0f}, "
              f"{more[1]:.1f} / {more[2]:.1f} ms | {more[0] / nginx[0]:.2f} of it with 2 "
              f"| about 1: the generator is not the limit |")
    if f"load-before-{connections}" in rows:
        then = rows[f"load-before-{connections}"]
        print(f"| - the same load, the service before the change | {then[0]:,.0f}, "
              f"{then[1]:.1f} / {then[2]:.1f} ms, {then[3]:.0f} | | {ours[0] / then[0]:.2f} of "
              f"its rate | the rate does not fall |")
    before, early, end = (kib / 1024 for kib in rows[f"load-rss-{connections}"])
    print(f"| - its resident memory: before, 10 s in, at the end | {before:.0f}, {early:.0f}, "
          f"{end:.0f} MiB | | | flat |")
if "load-reports-kept" in rows:
    print(f"| - outcome reports kept, answers 503 | {rows['load-reports-kept'][0]:,.0f}, "
          f"{rows['load-busy'][0]:,.0f} | | | |")
if "load-reports" in rows:
    ours = rows["load-reports"]
    then = rows.get("load-before-reports")
    print(f"| outcome reports alone, 100 connections, SQLite: reports/s, p50 / p99 | "
          f"{ours[0]:,.0f}, {ours[1]:.1f} / {ours[2]:.1f} ms"
          + (f" | the service before the change: {then[0]:,.0f}, {then[1]:.1f} / {then[2]:.1f} ms"
             f" | {ours[0] / then[0]:.2f} of its rate" if then else " | | ")
          + " | the rate does not fall |")
if "load-answers-signed" in rows:
    unsigned, signed = rows["load-answers-unsigned"], rows["load-answers-signed"]
    print(f"| update answers alone, 100 connections: signed (with a nonce) against unsigned, "
          f"answers/s, p99 | {signed[0]:,.0f}, {signed[2]:.1f} ms | unsigned {unsigned[0]:,.0f}, "
          f"{unsigned[2]:.1f} ms | {signed[0] / unsigned[0]:.2f} of the unsigned rate | >= 0.8 |")
for connections in (100, 1000):
    if f"load-signed-{connections}" not in rows:
        continue
    signed, nginx = rows[f"load-signed-{connections}"], rows[f"load-nginx-{connections}"]
    print(f"| signed update answers, {connections:,} connections: answers/s, p50 / p99, failed | "
          f"{signed[0]:,.0f}, {signed[1]:.1f} / {signed[2]:.1f} ms, {signed[3]:.0f} | nginx, the "
          f"same bytes as a static file: {nginx[0]:,.0f} | {signed[0] / nginx[0]:.2f} of nginx's "
          f"rate | >= 0.5 |")
    if f"load-before-signed-{connections}" in rows:
        then = rows[f"load-before-signed-{connections}"]
        print(f"| - the same, the service before the change | {then[0]:,.0f}, {then[1]:.1f} / "
              f"{then[2]:.1f} ms, {then[3]:.0f} | | {then[0] / nginx[0]:.2f} of nginx's rate | |")
if pages:
    times = sorted(page[0] * 1000 for page in pages)
    print(f"| the console's page, 100 releases and 1,000,000 reports in the store, "
          f"{len(pages)} loads | {times[0]:.0f} / {statistics.median(times):.0f} ms, "
          f"{pages[0][1] / 1e6:.1f} MB | | | < 200 ms |")

# scripts/bench-store.sh: reports alone, 100 connections per instance.
def store_cells(row):
    rate, p50, p99, failed, kept, *cores = row
    used = f", cores busy: services {cores[0]:.1f}, PostgreSQL {cores[1]:.1f}" if cores else ""
    return (f"{rate:,.0f}/s, {p50:.1f} / {p99:.1f} ms, {failed:.0f} failed, {kept:,.0f} kept"
            + used)
sqlite, one = rows.get("store-sqlite"), rows.get("store-postgres1")
if sqlite:
    print(f"| outcome reports alone, SQLite, one instance (100 connections, pinned) | "
          f"{store_cells(sqlite)} | | | counts exact, p99 < 50 ms |")
for count, goal in ((1, "PostgreSQL >= SQLite"), (2, ""), (4, ">= 3.5x one instance")):
    ours = rows.get(f"store-postgres{count}")
    if not ours:
        continue
    against = [f"{ours[0] / sqlite[0]:.2f} of SQLite" if sqlite else "",
               f"{ours[0] / one[0]:.2f}x one instance" if one and count > 1 else ""]
    print(f"| - PostgreSQL (fsync on), {count} instance(s) on one database, 100 connections each | "
          f"{store_cells(ours)} | {f'SQLite {sqlite[0]:,.0f}/s' if sqlite else ''} | "
          f"{', '.join(a for a in against if a)} | {goal}{', ' if goal else ''}p99 < 50 ms |")
for kind in ["sqlite"] + [f"postgres{count}" for count in (1, 2, 4)]:
    then, ours = rows.get(f"store-before_{kind}"), rows.get(f"store-{kind}")
    if then and ours:
        print(f"| - - {kind}, the service before the change | {store_cells(then)} | | "
              f"{ours[0] / then[0]:.2f}x its rate | |")
