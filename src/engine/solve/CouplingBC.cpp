// The boundary-condition rows of the matrix assembly and the couplings of
// coefficient pairs, on the job thread after the cell loop.

#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Periodic.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "solve/AssemblySupport.h"
#include "expr/BCSetList.h"
#include "solve/Coupling.h"
#include "solve/Residual.h"

using namespace assembly;

namespace {

/// The position of variable v in the active list; 0 when it is not there.
bool in_active_list(const PDEData& pd, int v) {
    // The scan stops at the first match and yields membership only; callers use it to skip columns
    // of variables that are not being solved for.
    for (int j = 1; j <= pd.global_count; ++j)
        if (active_variable(pd, j) == v) return true;
    return false;
}

/// The common checks of a table entry for a cell of region R: its record
/// when the entry is assembled there, else null.
const BCRecord* admitted(const PDEData& pd, int v, int b, int R) {
    // The index is 1-based, so an entry whose condition number is 0 or beyond the table is dropped
    // here, before the table is dereferenced.
    if (!pd.bc_table || b < 1 || b > pd.bc_table->count) return nullptr;
    const Equation* q = equation_of(pd, v);
    // Variables with a point equation, or ones not active in R, have no row here to receive the
    // condition. Callers move on to the next entry on null.
    if (!q || q->point_equation || !active_in(pd, v, R)) return nullptr;
    return &(*pd.bc_table)[b];
}

/// Entries below 1e-10 of the row's root mean square are rounding noise of
/// the basis at a node, not couplings.
void clean_small(DVector& w) {
    double sum = 0;
    for (int i = 1; i <= w.length; ++i) sum += w[i] * w[i];
    // For a row 1, 1, 0, 1e-12 the root mean square is about 0.707, the limit about 7.1e-11, and
    // the last entry becomes 0. An all-zero row gives limit 0, and as the test is strict nothing
    // changes; the length test avoids dividing by zero on an empty row.
    const double limit = w.length > 0 ? 1e-10 * std::sqrt(sum / w.length) : 0;
    for (int i = 1; i <= w.length; ++i)
        if (std::fabs(w[i]) < limit) w[i] = 0;
}

/// Every 256th position the run is served.
void serve(PDEData& pd, int p) {
    // The low eight bits are zero at 256, 512 and so on, so a list with fewer than 256 positions
    // returns here every time.
    if ((p & 255) != 0) return;
    pd.test_interrupt();
    pd.time_status(pd.status_row, false);
}

/// The value-class rows of one cell's dofs (sides and legs).
void value_rows(PDEData& pd, CompMesh& mesh, Evaluator& E1, int c, int k, bool leg,
                const LVector& entries, bool clean) {
    // For each dof on the side or leg, and each value or velocity condition among the entries,
    // this writes one matrix row: the derivative of the condition with respect to each active
    // variable, taken at that dof. The caller must have loaded cell c into E1 and found k, its
    // local side or leg number.
    const int F = pd.field_count();
    const int R = mesh.cellreg[c];
    DVector w;
    for_value_dofs(mesh, E1, c, k, leg, [&](int, int a) {
        for (int e = 1; e <= entries.length; ++e) {
            const int v = Residual::entry_variable(entries[e]);
            const BCRecord* rec = admitted(pd, v, Residual::entry_bc(entries[e]), R);
            if (!rec || (rec->kind != bc_value && rec->kind != bc_velocity)) continue;
            const int r = rec->region_index(R);
            for (int u = 1; u <= pd.variable_count; ++u) {
                if (!in_active_list(pd, u)) continue;
                // Field variables are numbered 1 to F and are active by region; those above F are
                // globals and are tested without one.
                if (u <= F ? !active_in(pd, u, R) : !global_active(pd, u)) continue;
                const Tree* T = integrand(tree_at(rec->jacobian_trees, r, u));
                if (zero_tree(T)) continue;
                E1.eval_ba(w, T);
                // The factor depends on v, the variable owning the row, not on the column u, so
                // all columns of a row are scaled alike.
                const double scale = value_scale(pd, v);
                for (int j = 1; j <= w.length; ++j) w[j] *= scale;
                if (u > F) {
                    // A global has one value rather than one per basis function, so only the first
                    // entry counts and its column is u - F: with F = 3, variable 5 goes to global
                    // column 2.
                    if (w.length >= 1) pd.master.load_element("BG", a, v, u - F, w[1]);
                    continue;
                }
                // The limit in clean_small follows the size of the row, so cleaning after the
                // scaling drops the same entries as cleaning before it would.
                if (clean) clean_small(w);
                pd.master.load_subvector("BM", a, v, E1.element.ecofix, w, u);
            }
        }
    });
}

}  // namespace

// Each listed side is integrated once from each cell that touches it, and the derivatives of its
// natural and jump conditions are added as blocks over that cell's coefficients. E1 holds the cell
// being integrated; E2 is loaded only at a contact, with the cell across it.
void Coupling::sideNBC_matrix(PDEData& pd, CompMesh& mesh, Evaluator& E1, Evaluator& E2) {
    TRACE("Coupling::sideNBC_matrix");
    const BoundaryTables& bt = pd.bct;
    const int F = pd.field_count();
    DMatrix jm;
    DVector cv;
    LVector jcofix;
    for (int p = 1; p <= bt.nbcsides.length; ++p) {
        const int s = bt.nbcsides[p];
        for (int which = 1; which <= 2; ++which) {
            const int c = mesh.sidecells(s, which);
            if (c <= 0) continue;
            const int R = mesh.cellreg[c];
            load_cell(mesh, E1, c);
            E1.surface_weights();
            const int N = E1.element.NCOF;
            jm.Resize(N, N, 0);
            const int k = local_side(E1, s);
            if (k == 0) continue;
            E1.locator->side = static_cast<uint8_t>(k);
            // The sign carries meaning: 0 is no neighbour, and a negative number names a cell
            // reached through a link. With nb = -7 the other cell is 7, and its matching side is
            // the one whose neighbour entry is -c.
            const int nb = mesh.nabor(c, k);
            const bool contact = (mesh.sideflags[s] & SideFlags::JBC) && nb < 0;
            if (contact) {
                const int c2 = -nb;
                const int k2 = mesh.nabor_index(c2, -c);
                const int s2 = k2 > 0 ? mesh.sidix(c2, k2) : 0;
                jcofix.resize(N, N);
                // The vector is reused from side to side, so it is cleared first; a coefficient
                // without an image across the contact then stays 0.
                jcofix.fill(0);
                load_cell(mesh, E2, c2);
                E2.surface_weights();
                // Both evaluators must hold their cells and surface weights before their points
                // are linked, hence the order of these calls.
                if (k2 > 0) E1.link_points(k, E2, k2);
                PairList pairs;
                if (s2 > 0) mesh.find_images(pairs, s, s2, 0);
                // Puts the images in the cell's local order: if coefficient 3 of the cell is
                // number 12 and the pair is (12, 40), jcofix[3] becomes 40.
                for (int q = 1; q <= pairs.count; ++q)
                    for (int i = 1; i <= N; ++i)
                        if (E1.element.ecofix[i] == pairs[q].first) jcofix[i] = pairs[q].second;
            }
            // With no neighbour this is 0, which is not a cell; the test of nb in shared comes
            // before cellreg is read with it.
            const int nbr = nb < 0 ? -nb : nb;
            const LVector& entries = bt.nbcsidemap[p];
            for (int e = 1; e <= entries.length; ++e) {
                const int v = Residual::entry_variable(entries[e]);
                const BCRecord* rec = admitted(pd, v, Residual::entry_bc(entries[e]), R);
                if (!rec || (rec->kind != bc_natural && rec->kind != bc_jump)) continue;
                // A jump needs values from two sides, so away from a contact the entry adds
                // nothing.
                if (rec->kind == bc_jump && !contact) continue;
                const int r = rec->region_index(R);
                // An interior boundary is shared between its two cells.
                const bool shared =
                    rec->kind == bc_natural && nb != 0 && active_in(pd, v, mesh.cellreg[nbr]);
                for (int u = 1; u <= F; ++u) {
                    if (!in_active_list(pd, u) || !active_in(pd, u, R)) continue;
                    const Tree* t = tree_at(rec->jacobian_trees, r, u);
                    if (zero_tree(t)) continue;
                    E1.surf_jacobian(jm, t, k);
                    if (rec->kind == bc_natural) {
                        // The loop over which visits both cells, so where v is active in both,
                        // each gives half of its own integral. If v is not active across the side,
                        // this cell's integral counts in full. The global columns below are halved
                        // by the same rule and must stay in step.
                        if (shared) jm *= 0.5;
                        pd.master.load_submatrix("IM", E1.element.ecofix, jm, v, u);
                    } else {
                        // The one block is used twice: over the cell's own coefficients, then
                        // between these and their images in jcofix.
                        pd.master.load_submatrix("IM-", E1.element.ecofix, jm, v, u);
                        pd.master.mixed_load_submatrix("IM+", E1.element.ecofix, jcofix, jm, v, u);
                    }
                }
                for (int g = F + 1; g <= pd.variable_count; ++g) {
                    if (!in_active_list(pd, g) || !global_active(pd, g)) continue;
                    const Tree* t = tree_at(rec->jacobian_trees, r, g);
                    if (zero_tree(t)) continue;
                    // The column of a global: the side integral of the
                    // derivative against each test function.
                    E1.surf_galerkin(cv, t, k);
                    if (shared)
                        for (int i = 1; i <= cv.length; ++i) cv[i] *= 0.5;
                    pd.master.load_subvector("MG", E1.element.ecofix, cv, v, g - F);
                }
            }
        }
        serve(pd, p);
    }
}

// Value conditions are evaluated at dofs, not integrated, so there is no halving: each cell on the
// side writes rows with the condition as its own region gives it.
void Coupling::sideVBC_matrix(PDEData& pd, CompMesh& mesh, Evaluator& E1) {
    TRACE("Coupling::sideVBC_matrix");
    const BoundaryTables& bt = pd.bct;
    for (int p = 1; p <= bt.vbcsides.length; ++p) {
        const int s = bt.vbcsides[p];
        for (int which = 1; which <= 2; ++which) {
            const int c = mesh.sidecells(s, which);
            if (c <= 0) continue;
            load_cell(mesh, E1, c);
            const int k = local_side(E1, s);
            if (k == 0) continue;
            value_rows(pd, mesh, E1, c, k, false, bt.vbcsidemap[p], true);
        }
        serve(pd, p);
    }
}

// A leg may belong to many cells, but its integral is taken from just one, the cell first_leg_cell
// returns; looping over all of them would add it repeatedly. No neighbour is consulted, so the
// blocks carry no sharing factor.
void Coupling::legNBC_matrix(PDEData& pd, CompMesh& mesh, Evaluator& E1) {
    TRACE("Coupling::legNBC_matrix");
    const BoundaryTables& bt = pd.bct;
    const int F = pd.field_count();
    DMatrix jm;
    DVector cv;
    for (int p = 1; p <= bt.nbclegs.length; ++p) {
        const int l = bt.nbclegs[p];
        const int c = first_leg_cell(mesh, l);
        if (c > 0) {
            const int R = mesh.cellreg[c];
            load_cell(mesh, E1, c);
            const int N = E1.element.NCOF;
            jm.Resize(N, N, 0);
            const int k = local_leg(E1, l);
            if (k > 0) {
                E1.leg_weights(k);
                const int edge = mesh.lbdid[l];
                const LVector& entries = bt.nbclegmap[p];
                for (int e = 1; e <= entries.length; ++e) {
                    const int v = Residual::entry_variable(entries[e]);
                    // The listed entry only decides whether v takes part. The record applied is
                    // looked up afresh by edge and variable below, and this check has already
                    // ruled out a null table for that lookup.
                    if (!admitted(pd, v, Residual::entry_bc(entries[e]), R)) continue;
                    const int b =
                        mesh.domain ? mesh.domain->find_edge_bc(edge, v, *pd.bc_table) : 0;
                    if (b <= 0) continue;
                    const BCRecord& rec = (*pd.bc_table)[b];
                    if (rec.kind != bc_natural && rec.kind != bc_jump) continue;
                    const int r = rec.region_index(R);
                    // The jump block goes negated into the own rows, as the
                    // leg residual adds the jump there.
                    const char* code = rec.kind == bc_natural ? "II" : "II-";
                    for (int u = 1; u <= F; ++u) {
                        if (!in_active_list(pd, u) || !active_in(pd, u, R)) continue;
                        const Tree* t = tree_at(rec.jacobian_trees, r, u);
                        if (zero_tree(t)) continue;
                        E1.leg_jacobian(jm, t, k);
                        pd.master.load_submatrix(code, E1.element.ecofix, jm, v, u);
                    }
                    // Unlike the side version, a jump on a leg loads no global columns.
                    if (rec.kind != bc_natural) continue;
                    for (int g = F + 1; g <= pd.variable_count; ++g) {
                        if (!in_active_list(pd, g) || !global_active(pd, g)) continue;
                        const Tree* t = tree_at(rec.jacobian_trees, r, g);
                        if (zero_tree(t)) continue;
                        E1.leg_galerkin(cv, t, k);
                        pd.master.load_subvector("MG", E1.element.ecofix, cv, v, g - F);
                    }
                }
            }
        }
        serve(pd, p);
    }
}

// In contrast to legNBC_matrix, every cell around the leg is visited, and small entries are kept
// as they are.
void Coupling::legVBC_matrix(PDEData& pd, CompMesh& mesh, Evaluator& E1) {
    TRACE("Coupling::legVBC_matrix");
    const BoundaryTables& bt = pd.bct;
    for (int p = 1; p <= bt.vbclegs.length; ++p) {
        const int l = bt.vbclegs[p];
        const LVector& cells = mesh.legcells[l];
        for (int i = 1; i <= cells.length; ++i) {
            const int c = cells[i];
            if (c <= 0) continue;
            load_cell(mesh, E1, c);
            const int k = local_leg(E1, l);
            if (k == 0) continue;
            value_rows(pd, mesh, E1, c, k, true, bt.vbclegmap[p], false);
        }
        serve(pd, p);
    }
}

// Conditions at single joints need no integration: the derivative is evaluated at the node and
// stored as one matrix element. The evaluator is first placed in a cell containing the node, and
// nodes for which none is found are skipped.
void Coupling::pointBC_matrix(PDEData& pd, CompMesh& mesh, Evaluator& E1, Evaluator& E2) {
    TRACE("Coupling::pointBC_matrix");
    const BoundaryTables& bt = pd.bct;
    const int F = pd.field_count();
    for (int p = 1; p <= bt.pointbcnodes.length; ++p) {
        const int x = bt.pointbcnodes[p];
        if (mesh.nodekind[x] != static_cast<uint8_t>(EntityKind::Joint))
            Parse_Error("Point BC Node is not a Joint");
        // The evaluator may still point at another locator from earlier work, so it is set back to
        // the one its own element holds, which is attached on first use.
        E1.locator = &E1.element.locator;
        if (!E1.locator->element) E1.locator->attach(E1.element);
        const int c = mesh.locate_node(*E1.locator, x, 0);
        if (c <= 0) continue;
        E1.current_node = nullptr;
        E1.load_slices();
        // The joint has a single coefficient number, shared by all variables; v picks the row
        // within it.
        const int a = mesh.nodecoflist[1][x];
        for (int j = 1; j <= pd.global_count; ++j) {
            const int v = active_variable(pd, j);
            if (v < 1 || !pd.bc_table || !mesh.domain) continue;
            const int b = mesh.domain->find_joint_bc(mesh.nbdid[x], v, *pd.bc_table);
            if (b <= 0) continue;
            const BCRecord& rec = (*pd.bc_table)[b];
            const int r = rec.region_index(E1.element.region);
            if (rec.kind == bc_jump) continue;
            // Must come before the evaluations below. It is repeated for each variable with a
            // condition here, but not for joints without one.
            link_joint_neighbours(mesh, E1, E2, x, c);
            const bool value = rec.kind == bc_value_point;
            // Columns are not tested for activity here; a zero derivative tree is the only thing
            // that skips one.
            for (int u = 1; u <= F; ++u) {
                const Tree* t = tree_at(rec.jacobian_trees, r, u);
                if (zero_tree(t)) continue;
                pd.master.load_element(value ? "BM" : "IM", a, v, u, E1.eval(t));
            }
            for (int g = F + 1; g <= pd.variable_count; ++g) {
                const Tree* t = tree_at(rec.jacobian_trees, r, g);
                if (zero_tree(t)) continue;
                pd.master.load_element(value ? "BG" : "IG", a, v, g - F, E1.eval(t));
            }
        }
    }
}

void Coupling::periodicBC_matrix(PDEData& pd, CompMesh& mesh) {
    TRACE("Coupling::periodicBC_matrix");
    if (!mesh.domain || pd.field_count() < 1) return;
    const Domain& d = *mesh.domain;
    for (int m = 1; m <= d.periodics.count; ++m) {
        const Periodic& P = *d.periodics.items[m];
        for (int q = 1; q <= P.coefficient_pairs.count; ++q) {
            // A coefficient that is its own image has no second row to combine with.
            const int a = P.coefficient_pairs[q].first, a2 = P.coefficient_pairs[q].second;
            if (a == a2) continue;
            for (int k = 1; k <= pd.field_count(); ++k) {
                if (pd.variable(k).move_coord != 0) continue;
                // The image may be a different variable, with its own weight, so both must be in
                // the active list before their rows are joined.
                const int image = P.image_variable(k);
                const double f = P.weight(k);
                if (f == 0 || !in_active_list(pd, k) || !in_active_list(pd, image)) continue;
                pd.master.combine_rows(a, a2, k, image, f);
            }
        }
    }
}

void Coupling::clear_rigid_coefs(PDEData& pd) {
    TRACE("Coupling::clear_rigid_coefs");
    const VariableSetList& rigid = pd.rigidcofs;
    for (int row = 1; row <= rigid.rows; ++row) {
        const int a = rigid.ids[row];
        // The walk starts from 0 and ends when next gives no further variable. The scale passed on
        // is the one value_rows applies to its rows for the same v.
        for (int v = rigid.next(row, 0); v > 0; v = rigid.next(row, v))
            pd.master.clear_row("MM", a, v, value_scale(pd, v));
    }
}

// Joins the rows of coefficient pairs where no jump applies and keeps the weight each combination
// returns, so that nonjumpwate[3][2] belongs to the third listed coefficient and variable 2.
// Earlier weights are discarded on entry.
void Coupling::link_noncontacts(PDEData& pd) {
    TRACE("Coupling::link_noncontacts");
    const VariableSetList& rows = pd.nonjumpcofs;
    const int F = pd.field_count();
    // One extra slot here and in each row lets both indices run from 1; slot 0 is not used.
    pd.nonjumpwate.assign(static_cast<size_t>(rows.rows + 1), std::vector<double>());
    for (int i = 1; i <= rows.rows; ++i) {
        std::vector<double>& w = pd.nonjumpwate[static_cast<size_t>(i)];
        w.assign(static_cast<size_t>(F + 1), 0.0);
        const int a = rows.ids[i];
        // The image list may be shorter than the coefficient list. A missing or zero image leaves
        // the row's weights all 0.
        const int a2 = i <= pd.bct.nonjumpimages.length ? pd.bct.nonjumpimages[i] : 0;
        if (a2 == 0) continue;
        // Globals have no coefficient rows to pair, so the walk ends at the first variable above
        // F.
        for (int v = rows.next(i, 0); v > 0 && v <= F; v = rows.next(i, v))
            w[static_cast<size_t>(v)] = pd.master.combine_rows(a, a2, v, 1.0);
    }
}
