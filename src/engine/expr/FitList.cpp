/*
 * Keeps a growing 1-based table in which equal uses of an expression share one numbered item, and
 * stores each item's derivative trees by region. The find_or_add methods search the table first
 * and call new_item only when nothing matches, so a number once given stays good until the list is
 * destroyed. Trees passed in change hands: they end up in an item or are freed, and the caller
 * must not use them afterwards. item_tree reads back what the analysis and the set_ methods have
 * stored.
 */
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
    // The term already belongs to this method, so it is freed before the error is raised.
    if (region < 1 || variable < 1) {
        Free_Tree(&term);
        Exec_Error("FIT JACOBIAN TERM OUT OF RANGE");
    }
    // An index above the stated count still gets its place: region 3 with `regions` 2 sizes the
    // table to 3 rows.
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
    // The codes are set to -1 only when the vector is first sized; later terms leave codes
    // assigned meanwhile alone.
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
        // From capacity 0 the first item allocates 17 slots for items 1..16; item 17 raises the
        // capacity to 32. Only pointers are copied, so the items keep their addresses when the
        // array grows.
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
        // A missing Jacobian term is not reported: the region's own tree is returned instead of
        // null.
        if (variable > 0 && region <= f->fitjterms.count) {
            const treeVECTOR& terms = f->fitjterms[region];
            if (variable <= terms.count && terms[variable]) return terms[variable];
        }
        return tree;
    }
    return f->argument;
}

namespace {

/// Both null, or structurally equal.
bool same_or_none(const Tree* a, const Tree* b) {
    // With at least one side null, the pointers are equal only when both are null.
    if (!a || !b) return a == b;
    return Tree::same_tree(a, b);
}

bool same_names(const BStringVector& a, const BStringVector& b) {
    if (a.count != b.count) return false;
    for (int k = 1; k <= a.count; ++k) {
        if (a[k].compare(b[k]) != 0) return false;
    }
    return true;
}

}  // namespace

int FitList::find_or_add(Tree* tree, int key, int op, double time) {
    // The search runs from the newest item back. Times are compared exactly, so keys that differ
    // by rounding make separate items.
    for (int k = count; k >= 1; --k) {
        const FitItem& f = *items[k];
        if (f.op == static_cast<uint32_t>(op) && f.key_number == static_cast<uint32_t>(key) &&
            f.time_key == time && !f.second && same_or_none(f.argument, tree)) {
            Free_Tree(&tree);
            return k;
        }
    }
    const int number = new_item();
    FitItem& f = *items[number];
    f.argument = tree;
    f.key_number = static_cast<uint32_t>(key);
    f.op = static_cast<uint32_t>(op);
    f.time_key = time;
    return number;
}

// Key number, time and selectors play no part in this match; the operator and the two trees decide
// alone.
int FitList::find_or_add_pair(Tree* tree, Tree* second, int op) {
    for (int k = count; k >= 1; --k) {
        const FitItem& f = *items[k];
        if (f.op == static_cast<uint32_t>(op) && same_or_none(f.argument, tree) &&
            same_or_none(f.second, second)) {
            Free_Tree(&tree);
            Free_Tree(&second);
            return k;
        }
    }
    const int number = new_item();
    FitItem& f = *items[number];
    f.argument = tree;
    f.second = second;
    f.op = static_cast<uint32_t>(op);
    return number;
}

int FitList::find_or_add_named(Tree* tree, int number, const BString* name, int op) {
    BStringVector names;
    names.create(0, 1);
    // A null name leaves the list empty, which then matches only items without selector names.
    if (name) names.append(*name);
    return find_or_add_list(tree, number, names, op);
}

// Order counts in the name comparison: "A","B" and "B","A" give two items.
int FitList::find_or_add_list(Tree* tree, int number, const BStringVector& names, int op) {
    for (int k = count; k >= 1; --k) {
        const FitItem& f = *items[k];
        if (f.op == static_cast<uint32_t>(op) &&
            f.selector_number == static_cast<uint32_t>(number) && !f.second &&
            same_names(f.selector_names, names) && same_or_none(f.argument, tree)) {
            Free_Tree(&tree);
            return k;
        }
    }
    const int item_number = new_item();
    FitItem& f = *items[item_number];
    f.argument = tree;
    f.selector_number = static_cast<uint32_t>(number);
    f.op = static_cast<uint32_t>(op);
    if (names.count > 0) f.selector_names.copy(names);
    return item_number;
}
