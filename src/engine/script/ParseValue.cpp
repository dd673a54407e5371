#include "script/ParseValue.h"

#include <algorithm>
#include <utility>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

void free_trees(TreeList& list) {
    for (Tree*& t : list) Free_Tree(&t);
    list.clear();
}

/// Length 0, buffer kept.
void empty_text(BString& s) {
    s.length = 0;
    if (s.text) s.text[0] = '\0';
}

}  // namespace

ParseValue::~ParseValue() {
    free_trees(trees);
    for (TreeList& row : tree_rows) free_trees(row);
}

void ParseValue::clear() {
    code = 0;
    ch = 0;
    value_kind = 0;
    loc.clear();
    ident = nullptr;
    tree = nullptr;
    tree2 = nullptr;
    real = 0.0;
    integer = 0;
    index = 0;
    point[0] = point[1] = point[2] = 0.0;
    empty_text(text);
    trees.clear();
    tree_rows.clear();
    reals1.clear();
    reals2.clear();
}

void ParseValue::move_from(ParseValue& source) {
    if (&source == this) return;
    code = source.code;
    ch = source.ch;
    value_kind = source.value_kind;
    loc = source.loc;
    real = source.real;
    integer = source.integer;
    index = source.index;
    std::copy(source.point, source.point + 3, point);
    ident = std::exchange(source.ident, nullptr);
    tree = std::exchange(source.tree, nullptr);
    tree2 = std::exchange(source.tree2, nullptr);
    text.take(source.text);
    trees = std::move(source.trees);
    source.trees.clear();
    tree_rows = std::move(source.tree_rows);
    source.tree_rows.clear();
}

void ParseValueStack::grow(int n) {
    TRACE("ParseValueStack::grow");
    if (n < 0) n = 0;
    auto* grown = new ParseValue[static_cast<size_t>(n) + 1];
    if (records) {
        const int keep = std::min(capacity, n);
        for (int k = 0; k <= keep; ++k) {
            grown[k].move_from(records[k]);
            // A record move leaves the reals behind; growing must not lose them.
            grown[k].reals1.swap(records[k].reals1);
            grown[k].reals2.swap(records[k].reals2);
        }
        delete[] records;
    }
    records = grown;
    capacity = n;
    count = n + 1;
}

void ParseValueStack::free() {
    delete[] records;
    records = nullptr;
    capacity = 0;
    count = 0;
}

ParseValue& ParseValueStack::at(int k) {
    if (!records || k < 0 || k > capacity) {
        index_error(k, capacity, "ParseValueStack", "value stack position");
    }
    return records[k];
}
