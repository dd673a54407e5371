// Shared steps of the matrix assembly and the residual.

#include "solve/AssemblySupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "solve/MasterMatrix.h"

namespace assembly {

// Supplies the guarded lookups and cell steps that matrix assembly and residual code build on. The
// lookups take 1-based region, variable and equation numbers and answer null, 0 or a default when
// a number lies outside its table. The boundary steps work on an evaluator that load_cell has
// filled, since they read its element and move its locator. ordered_loads runs a job over the
// cells on several workers, each writing to its own log, then replays the logs in turn so that
// scheduling cannot change the sums.
const Tree* tree_at(const treeVECTOR& list, int i) {
    return i >= 1 && i <= list.count ? list[i] : nullptr;
}

const Tree* tree_at(const treeVECTOR2D& table, int r, int u) {
    // The row is tested here because table[r] is read before the list overload can test u.
    if (r < 1 || r > table.count) return nullptr;
    return tree_at(table[r], u);
}

bool zero_tree(const Tree* tree) {
    // Looks at the top operator only: an expression that merely evaluates to zero still counts as
    // nonzero.
    return !tree || tree->op == TreeOp::realzero;
}

namespace {
int activity(const PDEData& pd, int v, int region) {
    // Index 0 is a placeholder in both levels, so a size of 4 admits the numbers 1 to 3.
    if (v < 1 || v >= static_cast<int>(pd.varactive.size())) return 1;
    const std::vector<uint8_t>& row = pd.varactive[static_cast<size_t>(v)];
    if (region < 1 || region >= static_cast<int>(row.size())) return 1;
    return row[static_cast<size_t>(region)];
}
}  // namespace

bool active_in(const PDEData& pd, int v, int region) {
    const int a = activity(pd, v, region);
    // A code such as 3 passes here yet fails fully_active_in, which accepts 1 alone.
    return a != 0 && a != 2;
}

bool fully_active_in(const PDEData& pd, int v, int region) {
    return activity(pd, v, region) == 1;
}

int active_variable(const PDEData& pd, int j) {
    if (j < 1 || j > pd.global_count || static_cast<size_t>(j) >= pd.global_ids.size()) return 0;
    return pd.global_ids[static_cast<size_t>(j)];
}

void for_constraint_jacobians(
    const PDEData& pd, int r,
    const std::function<void(int k, int v, const Tree* tree, Equation& equation)>& f) {
    if (!pd.formulas) return;
    const int F = pd.field_count();
    for (int k = 1; k <= static_cast<int>(pd.constraint_equations.size()); ++k) {
        // The vector is 0-based while k counts from 1; f receives k itself, so skipped constraints
        // leave gaps rather than renumbering later ones.
        const int n = pd.constraint_equations[static_cast<size_t>(k - 1)];
        if (n < 1 || n > pd.formulas->equations.count) continue;
        Equation& eq = pd.formulas->equations.at(n);
        for (int j = 1; j <= pd.global_count; ++j) {
            const int v = active_variable(pd, j);
            // Numbers above F belong to global variables, which the active list may also hold;
            // they are passed over here.
            if (v < 1 || v > F || !active_in(pd, v, r)) continue;
            const Tree* t = tree_at(eq.space_jacobian, r, v);
            if (zero_tree(t)) continue;
            f(k, v, t, eq);
        }
    }
}

Equation* active_equation(const PDEData& pd, int j) {
    if (j < 1 || j > pd.global_count || static_cast<size_t>(j) >= pd.global_slots.size() ||
        !pd.formulas)
        return nullptr;
    const int q = pd.global_slots[static_cast<size_t>(j)];
    if (q < 1 || q > pd.formulas->equations.count) return nullptr;
    return &pd.formulas->equations.at(q);
}

Equation* equation_of(const PDEData& pd, int v) {
    // Goes from variable number to slot, whereas active_equation starts from a position in the
    // active list.
    const int q = pd.global_slot(v);
    if (q < 1 || !pd.formulas || q > pd.formulas->equations.count) return nullptr;
    return &pd.formulas->equations.at(q);
}

bool global_active(const PDEData& pd, int g) {
    // Globals are numbered after the fields: with 3 field variables, g = 5 is global 2.
    const int i = g - pd.field_count();
    if (i < 1) return false;
    // Code 0 counts as active here, unlike in active_in; a missing entry is active too.
    return !(i < static_cast<int>(pd.gvaractive.size()) &&
             pd.gvaractive[static_cast<size_t>(i)] == 2);
}

void load_cell(CompMesh& mesh, Evaluator& E, int c) {
    mesh.load_element(E.element, c);
    E.locator = &E.element.locator;
    // Attached only while the locator has no element, so later loads into the same evaluator reuse
    // the binding.
    if (!E.locator->element) E.locator->attach(E.element);
    E.current_node = nullptr;
    E.load_slices();
}

int local_side(const Evaluator& E, int s) {
    for (int k = 1; k <= E.element.esidix.length; ++k)
        if (E.element.esidix[k] == s) return k;
    return 0;
}

int local_leg(const Evaluator& E, int l) {
    for (int k = 1; k <= E.element.elegix.length; ++k)
        if (E.element.elegix[k] == l) return k;
    return 0;
}

void for_value_dofs(CompMesh& mesh, Evaluator& E1, int c, int k, bool leg,
                    const std::function<void(int d, int a)>& at) {
    LVector dofs;
    mesh.select_dofs(dofs, static_cast<int>(leg ? CoreMesh::leg_mask(k) : mesh.side_mask(k)), 3);
    for (int i = 1; i <= dofs.length; ++i) {
        const int d = dofs[i];
        E1.locator->set_local(mesh.dof_point(d, c, nullptr, nullptr));
        if (leg)
            E1.locator->leg = static_cast<uint8_t>(k);
        else
            E1.locator->side = static_cast<uint8_t>(k);
        // The callback runs while the locator stands at the point of d, so it can evaluate E1
        // there directly.
        at(d, E1.element.ecofix[d]);
    }
}

void link_joint_neighbours(CompMesh& mesh, Evaluator& E1, Evaluator& E2, int x, int c) {
    // Only a contact cell has a partner; an earlier node's link must not stay.
    E1.locator->naborloc = nullptr;
    if (!(mesh.cellflags[c] & CellFlags::JUMP)) return;
    for (int k = 1; k <= mesh.nvert; ++k) {
        const int nb = mesh.nabor(c, k);
        // A neighbour across a jump is stored as a negated cell number: -7 means cell 7. Zero and
        // positive entries are no partners.
        if (nb >= 0) continue;
        E2.locator = &E2.element.locator;
        if (!E2.locator->element) E2.locator->attach(E2.element);
        mesh.locate_node(*E2.locator, x, -nb);
        E2.load_slices();
        E1.locator->side = static_cast<uint8_t>(k);
        // E1 now points into E2, so E2 must stay alive and keep this cell for as long as the link
        // is used.
        E1.locator->naborloc = E2.locator;
        // The partner's own side number is found by looking up this cell, negated, among its
        // neighbours.
        E2.locator->side = static_cast<uint8_t>(mesh.nabor_index(-nb, -c));
    }
}

const Tree* integrand(const Tree* tree) {
    return tree && tree->op == TreeOp::bintegral ? tree->left : tree;
}

double value_scale(const PDEData& pd, int v) {
    // Only the upper end is tested, so v must be at least 1.
    return v <= pd.bige.length ? pd.bige[v] : 1.0;
}

int first_leg_cell(const CompMesh& mesh, int l) {
    const LVector& cells = mesh.legcells[l];
    for (int i = 1; i <= cells.length; ++i)
        if (cells[i] > 0) return cells[i];
    return 0;
}

PDEData** slot_of(PDEData& pd) {
    return pd.handle ? pd.handle : pd.metric.problem;
}

std::string report_failure(PDEData& pd, const char* label, const RTException& error,
                           const Tree* current, const Tree* context) {
    std::string message = error.message.get() ? error.message.get() : "";
    // Failures inside a basis array leave no node of their own: the tree
    // being evaluated stands for it.
    if (!current) current = context;
    pd.error_tree = current;
    pd.error_context = context;
    if (FILE* out = current_context()->out) {
        // With neither tree present, nothing is printed and the message reaches the caller only
        // through the return value.
        if (current) {
            std::fprintf(out, "%s: %s\n", label, message.c_str());
            Tree::print_tree(current, out, "EVALUATING");
        }
        if (context) Tree::print_tree(context, out, "IN CONTEXT");
    }
    return message;
}

namespace {

/// One round of `ordered_loads`: the caller's job over cells offset+1 ..
/// offset+count, each worker recording into its own log.
struct LoadRound {
    MasterMatrix* matrix;
    JobFunction job;
    void* data;
    int offset;
    std::vector<LoadLog>* logs;

    static int run(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex thread) {
        auto& r = *static_cast<LoadRound*>(record);
        // An empty range goes to the job unshifted and unrecorded.
        if (first > last) return r.job(r.data, first, last, worker, thread);
        LoadLog& log = (*r.logs)[static_cast<size_t>(worker)];
        // The destructor ends the recording on a normal return and on an exception alike, so no
        // later load lands in this log.
        struct Recording {
            MasterMatrix& m;
            ~Recording() { m.record_loads(nullptr); }
        } recording{*r.matrix};
        r.matrix->record_loads(&log);
        // Workers see ranges starting at 1 in each round; with offset 8192, cells 1..100 become
        // 8193..8292.
        return r.job(r.data, first + r.offset, last + r.offset, worker, thread);
    }
};

}  // namespace

void ordered_loads(ServiceThreadVector& pool, MasterMatrix& matrix, JobFunction job, void* data,
                   int cells, const char* label, const std::function<void(const LoadLog&)>& terms) {
    // One log more than there are workers, so worker numbers 0 through pool.workers all have a
    // place.
    std::vector<LoadLog> logs(static_cast<size_t>(std::max(pool.workers, 0)) + 1);
    int offset = 0;
    do {
        // For 20000 cells the rounds take 8192, 8192 and 3616. With no cells, the loop body still
        // runs once with an empty range.
        const int count = std::min(cells - offset, load_round_cells);
        LoadRound round{&matrix, job, data, offset, &logs};
        // The logs are reused between rounds; without clearing, earlier loads would be applied
        // again.
        for (LoadLog& log : logs) log.clear();
        pool.chunked_service(&LoadRound::run, &round, std::max(count, 0), label,
                             service_grain::cells);
        // Applying starts after the whole round has run; an error thrown by the service skips it,
        // while earlier rounds stay applied.
        for (const LoadLog& log : logs) {
            matrix.apply(log);
            if (terms) terms(log);
        }
        offset += std::max(count, 0);
    } while (offset < cells);
}

}  // namespace assembly
