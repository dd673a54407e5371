#include "mesh/MeshEvaluation.h"

#include "mesh/CoreMesh.h"

const ElementMesh& MeshEvaluation::element_mesh() const {
    return *mesh_;
}

int MeshEvaluation::cell_count() const {
    return mesh_->ncells;
}

int MeshEvaluation::find_cell(Locator& locator, const DPoint3& point, bool exhaustive, int,
                              int region, double tolerance) {
    // The finder builds its tree on first use, once for all threads.
    return mesh_->finder.find_cell(locator, point, exhaustive, region, tolerance);
}

int MeshEvaluation::cell_region(int cell) const {
    return cell >= 1 && cell <= mesh_->ncells ? mesh_->cellreg[cell] : 0;
}

DPoint3 MeshEvaluation::node_position(int node) const {
    return node >= 1 && node <= mesh_->pos.length ? mesh_->pos[node] : DPoint3{0, 0, 0};
}

double MeshEvaluation::node_scale(int node) const {
    if (!mesh_->usenodescale || node < 1 || node > mesh_->nodescale.length) return 0;
    return mesh_->nodescale[node];
}
