/*
 * Empties, moves and enlarges the records of the parser's value stack, keeping a single holder for
 * a tree as it does so. Clearing forgets trees that an action has already taken, while moving
 * hands the pointers over and nulls them in the source. Growing builds a new array, moves the old
 * records into it and then deletes the old one, so a reference obtained from at() does not outlive
 * a grow().
 */
#include "script/ParseValue.h"

#include <algorithm>
#include <utility>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Count 0 without freeing; the storage stays and its entries are nulled.
void drop_trees(TreeList& list) {
    // Runs before the resize, since the count it reads is about to drop to 0.
    for (int32_t i = 1; i <= list.count; ++i) list.items[i] = nullptr;
    list.resize(0, 0);
}

/// Every row dropped without freeing; the row storage stays.
void drop_rows(TreeRows& rows) {
    for (int32_t i = 1; i <= rows.count; ++i) rows.rows[i].release(false);
    rows.resize(0, 0);
}

/// Length 0, buffer kept.
void empty_text(BString& s) {
    s.length = 0;
    if (s.text) s.text[0] = '\0';
}

}  // namespace

// The lists free their trees when they are destroyed.
ParseValue::~ParseValue() = default;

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
    drop_trees(trees);
    drop_rows(tree_rows);
    // Length 0, storage kept.
    reals1.resize(0, 0);
    reals2.resize(0, 0);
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
    trees.take(source.trees);
    tree_rows.take(source.tree_rows);
}

void ParseValueStack::grow(int n) {
    TRACE("ParseValueStack::grow");
    if (n < 0) n = 0;
    auto* grown = new ParseValue[static_cast<size_t>(n) + 1];
    if (records) {
        // Both bounds are inclusive: going from capacity 4 to 9 moves records 0 to 4, while
        // shrinking to 2 moves 0 to 2 and the rest go with the old array.
        const int keep = std::min(capacity, n);
        for (int k = 0; k <= keep; ++k) {
            grown[k].move_from(records[k]);
            // A record move leaves the reals behind; growing must not lose them.
            grown[k].reals1.move(records[k].reals1);
            grown[k].reals2.move(records[k].reals2);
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

void ParseValueStack::free_trees() {
    // After free() the capacity is 0 and k = 0 would still pass the bound, so the null test is
    // what ends the loop.
    for (int k = 0; records && k <= capacity; ++k) {
        Free_Tree(&records[k].tree);
        Free_Tree(&records[k].tree2);
    }
}

ParseValue& ParseValueStack::at(int k) {
    if (!records || k < 0 || k > capacity) {
        index_error(k, capacity, "ParseValueStack", "value stack position");
    }
    return records[k];
}
