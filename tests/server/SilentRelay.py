#!/usr/bin/env python3
"""A TCP relay that can go silent, as a network that stops forwarding does.

    SilentRelay.py TARGET_PORT PORT_FILE SILENCE_FILE

Listens on a free port of 127.0.0.1 and writes it to PORT_FILE, then relays
every connection to 127.0.0.1:TARGET_PORT. While SILENCE_FILE exists it
passes nothing on, either way, and closes nothing: what is sent waits, and
the peers hear nothing. It serves until ended.
"""
import os
import socket
import sys
import threading
import time


def pump(source, sink, silence):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            while os.path.exists(silence):
                time.sleep(0.05)
            sink.sendall(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    target, port_file, silence = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".part", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target))
        for source, sink in ((client, server), (server, client)):
            threading.Thread(target=pump, args=(source, sink, silence), daemon=True).start()


if __name__ == "__main__":
    main()
