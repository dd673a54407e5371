// The signs of the equations, from their Time Jacobians.

#include <cmath>
#include <cstdio>
#include <string>

#include "containers/DMatrix.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "toolkit/PointTable.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/StopRequest.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"
#include "solve/Residual.h"

namespace {

// Null means that the equation has no time Jacobian for this region and variable; the caller then
// tries its other sources. The region must be at least 1, since only the upper bound is tested.
const Tree* time_tree(const Equation& eq, int region, int variable) {
    if (region > eq.time_jacobian.count) return nullptr;
    const treeVECTOR& row = eq.time_jacobian[region];
    return variable <= row.count ? row[variable] : nullptr;
}

const Tree* region_tree(const treeVECTOR& list, int region) {
    return region >= 1 && region <= list.count ? list[region] : nullptr;
}

/// The BC index of the condition of `kind` for variable v among the packed
/// entries of one table row; 0 when there is none.
int condition_of(const BCSetList* table, const LVector& row, int v, int kind1, int kind2) {
    if (!table) return 0;
    for (int j = 1; j <= row.length; ++j) {
        // Undoes `Residual::pack_entry`: the variable sits above bit 16 and the BC index in the
        // low 12 bits. The entry 196615 gives variable 3 and index 7.
        if ((row[j] >> 16) != v) continue;
        const int i = row[j] & 4095;
        const int k = table->kind_of(i);
        if (k == kind1 || k == kind2) return i;
    }
    return 0;
}

/// Pairs (variable, BC index) of one `pointbcmap` row.
int point_condition_of(const BCSetList* table, const LVector& row, int v) {
    if (!table) return 0;
    // Rows hold unpacked pairs, so the step is 2, and the test on j + 1 keeps a lone last element
    // from being read as a pair. The row 5, 2, 7, 4 gives index 4 for variable 7.
    for (int j = 1; j + 1 <= row.length; j += 2) {
        if (row[j] != v) continue;
        const int k = table->kind_of(row[j + 1]);
        if (k == bc_value || k == bc_value_point) return row[j + 1];
    }
    return 0;
}

/// Records the failed tree and its context as the problem's error origin,
/// lists them, and raises the failure as a script error at the tree. `root`
/// is the tree whose evaluation failed: the evaluator drops its own context
/// while the error leaves it.
[[noreturn]] void signs_failed(PDEData& pd, Evaluator& E, const Tree* root, const RTException& x) {
    // A stop request is not an evaluation failure, so it passes on without being recorded or
    // turned into a script error.
    if (is_stop_request(x)) throw x;
    const std::string text = x.message.get() ? x.message.get() : "";
    // The evaluator's own node is the more exact place; the root serves when that has already been
    // dropped.
    const Tree* tree = E.current_node ? E.current_node : root;
    const Tree* context = E.context_tree ? E.context_tree : root;
    pd.error_tree = tree;
    pd.error_context = context;
    ThreadContext* ctx = current_context();
    if (tree) {
        std::snprintf(ctx->buffer, ThreadContext::buffer_size, "EQUATION_SIGNS: %s\nEVALUATING",
                      text.c_str());
        if (ctx->out) Tree::print_tree(tree, ctx->out, ctx->buffer);
    }
    // The context is printed only when it differs from the failing tree, which would otherwise be
    // listed twice.
    if (context && context != tree && ctx->out) Tree::print_tree(context, ctx->out, "IN CONTEXT");
    Parse_Error(tree ? tree->where : TextLoc(), text.c_str());
}

/// The upwind vector's inflow sign over the value-condition boundary of
/// region r: the largest |normal . w| with its sign, 0 when none.
double boundary_scan(PDEData& pd, CompMesh& mesh, Evaluator& E, const Equation& eq, int r,
                     const Tree* w) {
    double s = 0;
    const BCSetList* table = pd.bc_table;
    if (mesh.dim == 1) {
        for (int j = 1; j <= pd.bct.pointbcnodes.length; ++j) {
            const int n = pd.bct.pointbcnodes[j];
            // Only a node with exactly one cell is an end of the mesh; nodes shared by cells are
            // interior and are skipped.
            if (n < 1 || n > mesh.nnodes || mesh.nodecells[n].length > 1 ||
                mesh.nodecells[n].length < 1)
                continue;
            const int c = mesh.nodecells[n][1];
            if (mesh.cellreg[c] != r) continue;
            // Row j of the map belongs to the j-th listed node, so both lists are read with the
            // same index.
            if (j > pd.bct.pointbcmap.count ||
                !point_condition_of(table, pd.bct.pointbcmap[j], eq.variable))
                continue;
            mesh.load_element(E.element, c);
            E.locator = &E.element.locator;
            E.locator->attach(E.element);
            E.locator->set_centroid();
            DPoint3 v{0, 0, 0};
            E.eval_vec_root(v, w);
            const double F = E.element.enodix[1] == n ? v.x : -v.x;
            if (std::fabs(F) > std::fabs(s)) s = F;
        }
        return s;
    }
    for (int j = 1; j <= pd.bct.vbcsides.length; ++j) {
        const int side = pd.bct.vbcsides[j];
        // A second cell means that the side lies between two cells, not on the outer boundary.
        if (side < 1 || side > mesh.nsides || mesh.sidecells(side, 2) > 0) continue;
        const int c1 = mesh.sidecells(side, 1);
        if (c1 < 1 || mesh.cellreg[c1] != r || j > pd.bct.vbcsidemap.count) continue;
        const int bc = condition_of(table, pd.bct.vbcsidemap[j], eq.variable, bc_value, -1);
        // A nonzero index also proves that `table` is not null, because `condition_of` returns 0
        // without a table.
        if (!bc) continue;
        mesh.load_element(E.element, c1);
        int k = 0;
        // Finds the side's local number in the element, which selects the reference point and the
        // normal below.
        for (int q = 1; q <= E.element.esidix.length && !k; ++q)
            if (E.element.esidix[q] == side) k = q;
        // Bounds the index into the reference tables: a triangle has 3 sides and a tetrahedron has
        // 4 faces.
        if (!k || k > (mesh.dim == 2 ? 3 : 4)) continue;
        const LocalPoint at =
            mesh.dim == 2 ? BasisTable::ref_side_midpoints[k] : BasisTable::ref_face_centroids[k];
        E.locator = &E.element.locator;
        E.locator->attach(E.element);
        E.locator->set_local(at);
        (*table)[bc].region_index(r);
        // The locator needs its point and its side number before `face_normal` is called, and nx,
        // ny and nz are read only after that.
        E.locator->side = static_cast<uint8_t>(k);
        E.locator->face_normal();
        const DPoint3 n{E.locator->nx, E.locator->ny, E.locator->nz};
        DPoint3 v{0, 0, 0};
        E.eval_vec_root(v, w);
        const double M = -(n.x * v.x + n.y * v.y + n.z * v.z);
        if (std::fabs(M) > std::fabs(s)) s = -M;
    }
    return s;
}

}  // namespace

// Gives each equation of kind 1 that still has sign 0 a sign of 1 or -1. Regions are tried in
// order, with one sample cell each, and the first nonzero value ends the search. Within a region
// the time Jacobian comes first, then `upwind_diffusion`, then the boundary scan of
// `upwind_velocity`.
void Residual::equation_signs(PDEData& pd, CompMesh& mesh, Evaluator& E) {
    TRACE("Residual::equation_signs");
    if (!pd.formulas) return;
    const EquationList& list = pd.formulas->equations;
    const int regions = mesh.domain ? mesh.domain->regions.count : pd.region_count;
    for (int k = 1; k <= list.count; ++k) {
        Equation& eq = list.at(k);
        if (eq.kind != 1 || eq.variable < 1 || eq.sign != 0) continue;
        double s = 0;
        for (int r = 1; r <= regions && s == 0; ++r) {
            if (mesh.domain && mesh.domain->regions[r]->kind != 0) continue;
            int cell = 0;
            // The first live cell stands for the whole region; a region without one is passed
            // over.
            for (int c = 1; c <= mesh.ncells && cell == 0; ++c)
                if ((mesh.cellflags[c] & CellFlags::LIVE) && mesh.cellreg[c] == r) cell = c;
            if (cell == 0) continue;
            const Tree* tree = time_tree(eq, r, eq.variable);
            const Tree* secondary = region_tree(eq.upwind_diffusion, r);
            const Tree* w = region_tree(eq.upwind_velocity, r);
            // Follows the tree being evaluated, so that the handler can name the right one when
            // the evaluator has no current node.
            const Tree* current = tree;
            try {
                mesh.load_element(E.element, cell);
                E.locator = &E.element.locator;
                const DPoint3 p = mesh.map_point(cell, E.element);
                if (tree) {
                    E.volume_weights();
                    DMatrix J;
                    E.vol_jacobian(J, tree);
                    // Only the sign matters, so one entry of the cell's matrix is enough. An empty
                    // matrix leaves s at 0 and the next source is tried.
                    if (J.I >= 1 && J.J >= 1) s = J(1, 1);
                    if (s != 0) break;
                }
                if (secondary) {
                    current = secondary;
                    // The element is loaded afresh, so this evaluation does not depend on the
                    // state the Jacobian step left in the evaluator.
                    mesh.load_element(E.element, cell);
                    E.locator = &E.element.locator;
                    DPoint3 v{0, 0, 0};
                    E.eval_vec_root(v, secondary, p);
                    // The first nonzero component decides, with its sign reversed: (0, 2, -5)
                    // gives -2. If all three are zero, s stays zero and the search goes on.
                    s = v.x != 0 ? -v.x : v.y != 0 ? -v.y : -v.z;
                    if (s != 0) break;
                }
                if (w) {
                    current = w;
                    s = boundary_scan(pd, mesh, E, eq, r, w);
                }
            } catch (const RTException& x) {
                signs_failed(pd, E, current, x);
            }
        }
        // When no region gave a value the sign stays 0, so a later call tries this equation again.
        if (s > 0) eq.sign = 1;
        if (s < 0) eq.sign = -1;
    }
}
