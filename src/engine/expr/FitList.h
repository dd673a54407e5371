#pragma once
/// The non-local uses of a script (FIT, SAVE, LUMP, extrema, integrals, VAL,
/// boundary positions, edge distances, cell errors): one `FitItem` per
/// distinct use in one `FitList`, owned by the equation analysis. The tree
/// leaf of a use carries the item's number as its index.

#include <cstdint>

#include "containers/BVector.h"
#include "containers/BitVector.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "expr/TreeVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"

class PDEData;
class Tree;

/// One non-local use. Owns its trees, its vectors and its texts.
class FitItem {
public:
    PDEData** owner = nullptr;  ///< Not owned. The run's problem slot.
    int32_t number = 0;         ///< Index in the list.
    /// The argument refers to a function argument: never validated ahead of use.
    uint8_t function_argument = 0;
    uint8_t valid = 0;
    uint32_t warnings = 0;  ///< Curved-boundary warnings already given.
    double value = 0.0;     ///< The scalar result.
    double extremum_time = 0.0;
    /// Location of a global extremum; a time integral keeps its previous
    /// integrand value and time in the first two.
    double place[3] = {0.0, 0.0, 0.0};
    uint32_t basis_id = 0;  ///< Solution basis the per-coefficient data belongs to.
    DVector data;           ///< Per mesh coefficient, per cell or per node.
    BString text;
    Tree* argument = nullptr;  ///< The first argument.
    /// The second argument: FIT smoothing, extremum condition, VAL point, or
    /// the second operand of a two-argument form.
    Tree* second = nullptr;
    treeVECTOR region_trees;  ///< The analysed argument per region.
    treeVECTOR2D fitjterms;   ///< Per region, the derivative by each variable.
    treeVECTOR2D fitdterms;   ///< Per region, the derivative along each coordinate code.
    /// Beside `fitdterms`: 7 integers, -1 until the item machinery assigns them.
    LVector dterm_codes;
    NVector dependencies;  ///< Items the argument refers to, closed.
    NVector variables;     ///< Variables the argument refers to.
    double time_key = 0.0;
    /// 'R' region, 'S' surface, 'L' layer, or 0.
    uint8_t selector_kind = 0;
    uint32_t key_number = 0;
    uint32_t selector_number = 0;
    uint32_t op = 0;  ///< The operator code of the use.
    /// Highest RHS class the argument depends on (at least 1).
    int32_t dependency_level = 1;
    uint8_t always_invalidate = 0;
    uint8_t has_jacobian = 0;  ///< `fitjterms` exist.
    int32_t point_cell = 0;    ///< Cell holding the VAL point.
    BStringVector selector_names;
    BVector used;   ///< Per selector name, consumed by the selection.
    TextLoc where;  ///< The use's script place.
    BitVector region_set;
    BitVector face_set;
    BitVector boundary_set;
    BitVector both_sides_set;
    DVector2 jvalues;  ///< Per variable, integrals or basis arrays of the Jacobian terms.
    double derivative_values[7] = {0, 0, 0, 0, 0, 0, 0};
    DVector path_values;  ///< Running integral along an edge path.
    LVector path_codes;   ///< Cell × 256 + local side of each path segment.
    BVector bytes;
    int64_t node_count = 0;  ///< Nodes of the argument tree.

    /// Stores the derivative of the region's argument by unknown `variable`
    /// (1..`variables`), freeing an earlier one; the table is first sized to
    /// `regions` rows of `variables` entries (never shrunk), "jvalues" to
    /// `variables` rows, and the Jacobian flag is set. Takes the tree.
    void set_jacobian_term(int region, int variable, Tree* term, int regions, int variables);
    /// Stores the derivative of the region's argument along coordinate code
    /// `code` (1..7), freeing an earlier one; each region row holds 7 entries.
    /// Takes the tree.
    void set_derivative_term(int region, int code, Tree* term, int regions);

    // ---- Selection of regions, faces and edges from the selector names.
    // Each resolver looks at the names not yet used, in order, and marks the
    // one it consumes.
    /// The first name of an ordinary region; "ALL" gives 0; 0 when none.
    int find_region();
    int find_layer();
    /// A named path (loop); 0 when none.
    int find_path();
    /// The first loop of a FEATURE region named; 0 when none.
    int find_feature();
    int find_surface();
    /// 1 for "UPPER", -1 for "LOWER", else 0.
    int find_side();
    /// Fill the region, face, boundary and both-sides sets.
    void select_regions();
    void select_faces();
    void select_edges2();
    void select_edges3();
    /// Not owned: the edges of the path named (signed by direction); null: none.
    const LVector* path = nullptr;
    /// `node_count` holds two counts of the analysed tree: before the CSE
    /// pass (low half) and after it (high half).
    int32_t nodes_before() const { return static_cast<int32_t>(node_count & 0xffffffff); }
    int32_t nodes_after() const { return static_cast<int32_t>(node_count >> 32); }
    void set_nodes(int32_t before, int32_t after) {
        node_count = (static_cast<int64_t>(after) << 32) | static_cast<uint32_t>(before);
    }

    FitItem() = default;
    FitItem(const FitItem&) = delete;
    FitItem& operator=(const FitItem&) = delete;
    ~FitItem();
};

/// Items 1..count in creation order; never removed before the list goes.
class FitList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    FitItem** items = nullptr;  ///< Owned. `capacity` + 1 entries, entry 0 empty.

    FitList() = default;
    FitList(const FitList&) = delete;
    FitList& operator=(const FitList&) = delete;
    /// Destroys every item, trees included.
    ~FitList();

    /// Appends a fresh item (the array grows by 16); returns its number.
    int new_item();
    /// Item k, or null outside 1..count.
    FitItem* item(int number) const {
        return number >= 1 && number <= count ? items[number] : nullptr;
    }
    /// The tree an analysis of item `number` reads for a region and a
    /// variable: the region's analysed tree when it exists, or with a
    /// variable given, that variable's Jacobian term of the region when the
    /// region has one; otherwise the argument tree. Null for an unknown item.
    /// Not owned.
    Tree* item_tree(int number, int region, int variable) const;

    // Keyed lookups: equal uses share one item. Each takes the trees it is
    // given: a new item keeps them, a match frees them. Returns the number.
    /// Matches operator, key number and time, no second tree and an equal
    /// argument; the last match wins.
    int find_or_add(Tree* tree, int key, int op, double time);
    /// Matches operator and both trees (either may be null).
    int find_or_add_pair(Tree* tree, Tree* second, int op);
    /// Matches operator, selector number, no second tree, an equal argument
    /// and exactly the one selector name given (none when `name` is null).
    int find_or_add_named(Tree* tree, int number, const BString* name, int op);
    /// The same with a list of selector names, compared in order.
    int find_or_add_list(Tree* tree, int number, const BStringVector& names, int op);
};
