#!/usr/bin/python3
"""Runs examples/vtk_export.pde with the batch program in a fresh folder
(also HOME) and reads its .vtk file with VTK's own legacy reader: 4n linear
triangles (type 5) for the n quadratic cells, at every point u = x^2 - y^2
and grad(u) = (2x, -2y) to 1e-4, and material 1 on every cell."""

import os
import shutil
import subprocess
import sys
import tempfile

import vtk


def main():
    program, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as folder:
        local = os.path.join(folder, os.path.basename(script))
        shutil.copy(script, local)
        env = dict(os.environ, HOME=folder)
        subprocess.run([program, '-S', local], cwd=folder, env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=240)
        out = os.path.join(folder, 'vtk_export_output')
        files = [f for f in os.listdir(out) if f.endswith('.vtk')]
        if len(files) != 1:
            sys.exit('expected one .vtk file, found %s' % files)
        r = vtk.vtkUnstructuredGridReader()
        r.SetFileName(os.path.join(out, files[0]))
        r.ReadAllScalarsOn()
        r.ReadAllVectorsOn()
        r.Update()
        g = r.GetOutput()
        n, c = g.GetNumberOfPoints(), g.GetNumberOfCells()
        if c == 0 or c % 4:
            sys.exit('%d cells is not 4n' % c)
        if any(g.GetCellType(k) != 5 for k in range(c)):
            sys.exit('a cell is not a linear triangle')
        u = g.GetPointData().GetArray('u')
        v = g.GetPointData().GetArray('grad(u)')
        m = g.GetCellData().GetArray('material')
        if u is None or v is None or m is None:
            sys.exit('missing array')
        for k in range(n):
            x, y, _ = g.GetPoint(k)
            gx, gy, _ = v.GetTuple3(k)
            if abs(u.GetValue(k) - (x * x - y * y)) > 1e-4:
                sys.exit('u at (%g, %g) is %g' % (x, y, u.GetValue(k)))
            if abs(gx - 2 * x) > 1e-4 or abs(gy + 2 * y) > 1e-4:
                sys.exit('grad(u) at (%g, %g) is (%g, %g)' % (x, y, gx, gy))
        if any(m.GetValue(k) != 1 for k in range(c)):
            sys.exit('a cell is not of material 1')
        print('%d points, %d cells' % (n, c))


main()
