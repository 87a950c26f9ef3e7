#!/usr/bin/env python3
"""Checks what the stand-in for a screen reader heard of an update.

    check-reader.py REPORT WHAT

WHAT names one check; the exit code says whether it holds, and a failed
check prints why. The report is what tests/programs/screenreader printed.
"""
import re
import sys

READ = re.compile(r'^read (.+?)( child (\d+))?: (.*)$')
EVENT = re.compile(r'^event (\w+) (\S+) child (-?\d+) at (\d+): "(.*)"$')
OPENED = re.compile(r'^opened (\w+)$')
# The status line's "(1.50M/10.00M)".
MEGABYTES = re.compile(r'\((\d+\.\d+)M/(\d+\.\d+)M\)')
# A bar's value is told at most about four times a second; timers and the
# tick count may make a gap a little shorter.
SHORTEST_GAP_MS = 200


def parse(path):
    reads, events = {}, []
    with open(path, encoding="utf-8", errors="replace") as report:
        for line in report:
            line = line.rstrip("\r\n")
            read = READ.match(line)
            event = EVENT.match(line)
            opened = OPENED.match(line)
            if opened:
                events.append(("opened", opened.group(1), 0, 0, ""))
            elif event:
                kind, window, child, time, text = event.groups()
                events.append((kind, window, int(child), int(time), text))
            elif read:
                when, _, child, rest = read.groups()
                reads.setdefault(when, {})[int(child or 0)] = rest
    return reads, events


def fields(rest):
    """'name "x" role client children 2' as a dict."""
    return {key: (quoted if quoted or not plain else plain)
            for key, quoted, plain in re.findall(r'(\w+) (?:"([^"]*)"|(\S+))', rest)}


class Check:
    def __init__(self, path):
        self.reads, self.events = parse(path)
        self.problems = []

    def expect(self, condition, problem):
        if not condition:
            self.problems.append(problem)

    def window(self, when, name, children):
        read = self.reads.get(when)
        self.expect(read is not None, f"no reading '{when}'")
        if read is None:
            return {}
        own = fields(read[0])
        self.expect(own.get("name") == name, f"{when}: name {own.get('name')!r}, not {name!r}")
        self.expect(own.get("role") == "client", f"{when}: role {own.get('role')}")
        self.expect(own.get("children") == str(children),
                    f"{when}: {own.get('children')} children, not {children}")
        return {child: fields(rest) for child, rest in read.items() if child}

    def download(self, when, value=None):
        """The download window's status line and bar. The bar, read after the
        line, is not behind the bytes that the line counts; while the window
        stands still (a package held), the two agree."""
        children = self.window(when, "Updating MarlowBridge", 2)
        line, bar = children.get(1, {}), children.get(2, {})
        self.expect(line.get("role") == "statictext", f"{when}: child 1 is {line.get('role')}")
        self.expect(bar.get("role") == "progressbar", f"{when}: child 2 is {bar.get('role')}")
        percent = bar.get("value", "")
        self.expect(re.fullmatch(r"\d+%", percent) is not None, f"{when}: bar value {percent!r}")
        if value is not None:
            self.expect(percent == value, f"{when}: bar at {percent}, not {value}")
        counted = MEGABYTES.search(line.get("name", ""))
        if counted and re.fullmatch(r"\d+%", percent) and float(counted.group(2)) > 0:
            by_line = 100 * float(counted.group(1)) / float(counted.group(2))
            bar_at = int(percent[:-1])
            # The line's megabytes are rounded to two places.
            behind = bar_at < by_line - 1
            apart = value is not None and abs(bar_at - by_line) > 1
            self.expect(not behind and not apart,
                        f"{when}: bar at {percent}, the line says {line.get('name')!r}")
        return line.get("name", ""), percent

    def first_package_values(self):
        """The bar's value changes until the second package was let come."""
        values = []
        for kind, window, _, time, text in self.events:
            if kind == "opened" and window == "second":
                break
            if kind == "valuechange" and window == "DownLoadWnd" and text.endswith("%"):
                values.append((time, int(text[:-1])))
        return values


def follow(check):
    """The whole update, read as it happens."""
    check.window("splash", "Checking for MarlowBridge updates", 0)
    line, _ = check.download("download held", "0%")
    check.expect(line == "Downloading......", f"held: the line reads {line!r}")
    _, part = check.download("download part way")
    check.expect(part not in ("0%", "100%"), f"part way: bar at {part}")
    line, _ = check.download("download at 100%", "100%")
    check.expect(MEGABYTES.search(line) is not None, f"at 100%: the line reads {line!r}")

    # A value is read when the reader comes to the event, so two events read
    # at once may read the same.
    values = check.first_package_values()
    percents = [percent for _, percent in values]
    check.expect(len(set(percents)) >= 3, f"too few value changes: {percents}")
    check.expect(all(a <= b for a, b in zip(percents, percents[1:])),
                 f"the values do not rise: {percents}")
    check.expect(percents[-1:] == [100], f"the last value is not 100%: {percents}")
    gaps = [b - a for (a, _), (b, _) in zip(values, values[1:])]
    check.expect(all(gap >= SHORTEST_GAP_MS for gap in gaps),
                 f"value changes closer than {SHORTEST_GAP_MS} ms: {gaps}")
    names = [text for kind, window, child, _, text in check.events
             if kind == "namechange" and window == "DownLoadWnd" and child == 1]
    check.expect(any(MEGABYTES.search(name) for name in names),
                 f"no status line change was told: {names}")
    shown = [(kind, window) for kind, window, child, _, _ in check.events
             if kind in ("show", "hide") and child == 0]
    for expected in [("show", "ShowStartWnd"), ("hide", "ShowStartWnd"), ("show", "DownLoadWnd")]:
        check.expect(expected in shown, f"no {expected[0]} event of {expected[1]}: {shown}")


def escape(check):
    """Escape pressed while the first package is held."""
    check.download("download held", "0%")


def main():
    path, what = sys.argv[1], sys.argv[2]
    check = Check(path)
    {"follow": follow, "escape": escape}[what](check)
    for problem in check.problems:
        print(f"    {problem}")
    return 1 if check.problems else 0


if __name__ == "__main__":
    sys.exit(main())
