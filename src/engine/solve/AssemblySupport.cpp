// Shared steps of the matrix assembly and the residual.

#include "solve/AssemblySupport.h"

#include <cstdio>

#include "control/PDEData.h"
#include "expr/Equation.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace assembly {

const Tree* tree_at(const treeVECTOR& list, int i) {
    return i >= 1 && i <= list.count ? list[i] : nullptr;
}

const Tree* tree_at(const treeVECTOR2D& table, int r, int u) {
    if (r < 1 || r > table.count) return nullptr;
    return tree_at(table[r], u);
}

bool zero_tree(const Tree* tree) {
    return !tree || tree->op == TreeOp::realzero;
}

namespace {
int activity(const PDEData& pd, int v, int region) {
    if (v < 1 || v >= static_cast<int>(pd.varactive.size())) return 1;
    const std::vector<uint8_t>& row = pd.varactive[static_cast<size_t>(v)];
    if (region < 1 || region >= static_cast<int>(row.size())) return 1;
    return row[static_cast<size_t>(region)];
}
}  // namespace

bool active_in(const PDEData& pd, int v, int region) {
    const int a = activity(pd, v, region);
    return a != 0 && a != 2;
}

bool fully_active_in(const PDEData& pd, int v, int region) {
    return activity(pd, v, region) == 1;
}

int active_variable(const PDEData& pd, int j) {
    if (j < 1 || j > pd.global_count || static_cast<size_t>(j) >= pd.global_ids.size()) return 0;
    return pd.global_ids[static_cast<size_t>(j)];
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
    const int q = pd.global_slot(v);
    if (q < 1 || !pd.formulas || q > pd.formulas->equations.count) return nullptr;
    return &pd.formulas->equations.at(q);
}

bool global_active(const PDEData& pd, int g) {
    const int i = g - pd.field_count();
    if (i < 1) return false;
    return !(i < static_cast<int>(pd.gvaractive.size()) &&
             pd.gvaractive[static_cast<size_t>(i)] == 2);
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
        if (current) {
            std::fprintf(out, "%s: %s\n", label, message.c_str());
            Tree::print_tree(current, out, "EVALUATING");
        }
        if (context) Tree::print_tree(context, out, "IN CONTEXT");
    }
    return message;
}

}  // namespace assembly
