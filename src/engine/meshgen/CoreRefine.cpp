#include "meshgen/CoreRefine.h"

#include "mesh/CoreMesh.h"
#include "mesh/MeshRefineLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

void CoreRefine::star_split2(CoreMesh& mesh, int cell, int n) {
    TraceScope trace("CoreRefine::star_split2", mesh.ThreadIndex);
    const int P = mesh.nodix(cell, 1), Q = mesh.nodix(cell, 2), R = mesh.nodix(cell, 3);
    const int across_qr = mesh.nabor(cell, 1), across_rp = mesh.nabor(cell, 2);
    const int region = mesh.cellreg[cell];
    const int c2 = mesh.new_cell(region);
    const int c3 = mesh.new_cell(region);
    mesh.cellmat[c2] = mesh.cellmat[c3] = mesh.cellmat[cell];
    mesh.set_nodix2(c2, Q, R, n);
    mesh.set_nodix2(c3, R, P, n);
    mesh.set_nodix2(cell, P, Q, n);
    // Local side k lies opposite local node k.
    mesh.nabor(cell, 1) = c2;  // (Q, n)
    mesh.nabor(cell, 2) = c3;  // (n, P)
    mesh.nabor(c2, 1) = c3;    // (R, n)
    mesh.nabor(c2, 2) = cell;  // (n, Q)
    mesh.nabor(c2, 3) = across_qr;
    mesh.nabor(c3, 1) = cell;  // (P, n)
    mesh.nabor(c3, 2) = c2;    // (n, R)
    mesh.nabor(c3, 3) = across_rp;
    if (across_qr != 0) mesh.replace_nabor(across_qr, cell, c2);
    if (across_rp != 0) mesh.replace_nabor(across_rp, cell, c3);
    mesh.new_nodecell(P, c3);
    mesh.new_nodecell(Q, c2);
    mesh.remove_nodecell(R, cell);
    mesh.new_nodecell(R, c2);
    mesh.new_nodecell(R, c3);
    mesh.nodecells[n].length = 0;
    mesh.new_nodecell(n, cell);
    mesh.new_nodecell(n, c2);
    mesh.new_nodecell(n, c3);
}

void CoreRefine::refine_cell2(CoreMesh&, int, int) {
    Exec_Error("CoreRefine::refine_cell2 not built");
}

void CoreRefine::link() {
    mesh_refine_link().refine_cell2 = &CoreRefine::refine_cell2;
}
