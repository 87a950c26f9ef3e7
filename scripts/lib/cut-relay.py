#!/usr/bin/env python3
"""A TCP relay that cuts its first connection short.

    cut-relay.py LISTEN_PORT TARGET_PORT CUT_AFTER_BYTES READY_FILE

Relays 127.0.0.1:LISTEN_PORT to 127.0.0.1:TARGET_PORT. The first connection
is closed once CUT_AFTER_BYTES have come back from the target, as a network
that breaks does; every later one is relayed whole. TLS passes through
untouched. It writes READY_FILE once it listens, and serves until ended.
"""
import socket
import sys
import threading


def pump(source, sink, limit=None):
    sent = 0
    try:
        while limit is None or sent < limit:
            data = source.recv(65536 if limit is None else min(65536, limit - sent))
            if not data:
                break
            sink.sendall(data)
            sent += len(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relay(client, target_port, limit):
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    pump(upstream, client, limit)
    client.close()
    upstream.close()


def main():
    listen_port, target_port, cut_after = (int(value) for value in sys.argv[1:4])
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(16)
    open(sys.argv[4], "w").write("ready\n")
    first = True
    while True:
        client, _ = server.accept()
        limit = cut_after if first else None
        first = False
        threading.Thread(target=relay, args=(client, target_port, limit), daemon=True).start()


if __name__ == "__main__":
    main()
