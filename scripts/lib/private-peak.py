"""Runs a command and writes the peak private memory (RssAnon, KiB) of the
process whose command line names NAME, sampled every 2 ms, to OUT. Under
Wine the program's process is a descendant of the command, and its file
pages (Wine's DLLs) are no part of what it costs the machine.

usage: private-peak.py NAME OUT COMMAND...
"""
import os
import subprocess
import sys
import time


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def named(pid, name):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return name.encode() in cmdline.read()
    except OSError:
        return False


def private_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    name, out, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    process = subprocess.Popen(command)
    peak, watched, looked = 0, set(), 0.0
    while process.poll() is None:
        now = time.monotonic()
        if now - looked > 0.5:  # a new process of the name, now and then
            watched |= {pid for pid in descendants(process.pid) if named(pid, name)}
            looked = now
        for pid in list(watched):
            kib = private_kib(pid)
            if kib is None:
                watched.discard(pid)
            else:
                peak = max(peak, kib)
        time.sleep(0.002)
    with open(out, "w") as file:
        print(peak, file=file)
    sys.exit(process.returncode)


main()
