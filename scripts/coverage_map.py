#!/usr/bin/env python3
"""Prints the coverage map that scripts/coverage.sh gathers.

Reads gcovr's JSON report and prints, per top-level folder, the lines and
branches the tests ran, then each branch of the safety code that no test took,
with its file, line and source text.
  coverage_map.py <project root> <gcovr json report>
"""
import json
import os
import re
import sys
from collections import defaultdict

# The code that keeps an installation whole and outside input bounded, by
# concern: file paths (relative to the root) matched by these patterns.
SAFETY = [
    ("transaction", r"ClientUpdateClasses\.Transaction\.cpp$"),
    ("journal", r"UpdateJournal\.cpp$"),
    ("recovery", r"UpdateRecovery\.cpp$"),
    ("installation lock", r"(InstallationLock|FileLock)\.cpp$"),
    ("fetch", r"ClientUpdateClasses\.(Server|ServerFetch|Share|Engine)\.cpp$"),
    ("paths", r"ClientUpdateUtils\.cpp$"),
    ("file operations", r"^platform/FileOps\.cpp$"),
    ("caps", r"^wire/(HTTPClient|NServerConn\.Http|NServerConn\.Corba|NServerConn\.CorbaCall|CompressionUtils)\.cpp$"),
    ("certificate checks", r"^(wire/HTTPLib_(Indy|WinHttp)|outside/orblink/OrbSsl(Checks)?)\.cpp$"),
]


# A line that decides something; the other branches gcov counts are the
# compiler's own (clean-ups of temporaries), not the program's decisions.
DECISION = re.compile(r"\b(if|while|for|switch|case|catch)\b|\?|&&|\|\|")


def ratio(done, total):
    return f"{100.0 * done / total:5.1f}%" if total else "    -"


def main():
    root, report = sys.argv[1], sys.argv[2]
    with open(report, encoding="utf-8") as f:
        files = json.load(f)["files"]
    folders = defaultdict(lambda: [0, 0, 0, 0])  # lines run, lines, branches taken, branches
    uncovered = defaultdict(list)  # concern -> (file, line, not taken, branches)
    for entry in files:
        name = entry["file"]
        folder = name.split("/")[0] if "/" in name else "."
        if folder == "outside":
            folder = "/".join(name.split("/")[:2])
        concern = next((c for c, pattern in SAFETY if re.search(pattern, name)), None)
        for line in entry["lines"]:
            if line.get("gcovr/noncode"):
                continue
            sums = folders[folder]
            sums[1] += 1
            sums[0] += line["count"] > 0
            branches = line.get("branches", [])
            taken = sum(1 for b in branches if b["count"] > 0)
            sums[2] += taken
            sums[3] += len(branches)
            if concern and branches and taken < len(branches):
                uncovered[concern].append((name, line["line_number"], len(branches) - taken,
                                           len(branches), line["count"] > 0))
    print(f"{'folder':<22} {'lines':>16} {'branches':>16}")
    for folder in sorted(folders):
        run, lines, taken, branches = folders[folder]
        print(f"{folder:<22} {ratio(run, lines)} {run:>5}/{lines:<5} "
              f"{ratio(taken, branches)} {taken:>5}/{branches:<5}")
    sources = {}

    def text(name, number):
        if name not in sources:
            try:
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    sources[name] = f.read().splitlines()
            except OSError:
                sources[name] = []
        lines = sources[name]
        return lines[number - 1].strip() if 0 < number <= len(lines) else ""

    print("\nBranches of the safety code that no test took (decisions only):")
    for concern, _ in SAFETY:
        items = [i for i in uncovered.get(concern, []) if DECISION.search(text(i[0], i[1]))]
        print(f"\n[{concern}] {len(items)} lines with a branch not taken")
        for name, number, missing, total, ran in sorted(items):
            where = "" if ran else " (line never ran)"
            print(f"  {name}:{number}: {missing} of {total} not taken{where}: {text(name, number)}")


if __name__ == "__main__":
    main()
