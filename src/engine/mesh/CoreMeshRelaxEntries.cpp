// The entries of the 2-D smoothing and long-leg passes that the 2-D
// generator's relaxation calls. Until a mesh kind brings its own passes the
// mesh is left as it is: no node moves and no leg is subdivided.
#include "mesh/CoreMesh.h"

void CoreMesh::smooth_mesh(int, int, DVector&, const std::vector<Tree*>&, const std::vector<Tree*>&,
                           double, Evaluator&, const LVector&) {}

int CoreMesh::scan_legs2(LVector&, const LVector&) {
    return 0;
}
