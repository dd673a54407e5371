// The least-squares fit of an expression onto the mesh: the fit matrix
// (mass, optionally smoothed with a stiffness and a boundary term), its
// right-hand side and the conjugate-gradient solve.

#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/FormulasWork.h"
#include "expr/NodePattern.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "expr/TreeVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "expr/VariableSetList.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseMatrix.h"

// A null mass tree is the sign that the set has not been built, which fit_item and fit_matrix
// test. build_fit_trees also relies on a null stiffness after this call to start its sum.
void FitTrees::clear() {
    Free_Tree(&mass);
    Free_Tree(&stiffness);
    Free_Tree(&boundary);
}

namespace {

// `dc` 0 stands for the basis function itself, 1 to 3 for its derivative along that coordinate.
Tree* basis_leaf(int basis_id, int dc) {
    Tree* t = new Tree(TreeOp::febasis, basis_id);
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}

/// integral(phi_j) against the test functions or their derivative dc.
Tree* weighted_integral(Tree* integrand, int dc) {
    Tree* t = new Tree(TreeOp::integral, 1);
    t->left = integrand;
    t->nleaf = 1;
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}

Tree* sum(Tree* a, Tree* b) {
    Tree* t = new Tree(TreeOp::addop);
    t->left = a;
    t->right = b;
    t->nleaf = 2;
    return t;
}

// Region 0 accepts every live cell.
bool cell_selected(EvaluationMesh& mesh, int cell, int region) {
    return mesh.cell_live(cell) && (region == 0 || mesh.cell_region(cell) == region);
}

/// Loads a cell with its volume points placed.
void load_cell(Evaluator& e, EvaluationMesh& mesh, int cell) {
    // The cell must be loaded first, because the locator points into the evaluator's own element
    // and the weights are computed for that cell.
    mesh.load_cell(e.element, cell);
    e.locator = &e.element.locator;
    e.volume_weights();
}

/// The fit rows of the loaded cell's local coefficients.
void cell_rows(LVector& list, const ElementContext& ec, const LVector& map) {
    // A coefficient outside the map gets row 0, meaning that it has no equation in this fit.
    list.resize(ec.NCOF, ec.NCOF);
    for (int j = 1; j <= ec.NCOF; ++j) {
        const int k = ec.ecofix[j];
        list[j] = k >= 1 && k <= map.length ? map[k] : 0;
    }
}

void scale(DMatrix& m, double w) {
    for (int i = 1; i <= m.I; ++i)
        for (int j = 1; j <= m.J; ++j) m(i, j) *= w;
}

/// Every mesh coefficient that carries a value condition of the variable.
template <class F>
void each_value_condition(const PDEData& pd, int variable, F&& f) {
    const VariableSetList* table = &pd.vbccofs;
    // Variable 0, as used by fit_item, has no value conditions, so the callback is not called.
    if (variable < 1 || variable > table->bits) return;
    for (int r = 1; r <= table->rows; ++r)
        if (table->test(r, variable)) f(table->ids[r]);
}

}  // namespace

// Assembles the matrix over all regions, then solves for the item's coefficients with the analysed
// regional trees, or with the plain argument when there are none. The matrix has to come first,
// since fit uses the rows and the map that its assembly sets up.
void Fit::fit_item(FitItem& item, PDEData& pd, Evaluator& e) {
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return;
    const int n = mesh->coefficient_count();
    // Values are zeroed only when the size changes; otherwise the old ones stand until the solve
    // overwrites them.
    if (item.data.length != n) {
        item.data.resize(n, n);
        for (int k = 1; k <= n; ++k) item.data[k] = 0;
    }
    const bool smoothed = item.second != nullptr;
    if (!pd.fit_trees.mass) Fit::build_fit_trees(pd, mesh->basis_id());
    Fit::fit_matrix(pd, 0, item.second, e, 0, smoothed);
    if (item.region_trees.count > 0) {
        Fit::fit(pd, item.data, 0, e, item.region_trees, 0, smoothed);
    } else {
        // The vector merely lends the argument to the fit. It lets go of the tree on both the
        // normal and the throwing path, because the item remains the owner.
        treeVECTOR one;
        one.push(item.argument);
        try {
            Fit::fit(pd, item.data, 0, e, one, 0, smoothed);
        } catch (...) {
            one.release(false);
            throw;
        }
        one.release(false);
    }
    // Recorded after the solve, so a fit that throws does not mark the data as belonging to the
    // new basis.
    item.basis_id = static_cast<uint32_t>(mesh->basis_id());
}

// Builds the three integrands the matrix is assembled from. In 2-D the stiffness is the x
// derivative tested against the x derivative plus the same for y, and the boundary term is the
// normal component of the vector of both derivatives.
void Fit::build_fit_trees(PDEData& pd, int basis_id) {
    FitTrees& t = pd.fit_trees;
    t.clear();
    const int dim = pd.dimension;
    t.mass = weighted_integral(basis_leaf(basis_id, 0), 0);
    for (int c = 1; c <= dim && c <= 3; ++c) {
        Tree* term = weighted_integral(basis_leaf(basis_id, c), c);
        t.stiffness = t.stiffness ? sum(t.stiffness, term) : term;
    }
    Tree* components[3] = {nullptr, nullptr, nullptr};
    for (int c = 1; c <= dim && c <= 3; ++c) components[c - 1] = basis_leaf(basis_id, c);
    Tree* v = new Tree(components[0], components[1], components[2]);
    // Only the leaves in use are counted, clamped to 1..3; the components beyond the dimension
    // stay null.
    v->nleaf = static_cast<uint8_t>(dim < 1 ? 1 : (dim > 3 ? 3 : dim));
    Tree* normal = new Tree(TreeOp::vncomp);
    normal->left = v;
    normal->nleaf = 1;
    t.boundary = new Tree(TreeOp::bintegral);
    t.boundary->left = normal;
    t.boundary->nleaf = 1;
}

// Adds a mass block for each selected cell and, with a smoothing expression, a weighted stiffness
// block and optionally the boundary blocks. The matrix, rows and map stay on the problem for fit,
// which must be called with the same region and variable to match them.
void Fit::fit_matrix(PDEData& pd, int region, const Tree* smoothing, Evaluator& e, int variable,
                     bool boundary) {
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return;
    if (!pd.fit_trees.mass) build_fit_trees(pd, mesh->basis_id());
    SparseMatrix& A = pd.fit_matrix;
    // The pattern gives the map from coefficient to row and the list from row to coefficient, both
    // needed before any block is placed.
    node_pattern(pd.mesh, A, pd.fit_rows, pd.fit_map, region, [&pd] { pd.service(); });
    // Blocks are added up, so values from an earlier fit have to go first.
    A.fill(0.0);
    e.bind_mesh(mesh->element_mesh());
    const FitTrees& trees = pd.fit_trees;
    DMatrix block;
    LVector list;
    // Cells are simplices: 3 sides for a triangle, 4 for a tetrahedron.
    const int sides = pd.dimension + 1;
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (!cell_selected(*mesh, cell, region)) continue;
        if (variable > 0 && !formulas_active(pd, variable, mesh->cell_region(cell))) continue;
        load_cell(e, *mesh, cell);
        cell_rows(list, e.element, pd.fit_map);
        e.vol_jacobian(block, trees.mass);
        A.Load_Mapped_Block(list, block);
        if (!smoothing) continue;
        e.load_slices();
        const double a = e.vol_integrate(smoothing, true);
        const double area = e.element.cell_area(e.element.NDIM);
        // The weight is the square of the cell's mean smoothing value over pi. An integral of 4 pi
        // over an area of 2 has mean 2 pi, so g is 2 and the weight 4. A cell of zero area gets no
        // smoothing.
        const double g = area != 0 ? a / area / M_PI : 0;
        const double weight = g * g;
        e.vol_jacobian(block, trees.stiffness);
        scale(block, weight);
        A.Load_Mapped_Block(list, block);
        if (!boundary) continue;
        bool placed = false;
        for (int k = 1; k <= sides; ++k) {
            // Sides without a boundary number are interior and add nothing.
            if (mesh->boundary_id(cell, k, 0) < 1) continue;
            // The surface weights are computed once per cell, and only when it has a boundary
            // side.
            if (!placed) e.surface_weights();
            placed = true;
            e.surf_jacobian(block, trees.boundary, k);
            // The minus sign is that of the surface term in Green's identity, which pairs with the
            // stiffness integral.
            scale(block, -weight);
            A.Load_Mapped_Block(list, block);
        }
    }
    // A value-conditioned coefficient keeps its value: a unit row.
    each_value_condition(pd, variable, [&](int k) {
        const int row = k >= 1 && k <= pd.fit_map.length ? pd.fit_map[k] : 0;
        // This follows the assembly because a block added later would spoil the unit row. fit puts
        // the matching value on the right-hand side.
        if (row >= 1) A.clear_row(row, 1.0);
    });
    // A row that received no entries would make the matrix singular. With 1 on the diagonal and a
    // right-hand side of 0, its coefficient comes out as 0.
    for (int i = 1; i <= A.rows; ++i)
        if (A.row[i].length == 0) A.set(i, i, 0, 1.0);
}

// Runs fit_matrix with an evaluator borrowed for this call, for callers that have none of their
// own.
void Fit::fit_matrix_shell(PDEData& pd, int region, const Tree* smoothing, int variable,
                           bool boundary) {
    if (!pd.mesh) return;
    BorrowedEvaluator e(pd.mesh->element_mesh(), pd.current_solution, thread_index(),
                        pd.current_time);
    e->problem = pd.handle ? pd.handle : e->problem;
    fit_matrix(pd, region, smoothing, *e, variable, boundary);
}

// Integrates the expression against the test functions, solves with the matrix left by fit_matrix
// and scatters the result into `out`. The matrix must already be assembled, as neither it nor the
// row map is built here.
void Fit::fit(PDEData& pd, DVector& out, int region, Evaluator& e, const treeVECTOR& trees,
              int variable, bool value_conditions) {
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return;
    const bool timing = cg_settings().timing.load();
    const int64_t started = timing ? clock_now_ms() : 0;
    const int regions = formulas_region_count(pd);
    // A single tree serves all regions; otherwise there must be exactly one entry per region,
    // though an entry may be null.
    if (trees.count != 1 && trees.count != regions) {
        const Tree* first = trees.count >= 1 ? trees[1] : nullptr;
        if (first) Parse_Error(first->where, "Incomplete Regional Tree List");
        Parse_Error("Incomplete Regional Tree List");
    }
    const int n = pd.fit_rows.length;
    DVector rhs;
    rhs.resize(n, n);
    for (int i = 1; i <= n; ++i) rhs[i] = 0;
    // The integral node borrows each integrand; it never owns one.
    Tree* node = new Tree(TreeOp::integral, 1);
    node->nleaf = 1;
    // Detaches the integrand before freeing the node, also when an evaluation throws, so the
    // caller's tree survives.
    struct Borrow {
        Tree* node;
        ~Borrow() {
            node->left = nullptr;
            node->nleaf = 0;
            Free_Tree(&node);
        }
    } borrow{node};
    e.bind_mesh(mesh->element_mesh());
    DVector r;
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (!cell_selected(*mesh, cell, region)) continue;
        const int cell_region = mesh->cell_region(cell);
        if (variable > 0 && !formulas_active(pd, variable, cell_region)) continue;
        Tree* integrand =
            trees.count == 1
                ? trees[1]
                : (cell_region >= 1 && cell_region <= trees.count ? trees[cell_region] : nullptr);
        load_cell(e, *mesh, cell);
        e.load_slices();
        node->left = integrand;
        // A region without a tree adds nothing here, but its mass is still in the matrix, so the
        // fit is drawn towards 0 there.
        if (!integrand) continue;
        e.vol_galerkin(r, node);
        for (int j = 1; j <= e.element.NCOF && j <= r.length; ++j) {
            const int k = e.element.ecofix[j];
            const int row = k >= 1 && k <= pd.fit_map.length ? pd.fit_map[k] : 0;
            if (row >= 1) rhs[row] += r[j];
        }
        if (cell % 65536 == 0) pd.service();
    }
    node->left = nullptr;
    // Comes after the cell loop so that the prescribed value replaces the integral summed into
    // that row. With the unit row of fit_matrix the solution then takes this value, or 0 when the
    // current solution stores none.
    if (value_conditions && variable > 0) {
        const SolutionSet* set = pd.current_solution;
        each_value_condition(pd, variable, [&](int k) {
            const int row = k >= 1 && k <= pd.fit_map.length ? pd.fit_map[k] : 0;
            if (row < 1) return;
            const bool stored =
                set && variable <= set->values.count && k <= set->values[variable].length;
            rhs[row] = stored ? set->values[variable][k] : 0;
        });
    }
    char text[160];
    if (timing) {
        std::snprintf(text, sizeof text, "Timing: Fit RHS ms=%d\n",
                      static_cast<int>(clock_now_ms() - started));
        pd.log(text);
    }
    // The iteration limit grows with the square root of the unknowns: 10000 of them allow 100 +
    // 500 = 600.
    const int limit = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))) + 500;
    pd.fit_iteration_limit = limit;
    pd.strategy.set_tolerances(limit, pd.ERRLIM * pd.solver_tolerance, 0);
    SparseCG solver;
    solver.set_strategy(&pd.strategy);
    solver.set_matrix(&pd.fit_matrix, "Fit");
    DVector x;
    x.resize(n, n);
    for (int i = 1; i <= n; ++i) x[i] = 0;
    const int status = solver.cg(x, rhs);
    // A solve that broke down leaves no usable solution; the iteration
    // limit leaves the best one reached.
    if (status == cg_status::NotANumber || status == cg_status::Failed ||
        status == cg_status::BadLength || status == cg_status::BadInitialization) {
        std::snprintf(text, sizeof text, "Fit solution failed: %s", SparseCG::status_name(status));
        Exec_Error(text);
    }
    if (timing) {
        std::snprintf(text, sizeof text, "Timing: Fit %d CG Iterations DOF=%d ms=%d\n",
                      solver.iteration, n, static_cast<int>(clock_now_ms() - started));
        pd.log(text);
    }
    // Rows are turned back into mesh coefficients. Entries of `out` without a row keep their
    // values, so fitting one region leaves the others' coefficients as they were.
    for (int i = 1; i <= n; ++i) {
        const int k = pd.fit_rows[i];
        if (k >= 1 && k <= out.length) out[k] = x[i];
    }
}

// Evaluates against the problem's current solution and time, and uses the problem's handle when it
// has one, else the evaluator's own.
void Fit::fit_shell(PDEData& pd, DVector& out, int region, const treeVECTOR& trees, int variable,
                    bool value_conditions) {
    if (!pd.mesh) return;
    BorrowedEvaluator e(pd.mesh->element_mesh(), pd.current_solution, thread_index(),
                        pd.current_time);
    e->problem = pd.handle ? pd.handle : e->problem;
    fit(pd, out, region, *e, trees, variable, value_conditions);
}
