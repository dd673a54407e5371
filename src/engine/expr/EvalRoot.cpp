// Protected evaluation of whole expressions, point-valued trees and
// evaluation at another point of the mesh.

#include "containers/DComplex.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/ThreadContext.h"

namespace {

/// The context tree of one root evaluation, cleared on every way out.
class RootContext {
public:
    RootContext(Evaluator& e, const Tree* tree) : e_(e) { e.context_tree = tree; }
    ~RootContext() { e_.context_tree = nullptr; }
    RootContext(const RootContext&) = delete;
    RootContext& operator=(const RootContext&) = delete;

private:
    Evaluator& e_;
};

}  // namespace

double Evaluator::eval_root(const Tree* tree) {
    static const char name[] = "Evaluator::eval_root";
    // The owner's slot is tried in line: a guarded evaluation runs at every
    // point of a plot, fit or residual.
    ThreadContext* const found = context_in_slot(owner);
    ThreadContext* const ctx = found ? found : current_context(-1);
    trace_stack = ctx->trace;
    EvaluatorPool* pool = ctx->evaluator_pool;
    const int top = pool ? pool->stack.top : 0;
    RootContext root(*this, tree);
    try {
        // Nothing inside the guarded frames owns anything a fault must
        // free, except the borrowers of evaluators, whose pool goes back to
        // its depth here.
        return Platform::fault_guard(ctx, name, [this, tree] { return eval(tree); });
    } catch (...) {
        if (pool && pool->stack.top > top) pool->stack.top = top;
        throw;
    }
}

double Evaluator::eval_root_p2(const Tree* tree, double x, double y) {
    locator->x = x;
    locator->y = y;
    locator->z = 0;
    return eval_root(tree);
}

double Evaluator::eval_root_p3(const Tree* tree, double x, double y, double z) {
    locator->localize(DPoint3{x, y, z});
    return eval_root(tree);
}

int Evaluator::eval_vec_root(DPoint3& out, const Tree* tree) {
    RootContext root(*this, tree);
    auto hook = evaluator_hooks().vector_value;
    if (!hook) illegal_operator(tree);
    return hook(*this, out, tree);
}

int Evaluator::eval_vec_root(DPoint3& out, const Tree* tree, const DPoint3& point) {
    locator->localize(point);
    return eval_vec_root(out, tree);
}

int Evaluator::eval_complex_root(DComplex& out, const Tree* tree) {
    RootContext root(*this, tree);
    auto hook = evaluator_hooks().complex_value;
    if (!hook) illegal_operator(tree);
    return hook(*this, out, tree);
}

void Evaluator::eval_point(DPoint3& out, const Tree* tree, int dimension) {
    out = DPoint3{0, 0, 0};
    if (tree && tree->op == TreeOp::movepoint) {
        PDEData* pd = run();
        auto node_of = evaluator_hooks().point_node;
        const int node = pd && node_of ? node_of(*pd, tree->index) : 0;
        if (node > 0 && pd->mesh) {
            out = pd->mesh->node_position(node);
            return;
        }
    } else if (!tree || tree->op != TreeOp::pointval) {
        fail(tree, "Coordinate Point Expected");
    }
    out.x = eval(tree->leaf(1));
    if (dimension >= 2) out.y = eval(tree->leaf(2));
    if (dimension >= 3) out.z = eval(tree->leaf(3));
}

double Evaluator::evalat(const Tree* node) {
    PDEData* pd = run();
    EvaluationMesh* mesh = pd ? pd->mesh : nullptr;
    BorrowedEvaluator other(owner);
    Evaluator& e = *other;
    e.problem = problem;
    e.locator = &e.element.locator;
    // Bound already to the mesh, the evaluator keeps its last cell for a
    // point no cell is found for.
    if (mesh && (!e.element.bound || e.element.mesh != &mesh->element_mesh())) {
        e.bind_mesh(mesh->element_mesh());
    }
    e.set_solution(solution, time);
    // The point may depend on where this evaluator stands.
    DPoint3 point;
    eval_point(point, node->right, 3);
    Locator& at = *e.locator;
    at.x = point.x;
    at.y = point.y;
    at.z = point.z;
    if (mesh && mesh->cell_count() > 0) {
        // Outside the mesh the nearest cell extrapolates.
        const int cell = mesh->find_cell(at, point, true, debug_flag("EVALUATOR"), 0, 0.001);
        if (cell != 0) e.element.region = mesh->cell_region(cell < 0 ? -cell : cell);
    }
    const double v = e.eval(node->left);
    other.release();
    return v;
}
