#!/usr/bin/env python3
"""Runs examples/sheared_box.pde with the batch program in a fresh folder
(also HOME) and reads its debug file back: the mesh is reconnected
("Mesh Reconnect Cycle=" once per time step that reached it) and the mesh
check after every reconnection pass finds nothing (a failed check writes
its count and complaint ending in "!", followed by the trace through the
check's trap)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

TRAP = re.compile(r"^\s*\d+ .*!\s*$|::trap|Nonreciprocal|Unbalanced|Listed Twice|Duplicates Node")


def main():
    program, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    name = os.path.splitext(os.path.basename(script))[0]
    with tempfile.TemporaryDirectory() as folder:
        local = os.path.join(folder, os.path.basename(script))
        shutil.copy(script, local)
        env = dict(os.environ, HOME=folder)
        run = subprocess.run([program, "-S", local], cwd=folder, env=env, check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240,
                             universal_newlines=True)
        debug = os.path.join(folder, name + "_output", name + "_debug.txt")
        with open(debug, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        cycles = [l for l in lines if l.startswith("Mesh Reconnect Cycle=")]
        if not cycles:
            sys.exit("the debug file shows no 'Mesh Reconnect Cycle='")
        traps = [l for l in lines + run.stdout.splitlines() if TRAP.search(l)]
        if traps:
            sys.exit("the mesh check complains: %s" % traps[0])
        print("%d reconnection cycles, no mesh check complaint" % len(cycles))


main()
