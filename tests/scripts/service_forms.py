"""What the tests that run the reference service as a program share: the
signed form of a query or report, as the test credentials ("key secret")
sign it, and a free port of loopback."""
import hashlib
import socket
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
