/*
 * Keeps the parameters of a script under numbers from 1, each with its definitions for the whole
 * problem, for regions, layers and compartments or for single elements, and puts them in an order
 * where each one follows what it depends on. Records are created first, then filled with trees,
 * which the table owns from then on. The lookups choose the tree that applies at a place.
 * param_dependencies must run after the definitions are in: it fills the depends lists that
 * add_reference and summarize read, spreads the regional flag that steers the lookups, and builds
 * the order.
 */
#include "expr/Parameter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "expr/ScriptSymbols.h"

namespace {

/// Rounds a slot count up to a multiple of 16.
int32_t rounded(int32_t n) {
    // 16 stays 16, while 17 gives 32 / 16 * 16 = 32.
    return (n + 15) / 16 * 16;
}

/// Stores the tree in slot k of the list, which grows as needed; returns
/// whether the slot held a tree, which is freed.
bool store(treeVECTOR& list, int32_t k, Tree* tree) {
    // The list grows before the slot is bound, so the reference points into the storage in use
    // afterwards. A null tree simply empties the slot.
    if (k > list.count) list.resize(k, rounded(k));
    Tree*& slot = list[k];
    const bool had = slot != nullptr;
    Free_Tree(&slot);
    slot = tree;
    return had;
}

/// Inserts in order without repeats; true when the number was new.
bool insert_sorted(std::vector<uint16_t>& list, uint16_t number) {
    // The list must already be ascending. Adding 4 to {2, 7} puts it between them, and a second 4
    // is refused.
    auto at = std::lower_bound(list.begin(), list.end(), number);
    if (at != list.end() && *at == number) return false;
    list.insert(at, number);
    return true;
}

// The binary search needs the ascending order that insert_sorted keeps.
bool contains(const std::vector<uint16_t>& list, int number) {
    return std::binary_search(list.begin(), list.end(), static_cast<uint16_t>(number));
}

// The kind of the symbol decides when there is one. The value class counts only for a parameter
// without a name.
bool is_array(const ParameterRecord& r) {
    return r.ident ? r.ident->kind == ArrayName : r.value_class == 4;
}

bool is_matrix(const ParameterRecord& r) {
    return r.ident ? r.ident->kind == MatrixName : r.value_class == 5;
}

const char* name_of(const ParameterRecord& r) {
    return r.ident ? r.ident->name.c_str() : "";
}

/// A tree of the parameter that carries the place of its definition: the
/// global one, else the first regional, layered or element definition.
const Tree* definition_place(const ParameterRecord& r) {
    if (r.definition) return r.definition;
    if (r.compartment0) return r.compartment0;
    for (const treeVECTOR* list : {&r.by_region, &r.by_layer, &r.by_compartment, &r.elements}) {
        for (int i = 1; i <= list->count; ++i) {
            if ((*list)[i]) return (*list)[i];
        }
    }
    for (int i = 1; i <= r.rows.count; ++i) {
        for (int j = 1; j <= r.rows[i].count; ++j) {
            if (r.rows[i][j]) return r.rows[i][j];
        }
    }
    return nullptr;
}

/// A script error at the parameter's definition (an internal error when it
/// has none to point at).
[[noreturn]] void definition_error(const ParameterRecord& r, const std::string& message) {
    const Tree* place = definition_place(r);
    if (!place) Exec_Error(message.c_str());
    Parse_Error(place, message.c_str());
}

/// Prints an expression followed by a new line.
void print_expression(const Tree* tree, FILE* file) {
    Tree::pretty_print(tree, file, "", "\n");
}

}  // namespace

// These two trees are held by plain pointers, so they have to be freed by hand.
ParameterRecord::~ParameterRecord() {
    Free_Tree(&definition);
    Free_Tree(&compartment0);
}

// clear leaves the analyser in place so that an emptied table can go on using it, which is why it
// is deleted here.
Parameter::~Parameter() {
    clear();
    delete analyser;
}

int Parameter::add(IDRecord* name) {
    // The array has one slot more than its capacity because slot 0 stays unused. Only the pointers
    // are copied, so references to existing records remain valid when the table grows.
    if (count + 1 > capacity) {
        const int32_t grown = capacity + 32;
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
    // summarize uses the longest name as the width of its name column.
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

// The range check guards the array access that follows, so methods that go through record need no
// check of their own.
ParameterRecord& Parameter::record(int number) const {
    if (number < 1 || number > count) Exec_Error("UNDEFINED PARAM");
    return *records[number];
}

// Takes over the tree in every case, even when the number is bad. A region or layer of 0 or less
// means not given, and the two together pick the list: region 2 with layer 3 goes to
// by_layer_region[3][2]. Returns 1 when a regional or layered slot already held a tree, which is
// replaced; replacing the global definition returns 0.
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
    // Set for layers too, since lookup tests this one flag before it looks at any of the lists.
    r.regional = 1;
    return had ? 1 : 0;
}

// Owns the tree from the call on, like define, but leaves the regional flag alone, so these
// definitions are found through get and not through lookup.
void Parameter::define_compartment(int number, int compartment, Tree* tree) {
    if (number < 1 || number > count) {
        Free_Tree(&tree);
        Exec_Error("UNDEFINED PARAM");
    }
    ParameterRecord& r = *records[number];
    if (compartment <= 0) {
        Free_Tree(&r.compartment0);
        r.compartment0 = tree;
        return;
    }
    store(r.by_compartment, compartment, tree);
}

// Goes from the general to the specific, each hit replacing the one before: global, region, layer,
// then layer with region. With trees for region 2 and for layer 3, a call for (2, 3) returns the
// layer's tree unless by_layer_region[3][2] is filled. The result stays owned by the table and is
// null when nothing applies.
Tree* Parameter::lookup(int number, int region, int layer) const {
    const ParameterRecord& r = record(number);
    Tree* found = r.definition;
    if (!r.regional) return found;
    if (region > 0 && region <= r.by_region.count && r.by_region[region]) {
        found = r.by_region[region];
    }
    if (layer > 0 && layer <= r.by_layer.count && r.by_layer[layer]) found = r.by_layer[layer];
    if (layer > 0 && region > 0 && layer <= r.by_layer_region.count) {
        const treeVECTOR& row = r.by_layer_region[layer];
        if (region <= row.count && row[region]) found = row[region];
    }
    return found;
}

// A regional parameter asked for a region does not fall back to the common elements: null says
// that this region has no list of its own.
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

// Makes room for the region when needed and returns the list to be filled. The regional flag stays
// as it is, and elements_in reads these lists only while that flag is set.
treeVECTOR& Parameter::elements_for(int number, int region) {
    ParameterRecord& r = record(number);
    if (region <= 0) return r.elements;
    treeVECTOR2D& lists = r.region_elements;
    if (region > lists.count) lists.resize(region, rounded(region));
    return lists[region];
}

// Works as elements_for does, with one matrix for each region.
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

// Chooses by the length of the lists first. If by_compartment reaches n, its slot decides, and an
// empty slot leads to the fallback without a look at by_region. With three compartment slots, n =
// 5 is looked up in by_region.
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

// The size after the push is the new entry's number, so numbers start at 1 and table_reference
// subtracts 1 again.
int Parameter::add_table_reference(const TableReference& codes) {
    table_refs.push_back(codes);
    return static_cast<int>(table_refs.size());
}

const TableReference* Parameter::table_reference(int number) const {
    if (number < 1 || number > static_cast<int>(table_refs.size())) return nullptr;
    return &table_refs[number - 1];
}

// Collects the parameters a tree names together with everything those depend on. The indirect ones
// come from the depends lists, so param_dependencies has to run first for them to be included.
void Parameter::add_reference(const Tree* tree, std::vector<uint16_t>& list) const {
    if (!tree) return;
    int named = 0;
    if (tree->op == TreeOp::param || tree->op == TreeOp::stageparam) {
        named = tree->index;
    } else if (tree->op == TreeOp::tableval) {
        if (const TableReference* t = table_reference(tree->index)) {
            for (uint16_t code : t->args) {
                if (code > 100) named = code - 100;
            }
        }
    }
    if (named >= 1 && named <= count) {
        insert_sorted(list, static_cast<uint16_t>(named));
        for (uint16_t d : records[named]->depends) insert_sorted(list, d);
    }
    for (int i = 1; i <= tree->nleaf; ++i) add_reference(tree->leaf(i), list);
}

int Parameter::value_class_of(int number) const {
    if (number < 1 || number > count) return 9;
    return records[number]->value_class;
}

// Succeeds only for a parameter of class 7 whose tree is a string node with text; otherwise out is
// left untouched.
bool Parameter::text_of(int number, BString& out) const {
    if (number < 1 || number > count) return false;
    const ParameterRecord& r = *records[number];
    const Tree* t = get(number, 0);
    if (r.value_class != 7 || !t || t->op != TreeOp::treestring || !t->refname) return false;
    out.assign(*t->refname);
    return true;
}

// Walks the tree in pre-order and adds the numbers it names to the list, never self. At a
// reference to self it stores slot and self in the table and returns false, which ends the walk
// through all levels, so the rest of that tree is not collected. element and element2 give the
// position being defined, 0 outside arrays and matrices.
bool Parameter::get_modifier(const Tree* tree, std::vector<uint16_t>& list, int slot, int self,
                             int element, int element2) {
    if (!tree) return true;
    auto refers_to_self = [&]() {
        self_region = slot;
        self_param = self;
        return false;
    };
    auto add = [&](int number) {
        if (number >= 1 && number <= count && number != self) {
            insert_sorted(list, static_cast<uint16_t>(number));
        }
    };
    switch (tree->op) {
        case TreeOp::param:
        case TreeOp::stageparam:
            if (tree->index == self) return refers_to_self();
            add(tree->index);
            break;
        case TreeOp::tableval:
            if (const TableReference* t = table_reference(tree->index)) {
                for (uint16_t code : t->args) {
                    // Codes above 100 stand for parameters, so 103 names parameter 3.
                    if (code > 100) {
                        if (code - 100 == self) return refers_to_self();
                        add(code - 100);
                    }
                }
            }
            break;
        case TreeOp::arrayix:
        case TreeOp::matrixix:
            if (tree->index == self) {
                // Another element of the array being defined is harmless
                // when the index says at once which one it is.
                const bool matrix = tree->op == TreeOp::matrixix;
                int row = 0;
                int column = 0;
                // While element 3 is being defined, index 2 is accepted, but index 3 or an index
                // that does not reduce to a constant counts as a reference to self. For a matrix a
                // difference in either row or column is enough.
                const bool known = constant_index(tree->left, row) &&
                                   (!matrix || constant_index(tree->right, column));
                const bool other = known && (row != element || (matrix && column != element2));
                if (!other) return refers_to_self();
            } else {
                add(tree->index);
            }
            break;
        case TreeOp::arrayref:
        case TreeOp::matrixref:
        case TreeOp::function:
            if (tree->index == self) return refers_to_self();
            add(tree->index);
            break;
        default:
            break;
    }
    // The operands are searched as well, because an index expression can itself name parameters.
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (!get_modifier(tree->leaf(i), list, slot, self, element, element2)) return false;
    }
    return true;
}

// Simplifies a copy and looks at what remains, so the caller's tree is unchanged. value is written
// only on success and drops any fraction: 2.7 becomes 2.
bool Parameter::constant_index(const Tree* index, int& value) {
    if (!index) return false;
    // Created at the first need and kept for later calls. It serves no problem, region or stage.
    if (!analyser) analyser = new Modifier(nullptr, 0, 0);
    Simplifier simplifier(*analyser);
    bool changed = false;
    Tree* copy = simplifier.simplify(Tree::copy(index), changed);
    const bool constant = copy && (copy->op == TreeOp::realval || copy->op == TreeOp::realzero);
    // A realzero node gives 0 without its val being read.
    if (constant) value = copy->op == TreeOp::realzero ? 0 : static_cast<int>(copy->val);
    Free_Tree(&copy);
    return constant;
}

// Runs in four steps that build on each other: direct references, their closure, the checks with
// the spread of the regional flag, and the ordering. Returns 0 when no definition names itself,
// otherwise the last such case found as slot * 65536 + parameter, so slot 2 and parameter 5 give
// 131077.
int Parameter::param_dependencies() {
    self_region = self_param = 0;
    for (int p = 1; p <= count; ++p) {
        ParameterRecord& r = *records[p];
        // Starting from an empty list lets the method run again after definitions have changed.
        r.depends.clear();
        std::vector<uint16_t>& list = r.depends;
        get_modifier(r.definition, list, 0, p, 0, 0);
        if (is_array(r)) {
            for (int i = 1; i <= r.elements.count; ++i)
                get_modifier(r.elements[i], list, 0, p, i, 0);
            for (int g = 1; g <= r.region_elements.count; ++g) {
                const treeVECTOR& e = r.region_elements[g];
                for (int i = 1; i <= e.count; ++i) get_modifier(e[i], list, g, p, i, 0);
            }
        } else if (is_matrix(r)) {
            for (int i = 1; i <= r.rows.count; ++i) {
                for (int j = 1; j <= r.rows[i].count; ++j) {
                    get_modifier(r.rows[i][j], list, 0, p, i, j);
                }
            }
            for (int g = 1; g <= r.region_rows.count; ++g) {
                const treeVECTOR2D& m = r.region_rows[g];
                for (int i = 1; i <= m.count; ++i) {
                    for (int j = 1; j <= m[i].count; ++j) get_modifier(m[i][j], list, g, p, i, j);
                }
            }
        } else if (r.regional) {
            // The number passed as slot is the region here and the layer in the two loops below;
            // it serves only to report a reference to self.
            for (int g = 1; g <= r.by_region.count; ++g)
                get_modifier(r.by_region[g], list, g, p, 0, 0);
            for (int l = 1; l <= r.by_layer.count; ++l)
                get_modifier(r.by_layer[l], list, l, p, 0, 0);
            for (int l = 1; l <= r.by_layer_region.count; ++l) {
                const treeVECTOR& row = r.by_layer_region[l];
                for (int g = 1; g <= row.count; ++g) get_modifier(row[g], list, l, p, 0, 0);
            }
        }
    }

    // Closure: each list takes in the lists of its members until nothing grows.
    for (bool grew = true; grew;) {
        grew = false;
        for (int p = 1; p <= count; ++p) {
            std::vector<uint16_t>& list = records[p]->depends;
            // An insertion before k shifts the list and may hide a member from this pass. It also
            // sets grew, so another pass follows. The lists hold no repeats and are bounded by
            // count, so the passes come to an end.
            for (size_t k = 0; k < list.size(); ++k) {
                // A copy is needed because in a cycle the inner list can be the very list being
                // extended, and inserting would invalidate the iteration.
                const std::vector<uint16_t> inner = records[list[k]]->depends;
                for (uint16_t d : inner) {
                    if (insert_sorted(list, d)) grew = true;
                }
            }
        }
    }

    for (int p = 1; p <= count; ++p) {
        ParameterRecord& r = *records[p];
        // The lists are closed by now, so one pass carries the flag over chains of any length.
        for (uint16_t d : r.depends) {
            if (records[d]->regional) r.regional = 1;
        }
        // After the closure, finding itself in its own list means a parameter is reached again
        // through others. A definition that names itself directly is not added by get_modifier and
        // shows up in the return value instead.
        if (contains(r.depends, p)) {
            // Built in a growable string: names have no length limit.
            std::string message = std::string("Recursive definition of ") + name_of(r) + "\n";
            for (uint16_t d : r.depends) {
                if (d > p) break;
                message += std::string("->") + name_of(*records[d]) + "\n";
            }
            if (FILE* out = current_context()->out) std::fprintf(out, "%s\n", message.c_str());
            definition_error(r, message);
        }
    }

    // Ordering: each position takes, in turn, the first dependency of its
    // occupant that still lies behind it, until none does.
    order.assign(static_cast<size_t>(count), 0);
    // position is the inverse of order: the place, counted from 1, at which each parameter stands.
    // Both must change together in every swap.
    std::vector<int32_t> position(static_cast<size_t>(count) + 1, 0);
    for (int p = 1; p <= count; ++p) {
        order[static_cast<size_t>(p - 1)] = static_cast<uint16_t>(p);
        position[static_cast<size_t>(p)] = p;
    }
    std::vector<uint8_t> visited(static_cast<size_t>(count) + 1, 0);
    // If 1 depends on 2 and 3, and 2 on 3, the order 1 2 3 becomes 2 1 3 and then 3 1 2 while the
    // first place is settled, and 3 2 1 at the second. The last place needs no turn, as nothing
    // lies behind it.
    for (int k = 1; k < count; ++k) {
        std::fill(visited.begin(), visited.end(), 0);
        for (;;) {
            const int p = order[static_cast<size_t>(k - 1)];
            visited[static_cast<size_t>(p)] = 1;
            int later = 0;
            for (uint16_t d : records[p]->depends) {
                if (position[d] > k) {
                    later = d;
                    break;
                }
            }
            if (later == 0) break;
            // A parameter that comes back to the same place would keep the swaps going forever, so
            // this test guarantees an end.
            if (visited[static_cast<size_t>(later)]) {
                definition_error(*records[p], "Unable to order parameters.");
            }
            const int at = position[static_cast<size_t>(later)];
            order[static_cast<size_t>(k - 1)] = static_cast<uint16_t>(later);
            order[static_cast<size_t>(at - 1)] = static_cast<uint16_t>(p);
            position[static_cast<size_t>(later)] = k;
            position[static_cast<size_t>(p)] = at;
        }
    }
    // The slot goes above the low 16 bits, which hold the parameter number.
    return self_region * 65536 + self_param;
}

// The dependency lines come from depends, so they appear only once param_dependencies has filled
// it.
void Parameter::summarize(FILE* file, bool detailed) {
    if (!file) return;
    std::fputs("\n==========================\n SUMMARIZE PARAMETERS\n==========================\n",
               file);
    std::fprintf(file, " Param %*s name     Type       Domain               Definition\n",
                 name_width - 4, "");
    std::fprintf(file, "%s\n", std::string(79, '-').c_str());
    // The two indents move with the name column: narrow is for region and layer lines, wide for
    // compartment0 and the dependency list.
    const int wide = name_width + 44;
    const int narrow = name_width + 20;
    for (int p = 1; p <= count; ++p) {
        const ParameterRecord& r = *records[p];
        std::fprintf(file, " %4d ", p);
        std::fprintf(file, " %*s ", name_width, name_of(r));
        if (is_array(r)) {
            std::fprintf(file, "    Array[%d]\n", r.elements.count);
            if (detailed) {
                for (int i = 1; i <= r.elements.count; ++i) {
                    // The padding shrinks as the index gains digits, so the colons line up for
                    // indexes up to 9999.
                    const int pad = i <= 9 ? 3 : i <= 99 ? 2 : i <= 999 ? 1 : 0;
                    std::fprintf(file, "%27s%*s[%d] :", "", pad, "", i);
                    print_expression(r.elements[i], file);
                }
            }
        } else if (is_matrix(r)) {
            // The heading takes its column count from the first row, while the listing follows the
            // length of each row.
            const int columns = r.rows.count > 0 ? r.rows[1].count : 0;
            std::fprintf(file, "    Matrix[%d][%d]\n", r.rows.count, columns);
            if (detailed) {
                for (int i = 1; i <= r.rows.count; ++i) {
                    for (int j = 1; j <= r.rows[i].count; ++j) {
                        std::fprintf(file, "%27s[%d][%d] :", "", i, j);
                        print_expression(r.rows[i][j], file);
                    }
                }
            }
        } else {
            // The text is 13 characters long, the same as a class name cut to 12 plus its blank,
            // which keeps the next column aligned.
            if (r.ident && r.ident->kind == FunctionParameter) {
                std::fputs("User Function", file);
            } else {
                std::fprintf(file, "%12.12s ", value_class_name(r.value_class));
            }
            std::fputs(" (GLOBAL)               : ", file);
            print_expression(r.definition, file);
            if (r.compartment0) {
                std::fprintf(file, "%*s => ", wide, "");
                print_expression(r.compartment0, file);
            }
            for (int g = 1; g <= r.by_region.count; ++g) {
                // Slots below the highest defined region may be empty and are passed over.
                if (!r.by_region[g]) continue;
                std::fprintf(file, "%*s(REGION %3d)           : ", narrow, "", g);
                print_expression(r.by_region[g], file);
            }
            for (int l = 1; l <= r.by_layer.count; ++l) {
                if (!r.by_layer[l]) continue;
                std::fprintf(file, "%*s(LAYER %3d)            : ", narrow, "", l);
                print_expression(r.by_layer[l], file);
            }
            for (int l = 1; l <= r.by_layer_region.count; ++l) {
                const treeVECTOR& row = r.by_layer_region[l];
                for (int g = 1; g <= row.count; ++g) {
                    if (!row[g]) continue;
                    std::fprintf(file, "%*s(LAYER %3d REGION %3d) : ", narrow, "", l, g);
                    print_expression(row[g], file);
                }
            }
        }
        if (detailed && !r.depends.empty()) {
            std::fprintf(file, "%*s DEPENDS ON:   ", wide, "");
            for (size_t k = 0; k < r.depends.size(); ++k) {
                if (k > 0) std::fputs(", ", file);
                std::fputs(name_of(*records[r.depends[k]]), file);
            }
            std::fputs("\n", file);
        }
    }
    std::fputs("\n\n", file);
    std::fflush(file);
}

// Prints one name, padded or cut to 12 characters. The caller keeps column between calls, starting
// from 0 for a fresh line.
void Parameter::print_name_column(FILE* file, int number, int width, int& column) const {
    if (!file) return;
    std::fprintf(file, " %12.12s", name_of(record(number)));
    // The tenth name ends the line, and the next line starts with an indent of width blanks.
    if (++column >= 10) {
        std::fprintf(file, "\n%*s", width, "");
        column = 0;
    }
}
