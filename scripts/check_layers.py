#!/usr/bin/env python3
"""Checks that the folders of the program form layers.

The layers stand bottom first in scripts/layers.txt (one folder a line; "#"
starts a comment), the one place their order is written: CMake adds the
folders in that order and this check reads it. A file of a layer includes only
headers of its own layer and of the layers before it; a test under tests/<L>/
likewise, also through the headers of tests/support/ it includes. Every
top-level folder
is a layer or one of the folders outside the layers, and the README's Layout
shows the same order and every top-level folder. Some folders are
deliverables of their own that may include only what is listed for them, and
some are peers of the program written from its contract, which include no
header of a layer, not even through another folder's header.
Prints each offence as "file:line: ..." and exits 1 when there is one.
    check_layers.py [project folder]"""
import os
import re
import subprocess
import sys

# Folders above or beside the layers: they may include any layer.
OUTSIDE = ("outside", "bench", "tools", "tests", "scripts", "cmake", "payment", "dist")
# Folder -> the headers (a trailing "/" for a whole folder) it may include.
ONLY = {
    "payment": ("payment/", "outside/clientfw/", "platform/ComObj.h", "platform/TypeLib.h"),
}
# Peers of the program (the reference application server): they speak the
# contract in code of their own, so that a fault of the program is not
# mirrored by the peer that is meant to catch it. No header of a layer, not
# even through a header of another folder outside the layers.
PEERS = ("outside/appserver/",)
# Test folders that test a layer under another name.
TEST_FOLDER_LAYER = {"platform_ui": "platform"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".cpp")


def read_layers(root):
    """The layers, bottom first, from scripts/layers.txt."""
    with open(os.path.join(root, "scripts", "layers.txt")) as text:
        return [line.split("#")[0].strip() for line in text if line.split("#")[0].strip()]


def tracked_files(root):
    """The files git tracks (the whole tree when it is no git checkout)."""
    if os.path.exists(os.path.join(root, ".git")):
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode()
        return [p for p in out.split("\0") if p and os.path.isfile(os.path.join(root, p))]
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith((".", "build"))]
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return found


def includes(root, path):
    """(line number, included name) of each quoted include of the file."""
    with open(os.path.join(root, path), errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def resolve(root, path, name):
    """The project path of an included name, or None for a header not ours:
    beside the including file first, then from the project folder, then from
    tests/ (the test programs' own include folder)."""
    for base in (os.path.dirname(path), "", "tests"):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


class Checker:
    def __init__(self, root):
        self.root = root
        self.layers = read_layers(root)
        self.rank = {layer: i for i, layer in enumerate(self.layers)}
        self.offences = []
        self.support_rank = {}

    def layer_of(self, path):
        """The layer a project path belongs to, None for one outside them."""
        parts = path.split("/")
        if parts[0] == "tests":
            if len(parts) < 3:
                return None
            folder = TEST_FOLDER_LAYER.get(parts[1], parts[1])
            return folder if folder in self.rank else None
        if len(parts) > 1 and parts[0] in self.rank:
            return parts[0]
        return None

    def rank_of_support(self, path, seen=()):
        """The highest layer a tests/support header reaches (its rank, -1 for
        none) and the header of that layer it reaches, through other support
        headers."""
        if path in self.support_rank:
            return self.support_rank[path]
        best = (-1, "")
        for _, name in includes(self.root, path):
            target = resolve(self.root, path, name)
            if not target or target in seen or target == path:
                continue
            if target.startswith("tests/support/"):
                rank, chain = self.rank_of_support(target, seen + (path,))
            else:
                layer = self.layer_of(target)
                rank, chain = (self.rank[layer], target) if layer else (-1, "")
            if rank > best[0]:
                best = (rank, chain)
        self.support_rank[path] = best
        return best

    def layer_header_reached(self, path, seen=()):
        """The first header of a layer that a header outside the layers
        includes, directly or through other such headers; "" for none."""
        for _, name in includes(self.root, path):
            target = resolve(self.root, path, name)
            if not target or target in seen or target == path:
                continue
            if self.layer_of(target):
                return target
            reached = self.layer_header_reached(target, seen + (path,))
            if reached:
                return reached
        return ""

    def check_peer_include(self, path, number, name):
        target = resolve(self.root, path, name)
        if not target:
            return
        layer = self.layer_of(target)
        if layer:
            self.offences.append(f"{path}:{number}: {name} belongs to the program (layer "
                                 f"{layer}); a peer shares none of its code")
            return
        reached = self.layer_header_reached(target)
        if reached:
            self.offences.append(f"{path}:{number}: {name} reaches {reached} of the program; "
                                 "a peer shares none of its code")

    def check_file(self, path):
        layer = self.layer_of(path)
        top = path.split("/")[0]
        for number, name in includes(self.root, path):
            if top in ONLY and not name.startswith(ONLY[top]):
                self.offences.append(f"{path}:{number}: {name} is not allowed for {top}/")
            if path.startswith(PEERS):
                self.check_peer_include(path, number, name)
            if layer is None:
                continue
            target = resolve(self.root, path, name)
            if not target:
                continue
            if target.startswith("tests/") and not path.startswith("tests/"):
                self.offences.append(f"{path}:{number}: {name} is a test's header")
                continue
            if target.startswith("tests/support/"):
                rank, chain = self.rank_of_support(target)
                if rank > self.rank[layer]:
                    self.offences.append(
                        f"{path}:{number}: {name} reaches {chain} of layer "
                        f"{self.layers[rank]}, above {layer}")
                continue
            other = self.layer_of(target)
            if other is None:
                if target.startswith("tests/"):
                    continue
                self.offences.append(
                    f"{path}:{number}: {name} lies outside the layers; {layer} may not include it")
            elif self.rank[other] > self.rank[layer]:
                self.offences.append(
                    f"{path}:{number}: {name} belongs to layer {other}, above {layer}")

    def check_tree(self, files):
        tops = sorted({p.split("/")[0] for p in files if "/" in p and not p.startswith(".")})
        for layer in self.layers:
            if "/" in layer:
                self.offences.append(f"scripts/layers.txt: {layer} is a sub-folder; a layer is a "
                                     "top-level folder")
            if not any(p.startswith(layer + "/") for p in files):
                self.offences.append(f"scripts/layers.txt: layer {layer} has no folder")
        for top in tops:
            if top not in self.rank and top not in OUTSIDE:
                self.offences.append(f"{top}/: neither a layer (scripts/layers.txt) nor a folder "
                                     "outside the layers")
        return tops

    def check_readme(self, tops):
        """The README's Layout: the chain "a < b < ..." and one entry per folder."""
        try:
            with open(os.path.join(self.root, "README.md")) as text:
                lines = text.read().split("\n")
        except OSError:
            self.offences.append("README.md: missing")
            return
        try:
            start = lines.index("## Layout")
        except ValueError:
            self.offences.append("README.md: no \"## Layout\" section")
            return
        section = []
        for line in lines[start + 1:]:
            if line.startswith("## "):
                break
            section.append(line)
        chain_lines = [l for l in section if re.match(r"^\s{4,}\S.*<", l)]
        chain = [n.strip() for n in " ".join(chain_lines).split("<") if n.strip()]
        if chain != self.layers:
            self.offences.append("README.md: the Layout's order " + " < ".join(chain) +
                                 " differs from scripts/layers.txt " + " < ".join(self.layers))
        entries = [m.group(1) for m in
                   (re.match(r"^    ([a-z_][a-z_/]*)/\s", l) for l in section) if m]
        listed = [e for e in entries if e in self.rank]
        if listed != self.layers:
            self.offences.append("README.md: the Layout's folder entries list the layers as " +
                                 ", ".join(listed) + ", not as scripts/layers.txt does")
        for top in tops:
            if top not in entries:
                self.offences.append(f"README.md: the Layout has no entry for {top}/")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    root = os.path.abspath(argv[0] if argv else os.path.join(os.path.dirname(__file__), ".."))
    checker = Checker(root)
    files = tracked_files(root)
    tops = checker.check_tree(files)
    checker.check_readme(tops)
    for path in files:
        if path.endswith(SOURCES):
            checker.check_file(path)
    for offence in checker.offences:
        print("layers: " + offence)
    if not checker.offences:
        print("layers: every include points down (" + " < ".join(checker.layers) + ")")
    return 1 if checker.offences else 0


if __name__ == "__main__":
    sys.exit(main())
