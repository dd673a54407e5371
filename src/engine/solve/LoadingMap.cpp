// The activity of the mesh coefficients and the row numbering of the system.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "expr/ElementContext.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"
#include "solve/Loading.h"
#include "solve/Residual.h"

namespace {

// Serves the MISLABELED message. The caller masks the coefficient flags with 7 first, and a kind
// outside the four cases prints as "(null)".
const char* kind_name(int kind) {
    switch (kind) {
        case node_coefficient:
            return "ISNODECOF";
        case side_coefficient:
            return "ISSIDECOF";
        case leg_coefficient:
            return "ISLEGCOF";
        case cell_coefficient:
            return "ISCELLCOF";
        default:
            return "(null)";
    }
}

/// The variable's degree class: the highest coefficient class it owns.
int degree_class(PDEData& pd, const CompMesh& mesh, int v) {
    const VariableRecord& r = pd.variable(v);
    // The sources are tried in falling priority, and a value of 0 or less counts as unset. With
    // degree_class 0, basis 2 and mesh order 3 the result is 2; with nothing set anywhere it is 1,
    // so a variable never ends up below class 1.
    if (r.degree_class > 0) return r.degree_class;
    if (r.basis > 0) return r.basis;
    return mesh.order > 0 ? mesh.order : 1;
}

}  // namespace

// Sorts each pair of variable and coefficient into active, inactive or explicit by walking the
// live cells and reading the activity codes of their regions. Cells that share a coefficient may
// disagree, so the cases rank the answers: explicit beats active and active beats inactive,
// whatever the cell order. Nothing happens while activemap_valid is set, so code that changes the
// mesh or the activity codes must clear that flag to get a new map.
void Loading::map_active_coefficients(PDEData& pd, CompMesh& mesh) {
    TRACE("Loading::map_active_coefficients");
    if (pd.activemap_valid || pd.all_active) return;
    Residual::tabulate_bcs(pd, mesh, false);
    const int F = pd.field_count(), D = mesh.meshdof;
    for (BitVector2* set : {&pd.bct.active_coefficients, &pd.bct.inactive_coefficients,
                            &pd.bct.explicit_coefficients}) {
        set->Resize(F, 0);
        for (int v = 1; v <= F; ++v) {
            (*set)[v].resize(D, D);
            (*set)[v].clear_all();
        }
    }
    pd.bct.explicit_cell.resize(mesh.ncells, mesh.ncells);
    pd.bct.explicit_cell.clear_all();
    // Variables and coefficients count from 1, so both levels carry an unused slot 0.
    pd.bct.explicit_eq.assign(F + 1, std::vector<Tree*>(D + 1, nullptr));
    BitVector2 &act = pd.bct.active_coefficients, &ina = pd.bct.inactive_coefficients,
               &exp = pd.bct.explicit_coefficients;
    const Domain* domain = mesh.domain;
    ElementContext ec;
    FILE* out = current_context()->out;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        const int R = mesh.cellreg[c];
        const Region* region =
            domain && R >= 1 && R <= domain->regions.count ? domain->regions[R] : nullptr;
        mesh.load_element(ec, c);
        for (int j = 1; j <= ec.NCOF; ++j) {
            const int a = ec.ecofix[j];
            if (a < 1 || a > D) continue;
            for (int v = 1; v <= F; ++v) {
                // A cell without a region record, or a variable past the end of the region's list,
                // counts as active (1).
                const int code = region && v <= region->varactive.length ? region->varactive[v] : 1;
                switch (code) {
                    case 1:
                        // Suppose coefficient 12 is met first in a cell with code 2 and then in
                        // one with code 1: the explicit bit is already set, so it stays out of the
                        // active set. In the opposite order, case 2 clears the active bit again.
                        if (!exp[v].test(a)) act[v].set(a);
                        ina[v].clear(a);
                        break;
                    case 2:
                        pd.bct.explicit_cell.set(c);
                        pd.bct.explicit_eq[v][a] =
                            v <= region->explicit_trees.count ? region->explicit_trees[v] : nullptr;
                        exp[v].set(a);
                        act[v].clear(a);
                        ina[v].clear(a);
                        break;
                    case 0:
                        // Inactive is the weakest answer. It is stored only while no cell has
                        // claimed the coefficient, and a later claim clears it.
                        if (!act[v].test(a) && !exp[v].test(a)) ina[v].set(a);
                        break;
                    default:
                        if (out)
                            std::fprintf(out, "Cell %d Var %d Cof %d %s MISLABELED %d\n", c, v, a,
                                         kind_name(mesh.ucofflags[a] & 7), code);
                        break;
                }
            }
        }
    }
    // Explicit boundary conditions fix the side's own coefficients and each
    // node's first one by their formula.
    LVector nodes;
    // This pass runs after the cell loop so that a boundary formula overrides whatever the region
    // codes decided.
    for (int r = 1; r <= pd.bct.xbcsides.length; ++r) {
        const int s = pd.bct.xbcsides[r];
        const int c1 = mesh.sidecells(s, 1), c2 = mesh.sidecells(s, 2);
        pd.bct.explicit_cell.set(c1);
        if (c2 > 0) pd.bct.explicit_cell.set(c2);
        // The position of side s among the sides of cell c1 is searched for because side_nodes
        // takes that local number, not the mesh-wide one.
        int k = 0;
        for (int j = 1; j <= mesh.nvert && k == 0; ++j) {
            if (mesh.sidix(c1, j) == s) k = j;
        }
        mesh.side_nodes(nodes, c1, k);
        const LVector& entries = pd.bct.xbcsidemap[r];
        for (int e = 1; e <= entries.length; ++e) {
            const int v = Residual::entry_variable(entries[e]);
            const int b = Residual::entry_bc(entries[e]);
            if (v < 1 || v > F) continue;
            Tree* tree = (*pd.bc_table)[b].expression;
            // Makes the same bit changes as code 2 above, but takes the formula from the condition
            // table. If two entries fix one coefficient, the later formula stays.
            auto fix = [&](int a) {
                if (a < 1 || a > D) return;
                exp[v].set(a);
                act[v].clear(a);
                ina[v].clear(a);
                pd.bct.explicit_eq[v][a] = tree;
            };
            for (int list = 1; list <= mesh.sidecoflist.count; ++list) {
                if (s <= mesh.sidecoflist[list].length) fix(mesh.sidecoflist[list][s]);
            }
            for (int j = 1; j <= nodes.length; ++j) {
                const int node = nodes[j];
                if (mesh.nodecoflist.count >= 1 && node <= mesh.nodecoflist[1].length)
                    fix(mesh.nodecoflist[1][node]);
            }
        }
    }
    pd.bct.cofcount.resize(F, F);
    // Counted last, because both passes above can still take coefficients out of the active set.
    for (int v = 1; v <= F; ++v) {
        int n = 0;
        for (int a = 1; a <= D; ++a) n += act[v].test(a) ? 1 : 0;
        pd.bct.cofcount[v] = n;
    }
    pd.activemap_valid = 1;
}

// Numbers the rows of the system. It tags the coefficients that carry a value condition, then asks
// the matrix for rows in the order I, B, G, K, and finally lets map_matrix size the storage from
// the counts. If activemap_valid is not set, activity is ignored and only the degree class limits
// a variable, so the activity map has to be built first for it to have effect.
void Loading::map_master(PDEData& pd, CompMesh& mesh) {
    TRACE("Loading::map_master");
    const auto start = std::chrono::steady_clock::now();
    MasterMatrix& mm = pd.master;
    mm.reset_map();
    const int F = pd.field_count(), D = mesh.meshdof;
    const int G = pd.variable_count - F, K = pd.constraint_count;
    mm.VCRowmap.Resize(F + G + K, 0);
    for (int v = 1; v <= F + G + K; ++v) {
        // Globals and constraints need a single slot, since map_row files them under node 1. The
        // zero fill marks each pair as having no row yet.
        mm.VCRowmap[v].resize(v <= F ? D : 1, -1);
        mm.VCRowmap[v].fill(0);
    }
    Residual::tabulate_bcs(pd, mesh, false);
    BitVector2 tags;
    tags.Resize(F, 0);
    for (int v = 1; v <= F; ++v) {
        tags[v].resize(D, D);
        tags[v].clear_all();
    }
    for (int r = 1; r <= pd.vbccofs.rows; ++r) {
        const int a = pd.vbccofs.ids[r];
        for (int v = pd.vbccofs.next(r, 0); v > 0 && v <= F; v = pd.vbccofs.next(r, v))
            if (a >= 1 && a <= D) tags[v].set(a);
    }
    std::vector<int> classes(F + 1, 0);
    for (int v = 1; v <= F; ++v) classes[v] = degree_class(pd, mesh, v);
    auto owned = [&](int v, int a) {
        // Bits 8 and 9 hold the class of the coefficient, 0 to 3. With flags 0x200 the class is 2,
        // so a variable of class 1 does not own it and gets no row.
        const int g = (mesh.ucofflags[a] >> 8) & 3;
        if (g > classes[v]) return false;
        return pd.all_active || !pd.activemap_valid || pd.bct.active_coefficients[v].test(a);
    };
    // Only the variables of the active list get rows, in its order; a run
    // that never filled the list solves every variable.
    std::vector<int> active;
    for (int j = 1; j <= pd.global_count && static_cast<size_t>(j) < pd.global_ids.size(); ++j)
        active.push_back(pd.global_ids[static_cast<size_t>(j)]);
    if (active.empty())
        for (int v = 1; v <= F + G; ++v) active.push_back(v);
    // The block is the outermost loop because rows are handed out consecutively and each block
    // must be contiguous. Coefficients come before variables so that the rows of one node are
    // neighbours, which block_sizes relies on to group them.
    for (const char block : {'I', 'B'}) {
        for (int a = 1; a <= D; ++a) {
            for (const int v : active) {
                if (v < 1 || v > F) continue;
                if (!owned(v, a) || (tags[v].test(a) != 0) != (block == 'B')) continue;
                mm.map_row(block, v, a);
            }
        }
    }
    for (int i = 1; i <= G; ++i) {
        // A global with activity code 2 is given by a formula and is no unknown, so it gets no
        // row.
        const bool explicit_global =
            i < static_cast<int>(pd.gvaractive.size()) && pd.gvaractive[i] == 2;
        const bool listed = std::find(active.begin(), active.end(), F + i) != active.end();
        if (!explicit_global && listed) mm.map_row('G', F + i, i);
    }
    for (int i = 1; i <= K; ++i) mm.map_row('K', F + G + i, i);
    mm.map_matrix();
    if (process_switches().timing) {
        FILE* out = current_context()->out;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if (out) std::fprintf(out, "Timing: Matrix Mapping=%d\n", static_cast<int>(ms));
    }
}
