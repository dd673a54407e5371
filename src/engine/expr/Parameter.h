#pragma once
/// The parameter table of a problem: every name of the DEFINITIONS section
/// with its global, regional, layered and compartment definitions, its array
/// elements and matrix rows globally and per region, and the table references of the script. The
/// definition actions fill it; the expression engine looks definitions up
/// while it classifies and substitutes, and the script reader reads classes,
/// strings and definitions through the run.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "expr/TreeVector.h"

class BString;
class IDRecord;
class Table;
class Modifier;
class Tree;

/// One parameter. Every tree it holds belongs to it.
class ParameterRecord {
public:
    Tree* definition = nullptr;    ///< The global definition.
    Tree* compartment0 = nullptr;  ///< A global definition for compartment 0; preferred.
    /// 0 Scalar ... 7 String, 8 Point, 9 Unknown (not yet known).
    int32_t value_class = 9;
    uint8_t regional = 0;  ///< Has definitions per region or per layer.
    uint8_t layered = 0;   ///< Has definitions per layer.
    uint8_t filled = 0;    ///< The elements or rows of an ARRAY or MATRIX were given.
    uint8_t const_mark = 0;
    uint8_t optimised = 0;  ///< A MINIMIZE or MAXIMIZE parameter.
    uint8_t movable = 0;    ///< A MOVABLE POINT.
    /// Met by a substitution that was asked to mark the parameters it uses.
    uint8_t referenced = 0;
    /// Left out when regions are compared for a shared material.
    uint8_t no_material = 0;
    int32_t number = 0;
    /// Parameters its definitions use, ascending, no repeats.
    std::vector<uint16_t> depends;
    /// Not owned. Its name; the symbol table's record, whose value tree is the
    /// array or matrix as a whole.
    IDRecord* ident = nullptr;
    treeVECTOR by_region;
    treeVECTOR by_layer;
    treeVECTOR2D by_layer_region;  ///< Row = layer, column = region.
    treeVECTOR by_compartment;
    treeVECTOR elements;  ///< Elements of an array parameter.
    treeVECTOR2D rows;    ///< Rows of a matrix parameter.
    /// Per region (row) the elements of a regional array parameter.
    treeVECTOR2D region_elements;
    /// Per region (plane) the rows of a regional matrix parameter.
    treeVECTOR3D region_rows;
    // ---- What the equation analysis's locking records.
    uint8_t locked = 0;          ///< The global ARRAY elements are expanded.
    int32_t locked_regions = 0;  ///< Regions 1..this hold expanded ARRAY rows.
    int32_t node_tag = 0;        ///< Mesh node a MOVABLE point is tied to; 0 none.

    ParameterRecord() = default;
    ParameterRecord(const ParameterRecord&) = delete;
    ParameterRecord& operator=(const ParameterRecord&) = delete;
    ~ParameterRecord();
};

// The symbol kinds of the script front end name an enumerator `Parameter`;
// where both are seen, the table is named `class Parameter`.

/// The three argument codes of one TABLE use: 0 none, a coordinate's number,
/// a variable's number plus 4, or a parameter's number plus 100.
struct TableReference {
    uint16_t args[3] = {0, 0, 0};
    /// Not owned: the table of the run's table list the use reads.
    Table* table = nullptr;
};

class Parameter {
public:
    int32_t count = 0;                    ///< Parameters 1..count.
    int32_t capacity = 0;                 ///< Room in `records`; grows by 32.
    ParameterRecord** records = nullptr;  ///< Owned; entries 1..count.
    int32_t self_region = 0;
    int32_t self_param = 0;
    int32_t name_width = 0;  ///< Length of the longest name.
    /// The table references, numbered from 1 by the `tableval` leaf's index;
    /// entry k − 1 holds reference k.
    std::vector<TableReference> table_refs;
    /// Parameter numbers in evaluation order (entry k − 1 is position k),
    /// set by `param_dependencies`.
    std::vector<uint16_t> order;
    std::vector<uint16_t> references;  ///< Referred to by expressions made constant.
    /// Owned. Evaluates constant element indices in the dependency walk;
    /// created on first need.
    Modifier* analyser = nullptr;

    Parameter() = default;
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;
    ~Parameter();

    /// A new parameter named by the record (value class Unknown, no
    /// definitions); returns its number.
    int add(IDRecord* name);
    /// Frees every record and the table's lists.
    void clear();
    /// Stores the tree as the definition of the slot: region 0 and layer 0
    /// the global one, else the layer's, the layer and region's or the
    /// region's. The table takes the tree; an earlier one of the slot is
    /// freed. Returns 1 when there was one in a regional or layered slot,
    /// else 0. "UNDEFINED PARAM" (internal error) for a bad number.
    int define(int number, int region, int layer, Tree* tree);
    /// Stores the tree as the definition for the compartment (0: the
    /// compartment-0 default); an earlier one is freed.
    void define_compartment(int number, int compartment, Tree* tree);
    /// The definition that applies in the region and layer: the global one,
    /// replaced in turn by a present region, layer, and layer-and-region
    /// definition. Not owned.
    Tree* lookup(int number, int region, int layer) const;
    /// The definition for compartment or region n (0: the default, the
    /// compartment-0 definition when present, else the global one); an empty
    /// slot gives the default. Not owned: the caller copies before changing.
    Tree* get(int number, int n) const;
    /// The tree the parameter's symbol holds: the whole array or matrix value.
    /// "UNDEFINED PARAM" for a bad number; null without a symbol.
    Tree* symbol_value(int number) const;
    /// The record of a parameter; "UNDEFINED PARAM" for a bad number.
    ParameterRecord& record(int number) const;

    /// The elements an array parameter has in the region: the global ones
    /// for region 0 or a parameter that is not regional, else that region's
    /// own list, never the global one; null when the region holds none.
    /// "UNDEFINED PARAM" for a bad number.
    const treeVECTOR* elements_in(int number, int region) const;
    /// The rows a matrix parameter has in the region, chosen as for arrays.
    const treeVECTOR2D* rows_in(int number, int region) const;
    /// The list that holds the array's elements for the region (0: the
    /// global elements), grown to hold the region; the caller fills it.
    treeVECTOR& elements_for(int number, int region);
    /// The rows that hold the matrix's elements for the region (0: global).
    treeVECTOR2D& rows_for(int number, int region);

    /// Appends a table reference; returns its number.
    int add_table_reference(const TableReference& codes);
    /// Reference k, or null for a number outside the list.
    const TableReference* table_reference(int number) const;

    /// Adds, in ascending order without repeats, every parameter the tree
    /// refers to and everything that parameter depends on.
    void add_reference(const Tree* tree, std::vector<uint16_t>& list) const;

    /// The dependency walk of one definition of parameter `self` held in
    /// `slot` (region or layer number, 0 global), defining element
    /// `element` (and `element2` of a matrix; 0 for plain definitions):
    /// the parameters it uses join `list`. A reference to `self` is recorded
    /// in `self_region` and `self_param` and ends the walk; returns false then.
    bool get_modifier(const Tree* tree, std::vector<uint16_t>& list, int slot, int self,
                      int element, int element2);
    /// Fills every `depends` list with all that the parameter uses,
    /// transitively; marks users of regional parameters regional; raises
    /// "Recursive definition of %s\n" with its chain, or "Unable to order
    /// parameters.", at the parameter's definition; sets `order`. Returns 0,
    /// or for a parameter that uses itself directly (region or layer) ·
    /// 65536 + its number.
    int param_dependencies();
    /// The "SUMMARIZE PARAMETERS" report; `detailed` adds array and matrix
    /// elements and the dependencies.
    void summarize(FILE* file, bool detailed);
    /// One name of a column list: " %12.12s"; after 10 names a new line
    /// indented by `width`. `column` counts the names on the current line.
    void print_name_column(FILE* file, int number, int width, int& column) const;

    // What the script reader asks through the run.
    /// The value class of a parameter; 9 for a number outside the table.
    int value_class_of(int number) const;
    /// The text of a string parameter (class 7 whose default definition is a
    /// string leaf); false, `out` untouched, for anything else.
    bool text_of(int number, BString& out) const;
    /// Records the parameters a tree made constant refers to (`references`).
    void record_references(const Tree* tree) { add_reference(tree, references); }

private:
    /// An element index that simplifies to a constant, truncated.
    bool constant_index(const Tree* index, int& value);
};
