#!/usr/bin/env python3
"""A TCP relay that cuts its first connection short, or is slow.

    cut-relay.py LISTEN_PORT TARGET_PORT CUT_AFTER_BYTES READY_FILE [BYTES_PER_SECOND]

Relays 127.0.0.1:LISTEN_PORT to 127.0.0.1:TARGET_PORT. The first connection
is closed once CUT_AFTER_BYTES have come back from the target, as a network
that breaks does (0: never); every later one is relayed whole. With
BYTES_PER_SECOND, what comes back on each connection comes at that pace, as
over a slow line. TLS passes through untouched. It writes READY_FILE once it
listens, and serves until ended.
"""
import socket
import sys
import threading
import time


def pump(source, sink, limit=None, rate=None):
    sent = 0
    start = time.monotonic()
    chunk = 65536 if rate is None else max(1, min(65536, rate // 10))
    try:
        while limit is None or sent < limit:
            data = source.recv(chunk if limit is None else min(chunk, limit - sent))
            if not data:
                break
            sink.sendall(data)
            sent += len(data)
            if rate is not None:
                time.sleep(max(0.0, start + sent / rate - time.monotonic()))
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relay(client, target_port, limit, rate):
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    pump(upstream, client, limit, rate)
    client.close()
    upstream.close()


def main():
    listen_port, target_port, cut_after = (int(value) for value in sys.argv[1:4])
    rate = int(sys.argv[5]) if len(sys.argv) > 5 else None
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(16)
    open(sys.argv[4], "w").write("ready\n")
    first = True
    while True:
        client, _ = server.accept()
        limit = cut_after if first and cut_after > 0 else None
        first = False
        threading.Thread(target=relay, args=(client, target_port, limit, rate),
                         daemon=True).start()


if __name__ == "__main__":
    main()
