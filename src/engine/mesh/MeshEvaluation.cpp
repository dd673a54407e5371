/*
 * Answers queries about one mesh by reading the mesh core's tables or handing the work to the
 * mesh's own finder, walk search and element loader. Entity numbers start at 1. A side or leg
 * query turns the cell's local number into a global one through the cell's references, then reads
 * the table for that entity. Range-checked lookups answer 0, false or a zero point for a bad
 * number, while dof_point raises an error and load_cell passes its number on unchecked.
 */
#include "mesh/MeshEvaluation.h"

#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ErrorEntries.h"
#include "toolkit/PointTable.h"

// The cast gives null when the mesh is not a computational one. The joint queries then answer 0,
// and the coefficient count falls back to the node count.
MeshEvaluation::MeshEvaluation(CoreMesh& mesh)
    : mesh_(&mesh), numbered_(dynamic_cast<CompMesh*>(&mesh)) {}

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

int MeshEvaluation::walk_cell(Locator& locator, const DPoint3& point, int start, double tolerance) {
    if (start < 1 || start > mesh_->ncells) return 0;
    return mesh_->walk_search(point, start, locator, tolerance);
}

void MeshEvaluation::load_cell(ElementContext& context, int cell) {
    mesh_->load_element(context, cell);
}

const char* MeshEvaluation::basis_name() const {
    const Basis* b = mesh_->solution_basis();
    return b && b->name ? b->name : "none";
}

// A leg of 1 or more takes precedence and the side is then ignored. Sides run to dim + 1, so a
// triangle mesh accepts side 3 and answers 0 for side 4. An answer of 0 also covers references the
// mesh has not built.
int MeshEvaluation::boundary_id(int cell, int side, int leg) const {
    if (cell < 1 || cell > mesh_->ncells) return 0;
    if (leg >= 1) {
        if (!mesh_->validlegs || leg > 6) return 0;
        const int l = mesh_->legix(cell, leg);
        return l >= 1 && l <= mesh_->lbdid.length ? mesh_->lbdid[l] : 0;
    }
    if (side < 1 || !mesh_->validsides || side > mesh_->dim + 1) return 0;
    const int s = mesh_->sidix(cell, side);
    return s >= 1 && s <= mesh_->sbdid.length ? mesh_->sbdid[s] : 0;
}

// Gives local vertex numbers, not mesh nodes: leg 4 in 3-D gives 4 and 1, side 1 in 2-D gives 2
// and 3. On false, both outputs keep their old values.
bool MeshEvaluation::local_ends(int side, int leg, int& first, int& second) const {
    if (mesh_->dim == 3 && leg >= 1 && leg <= 6) {
        first = MeshLocal::tet_leg[leg][0];
        second = MeshLocal::tet_leg[leg][1];
        return true;
    }
    if (mesh_->dim == 2 && leg < 1 && side >= 1 && side <= 3) {
        first = MeshLocal::tri_side[side][0];
        second = MeshLocal::tri_side[side][1];
        return true;
    }
    return false;
}

bool MeshEvaluation::cell_live(int cell) const {
    return cell >= 1 && cell <= mesh_->ncells && (mesh_->cellflags[cell] & CellFlags::LIVE);
}

int MeshEvaluation::node_count() const {
    return mesh_->nnodes;
}

int MeshEvaluation::coefficient_count() const {
    return numbered_ && numbered_->coeffs_built ? numbered_->meshdof : mesh_->nnodes;
}

int MeshEvaluation::basis_id() const {
    const Basis* b = mesh_->solution_basis();
    return b ? b->id : 0;
}

const LocalPoint& MeshEvaluation::dof_point(int cell, int a, int& degree) const {
    const Basis* b = mesh_->solution_basis();
    if (!b || !b->codes || !b->nodepoints || a < 1 || a > b->Ndof)
        Exec_Error("No basis function point");
    // Bits 8 and 9 of the code hold the degree, so 0x200 gives 2. The codes count from 0, whereas
    // the tabled points are indexed by a itself.
    degree = (b->codes[a - 1] >> 8) & 3;
    if (numbered_) return numbered_->dof_point(a, cell, b, nullptr);
    return (*b->nodepoints)[a];
}

int MeshEvaluation::leg_kind(int cell, int leg) const {
    if (cell < 1 || cell > mesh_->ncells || !mesh_->validlegs || leg < 1 || leg > 6) return 0;
    const int l = mesh_->legix(cell, leg);
    return l >= 1 && l <= mesh_->legkind.length ? mesh_->legkind[l] : 0;
}

int MeshEvaluation::joint_last_node(int joint) const {
    if (!numbered_ || joint < 1 || joint > numbered_->jnodelist.count) return 0;
    const LVector& nodes = numbered_->jnodelist[joint];
    return nodes.length > 0 ? nodes[nodes.length] : 0;
}

int MeshEvaluation::joint_node(int joint) const {
    if (!numbered_ || joint < 1 || joint > numbered_->jnodelist.count) return 0;
    const LVector& nodes = numbered_->jnodelist[joint];
    return nodes.length > 0 ? nodes[1] : 0;
}
