#!/usr/bin/env python3
"""Prints which product folder includes which, and fails on a cycle or on an
include that crosses between the two products.

An arrow A -> B means that a file under A has an `#include "B/..."` line.
ui/kit counts apart from ui, and each of the reference service's layers
apart from the others; win32/ and posix/ count with their parent. The
reference service includes only what both ends share, the tools'
command-line helper and its own layers; the updater nothing of the
service's.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The products' folders, from the top: the reference service's layers, the
# vendor's tools, then the updater's layers; wire/ is what the updater and
# the service both speak. Tests, benchmarks and fuzzers sit on top of all.
FOLDERS = [
    "server/main", "server/console", "server/http", "server/live", "server/store",
    "server/answers", "server/catalogue", "tools", "tools/common", "app", "ui", "ui/kit", "serviceclient",
    "install", "http", "archive", "record", "wire", "encoding", "platform",
]
SHARED = {"wire", "encoding", "platform"}
SERVER_MAY_INCLUDE = SHARED | {"tools/common"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The product folder that a source path or include path belongs to."""
    best = None
    for folder in FOLDERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def arrows():
    found = {folder: set() for folder in FOLDERS if (ROOT / folder).is_dir()}
    for source in sorted(ROOT.rglob("*")):
        if source.suffix not in (".h", ".cpp", ".c") or not source.is_file():
            continue
        origin = folder_of(source.relative_to(ROOT).as_posix())
        if origin is None:
            continue
        for included in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
            target = folder_of(included)
            if target is not None and target != origin:
                found[origin].add(target)
    return found


def cycles(graph):
    """Every pair of folders that reach each other, through any path."""
    def reach(start):
        seen, todo = set(), [start]
        while todo:
            for nxt in graph.get(todo.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        return seen

    reachable = {folder: reach(folder) for folder in graph}
    return sorted({tuple(sorted((a, b))) for a in graph for b in reachable[a]
                   if a != b and a in reachable.get(b, ())})


def crossings(graph):
    """Every arrow between the products that the rule above forbids."""
    wrong = []
    for origin, targets in graph.items():
        for target in targets:
            server_side = origin.startswith("server/")
            if server_side and not target.startswith("server/") and target not in SERVER_MAY_INCLUDE:
                wrong.append((origin, target))
            if not server_side and target.startswith("server/"):
                wrong.append((origin, target))
    return sorted(wrong)


def main():
    graph = arrows()
    count = 0
    for folder in graph:
        targets = sorted(graph[folder], key=FOLDERS.index)
        count += len(targets)
        print(f"{folder:16} -> {', '.join(targets) if targets else '(nothing)'}")
    loops = cycles(graph)
    print(f"{len(graph)} folders, {count} arrows, {len(loops)} pairs that include each other")
    for a, b in loops:
        print(f"  cycle: {a} <-> {b}")
    wrong = crossings(graph)
    for a, b in wrong:
        print(f"  not allowed: {a} -> {b}")
    return 1 if loops or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
