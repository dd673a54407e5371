#include "expr/EvaluatorHooks.h"

#include "containers/DComplex.h"
#include "expr/Evaluator.h"
#include "control/PDEData.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/Parameter.h"

namespace {

/// The value kinds the evaluator computes itself are filled here; the
/// entries other layers own stay empty until they fill them.
EvaluatorHooks engine_hooks() {
    EvaluatorHooks h;
    h.vector_scalar = [](Evaluator& e, const Tree* node) { return e.vscalar(node); };
    h.vector_value = [](Evaluator& e, DPoint3& out, const Tree* tree) {
        return e.eval_vec(out, tree);
    };
    h.complex_value = [](Evaluator& e, DComplex& out, const Tree* tree) {
        return e.eval_complex(out, tree);
    };
    h.table_value = [](Evaluator& e, const Tree* node) { return e.eval_table(node, nullptr); };
    h.table_entry = [](Evaluator& e, const Tree* node) { return e.table_entry(node); };
    h.transfer_value = [](Evaluator& e, const Tree* node, bool nudge) {
        return e.eval_transfer(node, nudge);
    };
    h.validate_fit = Fit::validate_item;
    h.boundary_position = [](Evaluator& e, int item, int axis, const DPoint3& point) {
        PDEData* pd = e.run();
        FitItem* it = pd && pd->fits ? pd->fits->item(item) : nullptr;
        return it ? Fit::boundary_position(*it, e, axis, point) : 0.0;
    };
    // Arrays and matrices met before the analysis locked them, and the
    // nodes the analysis tied MOVABLE points to.
    h.lock_array = [](PDEData& p, int param) {
        if (p.formulas && p.formulas->pde && p.definitions)
            p.formulas->lock_array_param(p.definitions->record(param));
    };
    h.lock_matrix = [](PDEData& p, int param) {
        if (p.formulas && p.formulas->pde && p.definitions)
            p.formulas->lock_matrix_param(p.definitions->record(param));
    };
    h.point_node = [](PDEData& p, int point) {
        const class Parameter* table = p.definitions;
        if (!table || point < 1 || point > table->count) return 0;
        return static_cast<int>(table->record(point).node_tag);
    };
    return h;
}

}  // namespace

EvaluatorHooks& evaluator_hooks() {
    static EvaluatorHooks hooks = engine_hooks();
    return hooks;
}
