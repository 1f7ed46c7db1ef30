#!/usr/bin/env python3
"""Holds every #include "folder/..." of the tree to the layer list of docs/design.md.

A folder's code may include its own folder and the folders of the layers above
it; a program's folder includes no other program's folder; the folders beside
the layers include only what their line names; test code may also include the
test support. The folders are read from design.md's "**Layers.**" list, so the
list there is the one rule. Exits 1, naming each include that breaks it.
Usage: tools/check-layers.py [repository root]
"""

import os
import re
import subprocess
import sys

DESIGN = "docs/design.md"
FOLDER = re.compile(r"`([a-z0-9_]+)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def fail_parse(why):
    sys.exit(f"check-layers: cannot read the layer list of {DESIGN}: {why}")


def read_rules(top):
    """(layer of each folder, the apart layers, beside folders' uses, test support, free folders)."""
    with open(os.path.join(top, DESIGN), encoding="utf-8") as f:
        text = f.read()
    start = text.find("**Layers.**")
    if start < 0:
        fail_parse('no "**Layers.**" paragraph')
    end = text.find("\n## ", start)
    section = text[start:end if end >= 0 else len(text)]
    layered, beside = section.split("Beside the layers:", 1) if "Beside the layers:" in section \
        else fail_parse('no "Beside the layers:" list')
    # A list item runs from its "N. " or "- " to the next item or blank line.
    items = re.findall(r"^(\d+)\. (.*?)(?=^\d+\. |\n\n|\Z)", layered, re.M | re.S)
    if not items:
        fail_parse("no numbered layers")
    layer_of, apart = {}, set()
    for number, body in items:
        for folder in FOLDER.findall(body):
            layer_of[folder] = int(number)
        if "each apart" in body:
            apart.add(int(number))
    uses, support, free = {}, set(), set()
    for body in re.findall(r"^- (.*?)(?=^- |\n\n|\Z)", beside, re.M | re.S):
        body = " ".join(body.split())
        if body.startswith("Test code"):
            for sentence in body.split(". "):
                target = free if "every folder" in sentence else support
                target.update(FOLDER.findall(sentence))
        elif "uses only" in body:
            subject = FOLDER.findall(body)[0]
            uses[subject] = set(FOLDER.findall(body.split("uses only", 1)[1]))
    if not support or not free:
        fail_parse('no "Test code" line naming the test support and the free folders')
    return layer_of, apart, uses, support, free


def tree_files(top):
    try:
        out = subprocess.run(["git", "-C", top, "ls-files", "*.cc", "*.h", "*.c"],
                             check=True, capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if line]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for root, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            for name in files:
                if name.endswith((".cc", ".h", ".c")):
                    found.append(os.path.relpath(os.path.join(root, name), top))
        return found


def is_test_code(path):
    parts = path.split("/")
    return parts[-1].endswith("_test.cc") or "testing" in parts[:-1]


def check(top):
    layer_of, apart, uses, support, free = read_rules(top)
    known = set(layer_of) | set(uses) | free
    faults = []
    for path in sorted(tree_files(top)):
        if "/" not in path:
            continue
        folder = path.split("/", 1)[0]
        if folder not in known:
            faults.append(f"{path}: {folder}/ is in no layer of {DESIGN}: add it to the list")
            continue
        if folder in free:
            continue
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue
            header = m.group(1)
            target = header.split("/", 1)[0]
            if target == folder or not os.path.isdir(os.path.join(top, target)):
                continue
            if is_test_code(path) and (target in support or "testing" in header.split("/")[1:-1]):
                continue
            why = None
            if folder in uses:
                if target not in uses[folder]:
                    why = f"{folder}/ uses only " + ", ".join(f"{u}/" for u in sorted(uses[folder]))
            elif target not in layer_of:
                why = f"{target}/ is not a layer {folder}/ may use"
            elif layer_of[target] > layer_of[folder]:
                why = f"{target}/ (layer {layer_of[target]}) is a later layer than {folder}/ " \
                      f"(layer {layer_of[folder]})"
            elif layer_of[target] == layer_of[folder]:
                kind = "program" if layer_of[folder] in apart else "folder"
                why = f"{target}/ is another {kind} of {folder}/'s layer {layer_of[folder]}"
            if why:
                faults.append(f"{path}:{number}: includes {header}: {why}")
    return faults


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(top))
    for fault in faults:
        print(f"check-layers: {fault}", file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) break the layer list of {DESIGN}. Move "
              "shared code to a lower layer (procshared/ for code of several programs, a "
              "<folder>/testing/ helper for tests) or correct the list there; then run "
              "python3 tools/check-layers.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
