#pragma once
/// The value record of one position of the script parser's LR stack, and the
/// stack of those records. The lexer fills a record for every token; a
/// reduction leaves the value of its left side in the record of the first
/// symbol of its right side.

#include <cstdint>
#include <vector>

#include "containers/DVector.h"
#include "expr/TreeVector.h"
#include "runtime/BString.h"
#include "runtime/TextLoc.h"

class IDRecord;
class Tree;

/// An expression list, in order (entries 1..count).
using TreeList = treeVECTOR;
/// A list of expression lists (rows 1..count).
using TreeRows = treeVECTOR2D;

/// One LR stack position's value. `tree`, `tree2`, `text`, `trees` and
/// `tree_rows` belong to the record until an action takes them; moving a
/// record hands them over. Clearing drops everything without freeing, since
/// an action that needed the contents has already taken them.
class ParseValue {
public:
    uint32_t code = 0;  ///< Grammar symbol code (2 = a plain identifier).
    uint8_t ch = 0;     ///< The character of a one-character token.
    /// Kind of value an expression or definition yields (7 string, 8 point).
    uint8_t value_kind = 0;
    TextLoc loc;                ///< Source span; every message about the symbol points here.
    IDRecord* ident = nullptr;  ///< Not owned. The symbol of an identifier token.
    Tree* tree = nullptr;       ///< The expression built for the symbol.
    Tree* tree2 = nullptr;      ///< A second tree.
    BString text;               ///< A keyword's spelling, a string literal's contents, a name.
    double real = 0.0;
    int32_t integer = 0;
    int32_t index = 0;  ///< For example a parameter's number.
    double point[3] = {0.0, 0.0, 0.0};
    TreeList trees;
    TreeRows tree_rows;
    /// Reals of a first range (the values of a FOR or VERSUS clause, table
    /// data), 1-based. Not handed over by `move_from`.
    DVector reals1;
    DVector reals2;  ///< Reals of a second range. Not handed over by `move_from`.

    ParseValue() = default;
    ParseValue(const ParseValue&) = delete;
    ParseValue& operator=(const ParseValue&) = delete;
    /// Frees the text, the reals and the trees of `trees` and `tree_rows`;
    /// `tree` and `tree2` are left to whoever holds them.
    ~ParseValue();

    /// Every field 0 or empty; list storage is kept, nothing is freed (the
    /// list entries are nulled, so no stale tree can reappear).
    void clear();
    /// Copies the scalars and the location and takes `ident`, `tree`, `tree2`,
    /// `text`, `trees` and `tree_rows`, leaving them empty in the source; trees
    /// this record's lists still held are freed first. The reals stay where
    /// they are.
    void move_from(ParseValue& source);
    /// Extends this span to the end of the other's when both lie in one file.
    void extend_to(const ParseValue& last) { loc.extend_to(last.loc); }
    void copy_location(const ParseValue& other) { loc = other.loc; }
    /// The script text the location covers (a plot labelled as written).
    void location_text(BString& out) { loc.text(out); }
};

/// The parser's value stack: records 0 to `capacity`, record k for LR stack
/// position k (the first token lands at 1).
class ParseValueStack {
public:
    int32_t capacity = 0;
    int32_t count = 0;              ///< Records held: `capacity` + 1, or 0 when freed.
    ParseValue* records = nullptr;  ///< Owned.

    ParseValueStack() = default;
    ParseValueStack(const ParseValueStack&) = delete;
    ParseValueStack& operator=(const ParseValueStack&) = delete;
    ~ParseValueStack() { free(); }

    /// n + 1 fresh records, the old ones moved in whole, reals included (as
    /// far as they fit), the old array destroyed; `capacity` becomes n.
    void grow(int n);
    /// Destroys every record; capacity 0.
    void free();
    /// Frees the trees every record still holds: when a parse has ended, by
    /// its end or by an error, no action will take them. The records stay.
    void free_trees();
    /// Record k; a position outside 0..`capacity` is an index error.
    ParseValue& at(int k);
};
