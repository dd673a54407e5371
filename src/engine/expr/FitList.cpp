#include "expr/FitList.h"

#include <algorithm>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

FitItem::~FitItem() {
    Free_Tree(&argument);
    Free_Tree(&second);
}

namespace {

/// Grows the table to at least `rows` rows of at least `entries` entries;
/// the trees held stay.
void shape_terms(treeVECTOR2D& table, int rows, int entries) {
    if (table.count < rows) table.resize(rows, rows);
    for (int r = 1; r <= table.count; ++r) {
        if (table[r].count < entries) table[r].resize(entries, entries);
    }
}

}  // namespace

void FitItem::set_jacobian_term(int region, int variable, Tree* term, int regions, int variables) {
    if (region < 1 || variable < 1) {
        Free_Tree(&term);
        Exec_Error("FIT JACOBIAN TERM OUT OF RANGE");
    }
    shape_terms(fitjterms, std::max(regions, region), std::max(variables, variable));
    const int rows = std::max(variables, variable);
    if (jvalues.count < rows) jvalues.Resize(rows, rows);
    has_jacobian = 1;
    fitjterms[region].set(variable, term);
}

void FitItem::set_derivative_term(int region, int code, Tree* term, int regions) {
    constexpr int codes = 7;
    if (region < 1 || code < 1 || code > codes) {
        Free_Tree(&term);
        Exec_Error("FIT DERIVATIVE TERM OUT OF RANGE");
    }
    shape_terms(fitdterms, std::max(regions, region), codes);
    if (dterm_codes.length < codes) {
        dterm_codes.resize(codes, codes);
        for (int i = 1; i <= codes; ++i) dterm_codes[i] = -1;
    }
    fitdterms[region].set(code, term);
}

FitList::~FitList() {
    for (int32_t i = 1; i <= count; ++i) delete items[i];
    delete[] items;
    items = nullptr;
    count = capacity = 0;
}

int FitList::new_item() {
    if (count + 1 > capacity) {
        const int32_t grown = capacity + 16;
        auto** list = new FitItem*[grown + 1]();
        for (int32_t i = 1; i <= count; ++i) list[i] = items[i];
        delete[] items;
        items = list;
        capacity = grown;
    }
    auto* f = new FitItem;
    f->number = ++count;
    items[count] = f;
    return count;
}

Tree* FitList::item_tree(int number, int region, int variable) const {
    const FitItem* f = item(number);
    if (!f) return nullptr;
    if (region >= 1 && region <= f->region_trees.count && f->region_trees[region]) {
        Tree* tree = f->region_trees[region];
        if (variable > 0 && region <= f->fitjterms.count) {
            const treeVECTOR& terms = f->fitjterms[region];
            if (variable <= terms.count && terms[variable]) return terms[variable];
        }
        return tree;
    }
    return f->argument;
}
