#!/usr/bin/env python3
"""deploy/nginx-balancer.conf as shipped, with this machine's ports and the
test CA put in: Debian's nginx ends TLS and balances two instances of the
service. Queries reach both; the instances log the updater's address, as
nginx saw it, and never the X-Forwarded-For the updater sent itself; a
package comes whole; with one instance stopped, the other answers all.

    nginx_balancer.py SERVICE REPO_ROOT
"""
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from service_forms import Checks, free_port, service_files, signed, start_service

SERVICE, ROOT = sys.argv[1], sys.argv[2]
checks = Checks("nginx_balancer")
check = checks.check
CLIENT = "127.0.0.2"  # the updater's own address, another than nginx's
SPOOFED = "203.0.113.9"


class SourcedConnection(http.client.HTTPSConnection):
    """From CLIENT, so that nginx sees an address of the updater's own."""

    def connect(self):
        raw = socket.create_connection((self.host, self.port), self.timeout, (CLIENT, 0))
        self.sock = self._context.wrap_socket(raw, server_hostname=self.host)


def ask(port, context, method, path, body=None):
    connection = SourcedConnection("127.0.0.1", port, context=context, timeout=30)
    connection.request(method, path, body, {
        "Content-Type": "application/x-www-form-urlencoded", "X-Forwarded-For": SPOOFED})
    answer = connection.getresponse()
    status, data = answer.status, answer.read()
    connection.close()
    return status, data


def nginx_config(work, port, instances):
    with open(f"{ROOT}/deploy/nginx-balancer.conf") as f:
        shipped = f.read()
    site = (shipped.replace("listen 443 ssl", f"listen 127.0.0.1:{port} ssl")
            .replace("127.0.0.1:8443", f"127.0.0.1:{instances[0]}")
            .replace("127.0.0.1:8444", f"127.0.0.1:{instances[1]}")
            .replace("/etc/nginx/autoupdate/public.pem", f"{work}/pki/server.pem")
            .replace("/etc/nginx/autoupdate/public.key", f"{work}/pki/server.key")
            .replace("/etc/nginx/autoupdate/instances-ca.pem", f"{work}/pki/ca.pem")
            # The test certificate names the loopback.
            .replace("proxy_ssl_name autoupdate-instance", "proxy_ssl_name localhost"))
    user = "user root;" if os.getuid() == 0 else ""
    os.makedirs(f"{work}/nginx/tmp", exist_ok=True)
    with open(f"{work}/nginx/site.conf", "w") as f:
        f.write(site)
    with open(f"{work}/nginx/nginx.conf", "w") as f:
        f.write(f"""daemon off;
worker_processes 1;
pid {work}/nginx/nginx.pid;
error_log {work}/nginx/error.log;
{user}
events {{ worker_connections 256; }}
http {{
  access_log {work}/nginx/access.log;
  client_body_temp_path {work}/nginx/tmp/body;
  proxy_temp_path {work}/nginx/tmp/proxy;
  fastcgi_temp_path {work}/nginx/tmp/fastcgi;
  uwsgi_temp_path {work}/nginx/tmp/uwsgi;
  scgi_temp_path {work}/nginx/tmp/scgi;
  include {work}/nginx/site.conf;
}}
""")
    return f"{work}/nginx/nginx.conf"


def logged_clients(path):
    """The client address of each request the instance logged."""
    clients = []
    for line in open(path):
        match = re.match(r"\S+ (\S+) (GET|POST) ", line)
        if match:
            clients.append(match.group(1))
    return clients


def main():
    work = tempfile.mkdtemp(prefix="nginx-balancer.")
    service_files(work, ROOT)
    with open(f"{work}/catalogue.json", "w") as f:
        json.dump({"releases": [{"version": "2.0.0", "default": ["client_1.zip"]}]}, f)
    instances, processes = [free_port(), free_port()], []
    for number, port in enumerate(instances):
        processes.append(start_service(
            [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
             "--catalogue", f"{work}/catalogue.json", "--packages", f"{work}/packages",
             "--credentials", f"{work}/credentials", "--port", str(port),
             "--store", f"{work}/outcomes-{number}.sqlite", "--trusted-proxy", "127.0.0.1/32"],
            f"{work}/instance-{number}.log", checks.test))
    port = free_port()
    config = nginx_config(work, port, instances)
    test = subprocess.run(["/usr/sbin/nginx", "-t", "-c", config, "-p", f"{work}/nginx"],
                          capture_output=True, text=True)
    check("nginx -t takes the shipped configuration", test.returncode == 0, test.stderr)
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-c", config, "-p", f"{work}/nginx"],
                             stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(cafile=f"{work}/pki/ca.pem")
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                time.sleep(0.05)
        statuses = [ask(port, context, "POST", "/client_api/v1/update", signed("1.0.0"))[0]
                    for _ in range(20)]
        check("every query through nginx is answered 200", set(statuses) == {200}, str(statuses))
        status, package = ask(port, context, "GET", "/update/client_1.zip")
        with open(f"{work}/packages/client_1.zip", "rb") as f:
            check("a package comes through whole", status == 200 and package == f.read(),
                  str(status))
        time.sleep(0.2)  # the lines of the last answers
        seen = [logged_clients(f"{work}/instance-{n}.log") for n in (0, 1)]
        check("both instances answered", all(seen), str([len(s) for s in seen]))
        clients = set(seen[0] + seen[1])
        check(f"the instances logged the updater's address ({CLIENT}) alone",
              clients == {CLIENT}, str(clients))
        processes[0][0].terminate()
        processes[0][0].wait(30)
        statuses = [ask(port, context, "POST", "/client_api/v1/update", signed("1.0.0"))[0]
                    for _ in range(10)]
        check("with one instance stopped, the other answers every query",
              set(statuses) == {200}, str(statuses))
    finally:
        nginx.terminate()
        nginx.wait(30)
        for process, log in processes:
            if process.poll() is None:
                process.terminate()
                process.wait(30)
            log.close()
    return checks.verdict(work)


sys.exit(main())
