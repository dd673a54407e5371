#!/usr/bin/env python3
"""Runs examples/cube_cut.pde with the batch program in a fresh folder (also
HOME) and reads back the printed table of CONTOUR(u) ON z = 0.5: an X axis,
a Y axis and a DATA block of one value per grid point, row by row. On that
plane the exact u = x + 2y + 3z is x + 2y + 1.5 at every point.

The solution itself is exact, but the contour values are sampled at each
plot node drawn 0.3 % of the way (3 x 0.001 / 1.003) towards its triangle's
centre, so that a value that jumps between regions comes from the
triangle's side. With plot triangles whose mean squared leg is below
(diagonal / 100)^2 a node lies at most 1.155 x 0.0173 from its centroid,
and |grad u| in the plane is sqrt(5): the sampled values may differ from
the exact ones by up to 0.00299 x sqrt(5) x 0.02 = 1.34e-4, which the
tolerance 1.5e-4 covers; any fault of the slicing, the projection or the
solution gives far more."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

TOLERANCE = 1.5e-4


def read_table(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # The header in braces, then the blocks.
    body = text.split("}", 1)[1]
    blocks = {}
    name = None
    for line in body.splitlines():
        head = re.match(r"^\s*(X|Y|DATA)\b\s*(\d*)\s*$", line)
        if head:
            name = head.group(1)
            blocks[name] = []
            continue
        if name and line.strip():
            blocks[name].extend(float(v) for v in line.split())
    return blocks


def main():
    program, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as folder:
        local = os.path.join(folder, os.path.basename(script))
        shutil.copy(script, local)
        env = dict(os.environ, HOME=folder)
        subprocess.run([program, "-S", local], cwd=folder, env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=240)
        out = os.path.join(folder, "cube_cut_output")
        tables = []
        for name in sorted(os.listdir(out)):
            if re.search(r"\.p\d\d$", name):
                blocks = read_table(os.path.join(out, name))
                if "DATA" in blocks:
                    tables.append(blocks)
        if len(tables) != 1:
            sys.exit("expected one printed table, found %d" % len(tables))
        xs, ys, data = tables[0].get("X", []), tables[0].get("Y", []), tables[0]["DATA"]
        if len(xs) < 2 or len(ys) < 2 or len(data) != len(xs) * len(ys):
            sys.exit("table of %d x %d axes holds %d values" % (len(xs), len(ys), len(data)))
        if abs(xs[0]) > 1e-9 or abs(xs[-1] - 1) > 1e-9 or abs(ys[0]) > 1e-9 or abs(ys[-1] - 1) > 1e-9:
            sys.exit("window %g..%g x %g..%g is not the unit square" % (xs[0], xs[-1], ys[0], ys[-1]))
        worst = 0.0
        for j, y in enumerate(ys):
            for i, x in enumerate(xs):
                v = data[j * len(xs) + i]
                error = abs(v - (x + 2 * y + 1.5))
                if error > TOLERANCE:
                    sys.exit("u at (%g, %g) is %.10g, not %.10g" % (x, y, v, x + 2 * y + 1.5))
                worst = max(worst, error)
        print("%d x %d values, largest difference %.3g" % (len(xs), len(ys), worst))


main()
