"""What the tests that run the reference service as a program share: the
signed form of a query or report, as the test credentials ("key secret")
sign it, a free port of loopback, the service started, and the checks'
verdict."""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import time

EDITION = "KvRendalmoorEditionDeskA64"


def signed(version, extra=""):
    """A form from an updater at version, now, with extra fields after the
    query's own, signed with the test credentials."""
    fields = (f"appkey=key&client_id={EDITION}&timestamp={int(time.time())}"
              f"&version={version}{extra}")
    return fields + "&sign=" + hashlib.md5((fields + "secret").encode()).hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service_files(work, root):
    """What a service of a test needs in work: a test CA and the server's
    key (work/pki), an empty package client_1.zip in work/packages, and the
    test credentials in work/credentials."""
    subprocess.run(["bash", f"{root}/scripts/make-test-certs.sh", f"{work}/pki"], check=True,
                   capture_output=True)
    os.mkdir(f"{work}/packages")
    with open(f"{work}/packages/client_1.zip", "wb") as f:
        f.write(b"PK\x05\x06" + b"\0" * 18)
    with open(f"{work}/credentials", "w") as f:
        f.write("key secret\n")


def start_service(command, log_path, test):
    """The service that command starts, with its output in log_path, once it
    says it listens: (process, log). The test ends, with the log, if the
    service ends first."""
    log = open(log_path, "w")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
    for _ in range(400):
        if "listening" in open(log_path).read():
            break
        if process.poll() is not None:
            sys.exit(f"{test}: the service ended: " + open(log_path).read())
        time.sleep(0.05)
    return process, log


class Checks:
    """Each check printed as PASS or FAIL; at the end, the run's verdict."""

    def __init__(self, test):
        self.test = test
        self.failures = []

    def check(self, name, passed, detail=""):
        shown = f": {detail}" if detail and not passed else ""
        print(f"  {'PASS' if passed else 'FAIL'} {name}{shown}", flush=True)
        if not passed:
            self.failures.append(name)

    def verdict(self, work):
        """The exit code; the run's files stay in work when a check failed."""
        if self.failures:
            print(f"{self.test}: the run's files are in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
        print(f"{self.test}: {len(self.failures)} failed")
        return 1 if self.failures else 0
