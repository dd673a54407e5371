/*
 * Keeps a numbered table of parameter records and the expression trees attached to them, by
 * region, layer and compartment as well as for the parameter as a whole. Numbers start at 1 and
 * come from `add`; later calls use them to find the record. `define` takes ownership of the tree
 * it is given, while lookups hand back pointers into the table, which callers must not free. Some
 * lookups raise an execution error for an unknown number, others answer with a neutral value.
 */
#include "script/Parameter.h"

#include <algorithm>
#include <cstring>

#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "script/ScriptSymbols.h"

namespace {

/// Rounds a slot count up to a multiple of 16.
int32_t rounded(int32_t n) {
    // Integer division drops the remainder: 1 and 16 both give 16, 17 gives 32, and 0 stays 0.
    return (n + 15) / 16 * 16;
}

/// Stores the tree in slot k of the list, which grows as needed; returns
/// whether the slot held a tree, which is freed.
bool store(treeVECTOR& list, int32_t k, Tree* tree) {
    if (k > list.count) list.resize(k, rounded(k));
    Tree*& slot = list[k];
    const bool had = slot != nullptr;
    Free_Tree(&slot);
    slot = tree;
    return had;
}

void insert_sorted(std::vector<uint16_t>& list, uint16_t number) {
    // The list stays ascending and free of duplicates; the binary search depends on that order, so
    // numbers must not be appended directly.
    auto at = std::lower_bound(list.begin(), list.end(), number);
    if (at == list.end() || *at != number) list.insert(at, number);
}

}  // namespace

ParameterRecord::~ParameterRecord() {
    Free_Tree(&definition);
    Free_Tree(&compartment0);
}

int Parameter::add(IDRecord* name) {
    if (count + 1 > capacity) {
        const int32_t grown = capacity + 32;
        // Slot 0 stays unused so that a parameter's number is its index, hence the extra element
        // and the copy starting at 1.
        auto** list = new ParameterRecord*[grown + 1]();
        for (int32_t i = 1; i <= count; ++i) list[i] = records[i];
        delete[] records;
        records = list;
        capacity = grown;
    }
    auto* r = new ParameterRecord;
    r->number = ++count;
    r->ident = name;
    records[count] = r;
    if (name) name_width = std::max<int32_t>(name_width, name->name.length);
    return count;
}

void Parameter::clear() {
    for (int32_t i = 1; i <= count; ++i) delete records[i];
    delete[] records;
    records = nullptr;
    count = capacity = 0;
    self_region = self_param = name_width = 0;
    table_refs.clear();
    order.clear();
    references.clear();
}

ParameterRecord& Parameter::record(int number) const {
    // The index below relies on `Exec_Error` not returning.
    if (number < 1 || number > count) Exec_Error("UNDEFINED PARAM");
    return *records[number];
}

// Returns 1 when a regional or layered slot already held a tree, which is freed. Replacing the
// general definition returns 0 even if there was one before.
int Parameter::define(int number, int region, int layer, Tree* tree) {
    if (number < 1 || number > count) {
        Free_Tree(&tree);  // the table was to own it
        Exec_Error("UNDEFINED PARAM");
    }
    ParameterRecord& r = *records[number];
    if (region <= 0 && layer <= 0) {
        Free_Tree(&r.definition);
        r.definition = tree;
        return 0;
    }
    bool had = false;
    if (layer > 0) {
        if (region > 0) {
            treeVECTOR2D& rows = r.by_layer_region;
            if (layer > rows.count) rows.resize(layer, rounded(layer));
            had = store(rows[layer], region, tree);
        } else {
            had = store(r.by_layer, layer, tree);
        }
        r.layered = 1;
    } else {
        had = store(r.by_region, region, tree);
    }
    // Set for layer-only definitions too, so `elements_in` and `rows_in` then look in the
    // per-region lists for any positive region.
    r.regional = 1;
    return had ? 1 : 0;
}

// A null result means the region has no elements of its own; the general list is returned even
// when empty.
const treeVECTOR* Parameter::elements_in(int number, int region) const {
    const ParameterRecord& r = record(number);
    if (!r.regional || region <= 0) return &r.elements;
    if (region > r.region_elements.count) return nullptr;
    const treeVECTOR& list = r.region_elements[region];
    return list.count > 0 ? &list : nullptr;
}

const treeVECTOR2D* Parameter::rows_in(int number, int region) const {
    const ParameterRecord& r = record(number);
    if (!r.regional || region <= 0) return &r.rows;
    if (region > r.region_rows.count) return nullptr;
    const treeVECTOR2D& m = r.region_rows[region];
    return m.count > 0 ? &m : nullptr;
}

// Unlike `elements_in`, creates the region's list on demand and leaves `regional` unchanged.
treeVECTOR& Parameter::elements_for(int number, int region) {
    ParameterRecord& r = record(number);
    if (region <= 0) return r.elements;
    treeVECTOR2D& lists = r.region_elements;
    if (region > lists.count) lists.resize(region, rounded(region));
    return lists[region];
}

treeVECTOR2D& Parameter::rows_for(int number, int region) {
    ParameterRecord& r = record(number);
    if (region <= 0) return r.rows;
    treeVECTOR3D& planes = r.region_rows;
    if (region > planes.count) planes.resize(region, rounded(region));
    return planes[region];
}

Tree* Parameter::symbol_value(int number) const {
    const IDRecord* symbol = record(number).ident;
    return symbol ? symbol->value : nullptr;
}

// A compartment list that reaches n hides the region list, even where its slot is empty. With 3
// compartment slots, n = 2 never consults `by_region`, but n = 5 does.
Tree* Parameter::get(int number, int n) const {
    const ParameterRecord& r = record(number);
    Tree* fallback = r.compartment0 ? r.compartment0 : r.definition;
    if (n <= 0) return fallback;
    Tree* chosen = nullptr;
    if (r.by_compartment.count >= n) {
        chosen = r.by_compartment[n];
    } else if (r.by_region.count >= n) {
        chosen = r.by_region[n];
    }
    return chosen ? chosen : fallback;
}

int Parameter::add_table_reference(const TableReference& codes) {
    table_refs.push_back(codes);
    return static_cast<int>(table_refs.size());
}

const TableReference* Parameter::table_reference(int number) const {
    if (number < 1 || number > static_cast<int>(table_refs.size())) return nullptr;
    // The pointer is valid only until the next `add_table_reference`, which may move the vector's
    // storage.
    return &table_refs[number - 1];
}

void Parameter::add_reference(const Tree* tree, std::vector<uint16_t>& list) const {
    if (!tree) return;
    int named = 0;
    if (tree->op == TreeOp::param || tree->op == TreeOp::stageparam) {
        named = tree->index;
    } else if (tree->op == TreeOp::tableval) {
        if (const TableReference* t = table_reference(tree->index)) {
            for (uint16_t code : t->args) {
                // Argument codes above 100 stand for parameters: 103 names parameter 3.
                if (code > 100) named = code - 100;
            }
        }
    }
    if (named >= 1 && named <= count) {
        insert_sorted(list, static_cast<uint16_t>(named));
        // Copies the dependencies recorded so far without following them further, so indirect ones
        // appear only if `depends` already includes them.
        for (uint16_t d : records[named]->depends) insert_sorted(list, d);
    }
    for (int i = 1; i <= tree->nleaf; ++i) add_reference(tree->leaf(i), list);
}

int Parameter::value_class_of(int number) const {
    if (number < 1 || number > count) return 9;
    return records[number]->value_class;
}

bool Parameter::text_of(int number, BString& out) const {
    if (number < 1 || number > count) return false;
    const ParameterRecord& r = *records[number];
    const Tree* t = get(number, 0);
    // On failure `out` keeps its previous content.
    if (r.value_class != 7 || !t || t->op != TreeOp::treestring || !t->refname) return false;
    out.assign(*t->refname);
    return true;
}
