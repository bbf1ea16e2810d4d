#!/usr/bin/env python3
"""Checks that the folders of the program form layers: no chain of includes
between folders (a sub-folder counts as a folder of its own) leads back to
where it started. Prints every circle with the includes that close it and
exits 1 when there is one.

Some folders are deliverables of their own that may include only what is
listed for them (the Payment plug-in: the component interface and the main
client's framework); an include outside that list fails the check too.
    check_layers.py [project folder]"""
import os
import re
import sys

OUTSIDE = {"tests", "bench", "tools", "outside", "scripts", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Folder -> the headers (a trailing "/" for a whole folder) it may include.
ONLY = {
    "payment": ("payment/", "outside/clientfw/", "platform/ComObj.h", "platform/TypeLib.h"),
}


def folder_graph(root):
    edges, example, refused = {}, {}, []
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            subfolders[:] = [d for d in subfolders
                             if d not in OUTSIDE and not d.startswith((".", "build"))]
            continue
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    top = rel.split(os.sep)[0]
                    if top in ONLY and not match.group(1).startswith(ONLY[top]):
                        refused.append(f"{os.path.relpath(path, root)}:{number}: {match.group(1)}")
                    target = os.path.dirname(match.group(1))
                    if not target or target == rel:
                        continue
                    if not os.path.isfile(os.path.join(root, match.group(1))):
                        continue
                    edges.setdefault(rel, set()).add(target)
                    example.setdefault((rel, target), f"{os.path.relpath(path, root)}:{number}")
    return edges, example, refused


def circles(edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in list(edges):
        if v not in index:
            visit(v)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges, example, refused = folder_graph(os.path.abspath(root))
    found = circles(edges)
    for line in refused:
        print("layers: include not allowed for its folder: " + line)
    for component in found:
        members = set(component)
        links = [f"{a} -> {b} ({example[(a, b)]})"
                 for a in component for b in sorted(edges.get(a, ())) if b in members]
        print("layers: circle of folders " + ", ".join(component))
        for link in links:
            print("  " + link)
    if not found:
        print("layers: no include closes a circle")
    return 1 if found or refused else 0


if __name__ == "__main__":
    sys.exit(main())
