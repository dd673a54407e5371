// The boundary-condition parts of the residual, row for row the mirror of
// the boundary-condition matrices.

#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Periodic.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/StopRequest.h"
#include "runtime/TraceStack.h"
#include "solve/AssemblySupport.h"
#include "expr/BCSetList.h"
#include "solve/Residual.h"

using namespace assembly;

namespace {

// Slot 0 means the variable is not active. The periodic and rigid parts ask this before they touch
// its rows.
bool in_active_list(const PDEData& pd, int v) {
    return pd.global_slot(v) != 0;
}

/// The admission test of a map entry for a cell of region R: its record, or
/// null when the entry is not evaluated there.
const BCRecord* admitted(const PDEData& pd, int v, int b, int R) {
    // Condition numbers count from 1, while an unpacked entry can hold anything from 0 to 4095, so
    // the range is tested before the table is indexed.
    if (!pd.bc_table || b < 1 || b > pd.bc_table->count) return nullptr;
    const Equation* q = equation_of(pd, v);
    // A point equation has no rows here, since `node_residual` loads it node by node. The region
    // test makes the answer depend on the cell: the same entry can be admitted from one side of a
    // boundary and refused from the other.
    if (!q || q->point_equation || !fully_active_in(pd, v, R)) return nullptr;
    return &(*pd.bc_table)[b];
}

/// The tree a value row is collocated with: the residual tree (the value
/// tree in an eigenvalue problem), the operand of a root boundary integral.
const Tree* value_tree(const PDEData& pd, const BCRecord& rec, int r) {
    // The result can be null when the record has no tree for the region; `side_value_rows` skips
    // such an entry.
    return integrand(tree_at(pd.eigen ? rec.value_trees : rec.residual_trees, r));
}

/// Runs one boundary operation's evaluations; a failure is listed under the
/// label with its trees and raised again unchanged.
template <class Body>
void listed(PDEData& pd, const char* label, Evaluator& E, const Tree*& root, Body&& body) {
    // `root` refers to the caller's own variable, which the body sets before it evaluates. When an
    // exception arrives here, it therefore still names the tree that was being worked on.
    try {
        body();
    } catch (const RTException& x) {
        // A stop request is no failure of the expression, so it passes through without a report.
        if (!is_stop_request(x)) report_failure(pd, label, x, E.current_node, root);
        throw;
    }
}

// Shared by the side and the leg value conditions; `leg` tells whether k numbers a side or a leg
// of the cell. The caller must have loaded cell c into E1 first. Rows are collocated: the tree is
// evaluated at a coefficient and loaded into that coefficient's row, with no integration over the
// side.
void side_value_rows(PDEData& pd, CompMesh& mesh, Evaluator& E1, int c, int k, bool leg,
                     const LVector& entries, const Tree*& root) {
    const int R = mesh.cellreg[c];
    for_value_dofs(mesh, E1, c, k, leg, [&](int, int a) {
        for (int e = 1; e <= entries.length; ++e) {
            // An entry carries the variable above bit 16 and the condition in the low 12 bits:
            // 196615 unpacks to variable 3 and condition 7.
            const int v = Residual::entry_variable(entries[e]);
            const BCRecord* rec = admitted(pd, v, Residual::entry_bc(entries[e]), R);
            // Natural and jump conditions are integrals and belong to the NBC methods. A list may
            // mix the kinds, so they are filtered out here.
            if (!rec || (rec->kind != bc_value && rec->kind != bc_velocity)) continue;
            root = value_tree(pd, *rec, rec->region_index(R));
            if (!root) continue;
            const double scale = value_scale(pd, v);
            pd.master.load_rhs("B-", v, a, E1.eval(root) * scale);
        }
    });
}

}  // namespace

// Walks the tabulated sides and integrates the natural and jump trees from both adjoining cells.
// Each pass uses the cell's own region to pick the trees, so the two passes over one side can load
// different conditions.
void Residual::sideNBC_residual(PDEData& pd, CompMesh& mesh, Evaluator& E1, Evaluator& E2) {
    TRACE("Residual::sideNBC_residual");
    const BoundaryTables& bt = pd.bct;
    DVector cr;
    const Tree* root = nullptr;
    listed(pd, "SIDENBC_RESIDUAL", E1, root, [&] {
        for (int p = 1; p <= bt.nbcsides.length; ++p) {
            const int s = bt.nbcsides[p];
            for (int which = 1; which <= 2; ++which) {
                const int c = mesh.sidecells(s, which);
                if (c <= 0) continue;
                const int R = mesh.cellreg[c];
                // The cell must be loaded before its surface weights are formed, and the weights
                // must stand before `surf_galerkin` integrates over side k.
                load_cell(mesh, E1, c);
                E1.surface_weights();
                const int k = local_side(E1, s);
                if (k == 0) continue;
                // The sign of the neighbour number carries information: 0 is no neighbour, and a
                // negative number is a neighbour whose cell is the magnitude, so -12 means cell
                // 12. Only the negative form, on a side flagged for jump conditions, has its
                // points linked.
                const int nb = mesh.nabor(c, k);
                if (nb < 0 && (mesh.sideflags[s] & SideFlags::JBC)) {
                    load_cell(mesh, E2, -nb);
                    E2.surface_weights();
                    const int k2 = mesh.nabor_index(-nb, -c);
                    // Pairs the points of side k with those of the neighbour's matching side, so
                    // that a jump expression can reach values across the side. It has to happen
                    // before the entries below are integrated.
                    if (k2 > 0) E1.link_points(k, E2, k2);
                }
                const int nbr = nb < 0 ? -nb : nb;
                const LVector& entries = bt.nbcsidemap[p];
                for (int e = 1; e <= entries.length; ++e) {
                    const int v = entry_variable(entries[e]);
                    const BCRecord* rec = admitted(pd, v, entry_bc(entries[e]), R);
                    if (!rec || (rec->kind != bc_natural && rec->kind != bc_jump)) continue;
                    root = tree_at(rec->residual_trees, rec->region_index(R));
                    if (!root) continue;
                    E1.surf_galerkin(cr, root, k);
                    // A natural condition on a shared side is integrated once from each cell, so
                    // each pass gives half: two loads of 0.8 become 0.4 + 0.4. If the variable is
                    // not fully active in the neighbour, that pass is refused by `admitted`, and
                    // this one must keep its full load. Testing `nb != 0` first also keeps
                    // `cellreg` from being read for a neighbour that does not exist.
                    if (rec->kind == bc_natural && nb != 0 &&
                        fully_active_in(pd, v, mesh.cellreg[nbr]))
                        for (int i = 1; i <= cr.length; ++i) cr[i] *= 0.5;
                    // Natural and jump loads carry opposite tags, and `ecofix` gives the mesh
                    // coefficients that the local entries of `cr` belong to.
                    pd.master.load_rhs(rec->kind == bc_natural ? "I-" : "I+", E1.element.ecofix, cr,
                                       v);
                }
            }
            // True at p = 256, 512 and so on, which keeps the status display from slowing the
            // loop.
            if ((p & 255) == 0) pd.time_status(pd.status_row, false);
        }
    });
}

// Visits a side from both of its cells because an entry is admitted by region: a value condition
// that is refused in one cell may still apply in the other.
void Residual::sideVBC_residual(PDEData& pd, CompMesh& mesh, Evaluator& E1) {
    TRACE("Residual::sideVBC_residual");
    const BoundaryTables& bt = pd.bct;
    const Tree* root = nullptr;
    listed(pd, "SIDEVBC_RESIDUAL", E1, root, [&] {
        for (int p = 1; p <= bt.vbcsides.length; ++p) {
            const int s = bt.vbcsides[p];
            for (int which = 1; which <= 2; ++which) {
                const int c = mesh.sidecells(s, which);
                if (c <= 0) continue;
                load_cell(mesh, E1, c);
                const int k = local_side(E1, s);
                if (k == 0) continue;
                side_value_rows(pd, mesh, E1, c, k, false, bt.vbcsidemap[p], root);
            }
            if ((p & 255) == 0) {
                // If a stop is raised here, it leaves through `listed`, which passes it on without
                // listing it as a failure.
                pd.test_interrupt();
                pd.time_status(pd.status_row, false);
            }
        }
    });
}

// Integrates a leg from one cell only. Several cells can meet at a leg, and taking the first one
// loads the integral once, which is why nothing is halved as it is for sides. The region of that
// cell alone decides which entries are admitted and which trees are used.
void Residual::legNBC_residual(PDEData& pd, CompMesh& mesh, Evaluator& E1) {
    TRACE("Residual::legNBC_residual");
    const BoundaryTables& bt = pd.bct;
    DVector cr;
    const Tree* root = nullptr;
    listed(pd, "LEGNBC_RESIDUAL", E1, root, [&] {
        for (int p = 1; p <= bt.nbclegs.length; ++p) {
            const int l = bt.nbclegs[p];
            const int c = first_leg_cell(mesh, l);
            if (c > 0) {
                const int R = mesh.cellreg[c];
                load_cell(mesh, E1, c);
                const int k = local_leg(E1, l);
                if (k > 0) {
                    // The weights belong to this one leg, so they can be formed only after k is
                    // known and must precede `leg_galerkin`.
                    E1.leg_weights(k);
                    const LVector& entries = bt.nbclegmap[p];
                    for (int e = 1; e <= entries.length; ++e) {
                        const int v = entry_variable(entries[e]);
                        const BCRecord* rec = admitted(pd, v, entry_bc(entries[e]), R);
                        if (!rec || (rec->kind != bc_natural && rec->kind != bc_jump)) continue;
                        root = tree_at(rec->residual_trees, rec->region_index(R));
                        if (!root) continue;
                        E1.leg_galerkin(cr, root, k);
                        pd.master.load_rhs(rec->kind == bc_natural ? "I-" : "I+", E1.element.ecofix,
                                           cr, v);
                    }
                }
            }
            if ((p & 255) == 0) pd.time_status(pd.status_row, false);
        }
    });
}

// Unlike the natural conditions on legs, goes through the cells listed around the leg, since a
// value condition may be admitted in only some of their regions.
void Residual::legVBC_residual(PDEData& pd, CompMesh& mesh, Evaluator& E1) {
    TRACE("Residual::legVBC_residual");
    const BoundaryTables& bt = pd.bct;
    const Tree* root = nullptr;
    listed(pd, "LEGVBC_RESIDUAL", E1, root, [&] {
        for (int p = 1; p <= bt.vbclegs.length; ++p) {
            const int l = bt.vbclegs[p];
            const LVector& cells = mesh.legcells[l];
            for (int i = 1; i <= cells.length; ++i) {
                const int c = cells[i];
                if (c <= 0) continue;
                load_cell(mesh, E1, c);
                E1.surface_weights();
                const int k = local_leg(E1, l);
                if (k == 0) continue;
                side_value_rows(pd, mesh, E1, c, k, true, bt.vbclegmap[p], root);
            }
            if ((p & 255) == 0) pd.time_status(pd.status_row, false);
        }
    });
}

// Evaluates the conditions given at single joints and loads them into the row of the node's own
// coefficient. There is no integral here, so no weights are formed.
void Residual::pointBC_residual(PDEData& pd, CompMesh& mesh, Evaluator& E1, Evaluator& E2) {
    TRACE("Residual::pointBC_residual");
    const BoundaryTables& bt = pd.bct;
    for (int p = 1; p <= bt.pointbcnodes.length; ++p) {
        const int n = bt.pointbcnodes[p];
        // The conditions below are looked up by joint, so a node of another kind in the list ends
        // the build with a script error.
        if (mesh.nodekind[n] != static_cast<uint8_t>(EntityKind::Joint))
            Parse_Error("Point BC Node is not a Joint");
        // An earlier step may have left the locator at a quadrature point or elsewhere. It is put
        // back on the element's own locator, attached if need be, before `locate_node` places it
        // at the node.
        E1.locator = &E1.element.locator;
        if (!E1.locator->element) E1.locator->attach(E1.element);
        const int a = mesh.locate_node(*E1.locator, n, 0);
        if (a <= 0) continue;
        // Has to follow `locate_node`, because the slices belong to the position just found.
        E1.load_slices();
        const int c = mesh.nodecoflist[1][n];
        for (int j = 1; j <= pd.global_count; ++j) {
            const int v = active_variable(pd, j);
            if (v < 1 || !pd.bc_table || !mesh.domain) continue;
            const int i = mesh.domain->find_joint_bc(mesh.nbdid[n], v, *pd.bc_table);
            if (i <= 0) continue;
            const BCRecord& rec = (*pd.bc_table)[i];
            const int r = rec.region_index(E1.element.region);
            // Jump conditions give no row of their own at a joint.
            if (rec.kind == bc_jump) continue;
            // The link to the cells around the joint is made before the evaluation, as the tree
            // may use values from across it.
            link_joint_neighbours(mesh, E1, E2, n, a);
            const double x = E1.eval(tree_at(rec.residual_trees, r));
            pd.master.load_rhs(rec.kind == bc_value_point ? "B-" : "I-", v, c, x);
        }
    }
}

// Ties the rows of paired coefficients through `combine_rhs`. The last argument is 0.0 where
// `noncontact_rhs` passes a weighted jump, so a periodic tie adds no term for a difference between
// the two values.
void Residual::periodicBC_residual(PDEData& pd, CompMesh& mesh) {
    TRACE("Residual::periodicBC_residual");
    if (!mesh.domain) return;
    const Domain& d = *mesh.domain;
    for (int m = 1; m <= d.periodics.count; ++m) {
        const Periodic& P = *d.periodics.items[m];
        for (int q = 1; q <= P.coefficient_pairs.count; ++q) {
            const int a = P.coefficient_pairs[q].first, a2 = P.coefficient_pairs[q].second;
            // A coefficient that is its own image needs no tie; combining a row with itself would
            // spoil it.
            if (a == a2) continue;
            for (int v = 1; v <= pd.field_count(); ++v) {
                if (pd.variable(v).move_coord != 0) continue;
                const int w = P.image_variable(v);
                const double f = P.weight(v);
                // The image variable w may differ from v, and the tie works on a row of each, so
                // both must be active. A factor of 0 means that v is not tied by this map.
                if (f == 0 || !in_active_list(pd, v) || !in_active_list(pd, w)) continue;
                pd.master.combine_rhs(a, a2, v, w, f, 0.0);
            }
        }
    }
}

void Residual::noncontact_rhs(PDEData& pd) {
    TRACE("Residual::noncontact_rhs");
    const VariableSetList& rows = pd.nonjumpcofs;
    const DVector2& u = pd.uset.values;
    MasterMatrix& mm = pd.master;
    for (int r = 1; r <= rows.rows; ++r) {
        const int a = rows.ids[r];
        // The image list may be shorter than the row list; a row beyond its end counts as having
        // no image and is left alone.
        const int a2 = r <= pd.bct.nonjumpimages.length ? pd.bct.nonjumpimages[r] : 0;
        if (a2 == 0) continue;
        for (int j = 1; j <= pd.global_count; ++j) {
            const int v = active_variable(pd, j);
            if (v < 1 || v > rows.bits || !rows.test(r, v)) continue;
            const int Ra = mm.row_of(v, a), Rb = mm.row_of(v, a2);
            // Both rows must exist in the matrix, since a tie to a row outside 1..I would write
            // out of range.
            if (Ra < 1 || Ra > mm.I || Rb < 1 || Rb > mm.I) continue;
            const size_t rr = static_cast<size_t>(r), vv = static_cast<size_t>(v);
            // The weights are indexed directly by row and variable, both counted from 1, so slot 0
            // is unused. A missing weight counts as 0: the rows are still combined, but without a
            // jump term.
            const double weight = rr < pd.nonjumpwate.size() && vv < pd.nonjumpwate[rr].size()
                                      ? pd.nonjumpwate[rr][vv]
                                      : 0.0;
            // The jump of the current solution across the contact. With values 1.5 and 1.2 and
            // weight 10, the term passed on is 0.3 * 10 = 3.
            const double defect =
                v <= u.count && a <= u[v].length && a2 <= u[v].length ? u[v][a] - u[v][a2] : 0.0;
            mm.combine_rhs(a, a2, v, 1.0, defect * weight);
        }
    }
}

// Besides the right-hand side this writes to the problem's current solution, so a caller must not
// expect `uset` to come through unchanged.
void Residual::clear_rigid(PDEData& pd) {
    TRACE("Residual::clear_rigid");
    const VariableSetList& rigid = pd.rigidcofs;
    DVector2& u = pd.uset.values;
    for (int row = 1; row <= rigid.rows; ++row) {
        const int c = rigid.ids[row];
        // Steps through the variables set in this row: the search starts after 0, and a result of
        // 0 or less ends it.
        for (int v = rigid.next(row, 0); v > 0; v = rigid.next(row, v)) {
            if (!in_active_list(pd, v)) continue;
            pd.master.clear_rhs("M", v, c);
            if (v <= u.count && c >= 1 && c <= u[v].length) u[v][c] = 0;
        }
    }
}
