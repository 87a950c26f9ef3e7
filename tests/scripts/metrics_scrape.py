#!/usr/bin/env python3
"""The service's /metrics, scraped by a real Prometheus (Debian's) over
HTTPS with the test CA and the status token, while queries and outcome
reports come: Prometheus takes the text (its target is up), and what it
stored agrees with what was sent. Without the token, /metrics is 401; a
service without a status token answers it 404. /healthz and /readyz need
no token.

    metrics_scrape.py SERVICE REPO_ROOT
"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from service_forms import Checks, free_port, service_files, signed, start_service

SERVICE, ROOT = sys.argv[1], sys.argv[2]
checks = Checks("metrics_scrape")
check = checks.check
TOKEN = "metrics-test-token"
QUERIES = 25


def ask(port, context, method, path, body=None, token=None):
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    connection.request(method, path, body, headers)
    answer = connection.getresponse()
    status, text = answer.status, answer.read().decode()
    connection.close()
    return status, text


def prometheus_query(port, query):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": query})
    with urllib.request.urlopen(url, timeout=10) as answer:
        return json.load(answer)["data"]["result"]


def main():
    work = tempfile.mkdtemp(prefix="metrics-scrape.")
    service_files(work, ROOT)
    with open(f"{work}/catalogue.json", "w") as f:
        json.dump({"releases": [
            {"version": "2.0.0", "default": ["client_1.zip"]},
            {"version": "1.9.0", "default": ["client_1.zip"], "rollout": {"percent": 100, "halted": True}}]}, f)
    with open(f"{work}/status-token", "w") as f:
        f.write(TOKEN + "\n")
    def command(port):
        return [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
                "--catalogue", f"{work}/catalogue.json", "--packages", f"{work}/packages",
                "--credentials", f"{work}/credentials", "--port", str(port),
                "--store", f"{work}/outcomes.sqlite"]

    port = free_port()
    service, log = start_service(command(port) + ["--status-token-file", f"{work}/status-token"],
                                 f"{work}/service.log", checks.test)
    context = ssl.create_default_context(cafile=f"{work}/pki/ca.pem")
    prometheus = None
    try:
        for _ in range(QUERIES):
            ask(port, context, "POST", "/client_api/v1/update", signed("1.0.0"))
        report = signed("1.0.0", "&to=2.0.0&packages=client_1.zip:installed&hosts=&once=ab12")
        kept = ask(port, context, "POST", "/client_api/v1/report", report)[0]
        again = ask(port, context, "POST", "/client_api/v1/report", report)[0]
        check("a report is kept, the same again refused", (kept, again) == (200, 409),
              f"{kept}, {again}")
        for path in ("/no-such-page?x=1", "/%22%7D%20injected", "/update/../../etc/passwd"):
            ask(port, context, "GET", path)
        check("/healthz and /readyz answer without a token",
              [ask(port, context, "GET", p)[0] for p in ("/healthz", "/readyz")] == [200, 200])
        check("/metrics without the token is 401",
              ask(port, context, "GET", "/metrics")[0] == 401)
        status, text = ask(port, context, "GET", "/metrics", token=TOKEN)
        check("/metrics with the token is 200", status == 200, str(status))

        web_port = free_port()
        with open(f"{work}/prometheus.yml", "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: autoupdate
    scheme: https
    tls_config:
      ca_file: {work}/pki/ca.pem
    authorization:
      credentials_file: {work}/status-token
    static_configs:
      - targets: ["127.0.0.1:{port}"]
""")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={work}/prometheus.yml",
             f"--storage.tsdb.path={work}/tsdb", f"--web.listen-address=127.0.0.1:{web_port}"],
            stdout=open(f"{work}/prometheus.log", "w"), stderr=subprocess.STDOUT)
        up = []
        for _ in range(300):
            try:
                up = prometheus_query(web_port, 'up{job="autoupdate"}')
                if up and up[0]["value"][1] == "1":
                    break
            except OSError:
                pass
            time.sleep(0.1)
        check("Prometheus scrapes the service: its target is up",
              bool(up) and up[0]["value"][1] == "1", str(up))

        def value(query):
            result = prometheus_query(web_port, query)
            return float(result[0]["value"][1]) if result else None

        updates = value('autoupdate_requests_total{route="/client_api/v1/update",status="200"}')
        check(f"it counted the {QUERIES} update queries", updates == QUERIES, str(updates))
        check("it counted one report kept and one counted already",
              (value('autoupdate_reports_total{reason="kept"}'),
               value('autoupdate_reports_total{reason="counted-already"}')) == (1, 1))
        check("the store's latency has two reports",
              value("autoupdate_store_seconds_count") == 2)
        check("the store kept both reports, one at a time",
              (value("autoupdate_store_batch_reports_sum"),
               value('autoupdate_store_batch_reports_bucket{le="1"}')) == (2, 2))
        answered = value('autoupdate_answer_seconds_count{route="/client_api/v1/update"}')
        check("the answer latency has every update query", answered == QUERIES, str(answered))
        check("the halted release is 1, the other 0",
              (value('autoupdate_release_halted{release="1.9.0"}'),
               value('autoupdate_release_halted{release="2.0.0"}')) == (1, 0))
        check("the store answers", value("autoupdate_store_up") == 1)
        age = value("autoupdate_catalogue_age_seconds")
        check("the catalogue's age is counted from its read", age is not None and 0 <= age < 120,
              str(age))
        check("no store work waits", value("autoupdate_store_queue") == 0)
        routes = {r["metric"]["route"] for r in prometheus_query(web_port,
                                                                 "autoupdate_requests_total")}
        known = {"/client_api/v1/update", "/client_api/v1/report", "/healthz", "/readyz",
                 "/metrics", "/update/", "other"}
        check("paths of a client's own make no series of their own", routes <= known,
              str(routes - known))
        check("a page that is none of the routes counts as other",
              value('autoupdate_requests_total{route="other",status="404"}') == 2)
    finally:
        if prometheus:
            prometheus.terminate()
            prometheus.wait(30)
        service.terminate()
        service.wait(30)
        log.close()

    quiet_port = free_port()
    quiet, quiet_log = start_service(command(quiet_port), f"{work}/tokenless.log", checks.test)
    try:
        check("a service without a status token answers /metrics 404",
              ask(quiet_port, context, "GET", "/metrics", token=TOKEN)[0] == 404)
    finally:
        quiet.terminate()
        quiet.wait(30)
        quiet_log.close()
    return checks.verdict(work)


sys.exit(main())
