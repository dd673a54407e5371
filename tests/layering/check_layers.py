#!/usr/bin/env python3
"""Fails on an #include in src/ that points against the layer order.

The layers, lowest first: baselib, then the engine's folders expr, domain,
mesh, meshgen, solve, plot, script, control, then graphics, then the two
programs (batch and gui, which never include each other). A file may include
its own folder and any lower one. An include against the order fails unless
its line stands in the allowlist beside this script; an allowlist line that
no longer matches an include fails too, so the list can only shrink.

Usage: check_layers.py SRC_DIR [--write] [--summary]
  --write    rewrite the allowlist from the tree (only to start it)
  --summary  also print the folder pairs that include each other
"""
import os
import re
import sys

ORDER = ["baselib",
         "engine/expr", "engine/domain", "engine/mesh", "engine/meshgen",
         "engine/solve", "engine/plot", "engine/script", "engine/control",
         "graphics", "batch", "gui"]
RANK = {name: i for i, name in enumerate(ORDER)}
RANK["gui"] = RANK["batch"]          # the two programs share the top floor
# Where a quoted include is looked for after the including file's folder.
INCLUDE_ROOTS = ["baselib", "engine", "graphics", "batch", "gui"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
HERE = os.path.dirname(os.path.abspath(__file__))
ALLOWLIST = os.path.join(HERE, "layer_allowlist.txt")


def unit_of(rel):
    """The layer of a path relative to src/, or None outside the layers."""
    parts = rel.split("/")
    if parts[0] == "engine":
        return "engine/" + parts[1] if len(parts) > 2 else None
    return parts[0] if parts[0] in RANK else None


def resolve(src, including, target):
    own = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.isfile(os.path.join(src, own)):
        return own
    for root in INCLUDE_ROOTS:
        cand = os.path.normpath(os.path.join(root, target))
        if os.path.isfile(os.path.join(src, cand)):
            return cand
    return None                      # a system or generated header


def scan(src):
    """Yields (including file, include text, from unit, to unit)."""
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".inc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            frm = unit_of(rel)
            if frm is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    hit = resolve(src, rel, m.group(1))
                    if hit is None:
                        continue
                    to = unit_of(hit.replace(os.sep, "/"))
                    if to is None or to == frm:
                        continue
                    yield rel, m.group(1), frm, to


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    src = argv[1]
    against, pairs = [], set()
    for rel, text, frm, to in scan(src):
        pairs.add((frm, to))
        if RANK[to] >= RANK[frm]:
            against.append(f"{rel}: {text}")
    against = sorted(set(against))
    if "--write" in argv:
        with open(ALLOWLIST, "w") as f:
            f.write("# Includes against the layer order that are still to be"
                    " removed.\n# This list only shrinks.\n")
            f.writelines(line + "\n" for line in against)
        print(f"wrote {len(against)} lines to {ALLOWLIST}")
        return 0
    allowed = set()
    with open(ALLOWLIST) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                allowed.add(line)
    new = [a for a in against if a not in allowed]
    gone = sorted(allowed - set(against))
    for a in new:
        print(f"include against the layer order: {a}")
    for g in gone:
        print(f"allowlist line no longer needed (remove it): {g}")
    if "--summary" in argv:
        two_way = sorted({tuple(sorted(p)) for p in pairs
                          if (p[1], p[0]) in pairs})
        print(f"{len(two_way)} folder pairs include each other:")
        for a, b in two_way:
            print(f"  {a} <-> {b}")
    print(f"{len(against)} includes against the layer order,"
          f" {len(allowed)} allowed")
    return 1 if new or gone else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
