// The parameter table: numbering, definitions by slot, lookups, references,
// and what the script reader asks of it through the run.

#include <fstream>
#include <sstream>

#include "ScriptTestRun.h"
#include "runtime/TextFile.h"
#include "expr/Tree.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"

namespace {

/// Symbol records for the table's names (the table does not own them).
class ParameterTable : public ::testing::Test {
protected:
    // Errors raised in the tests also print their text; it ends up in quiet.output, which
    // MutualDefinitionIsRecursive reads back.
    QuietThread quiet;
    // The keyword class is needed: Parameter is also a plain value in this scope, passed to
    // add_name below, and that value hides the type's name.
    class Parameter table;
    // Held by pointer so that a record keeps its address when the vector grows; the table's ident
    // fields point at these records. Parameter n belongs to names[n - 1].
    std::vector<std::unique_ptr<IDRecord>> names;

    // Returns the number the table gave, counting from 1. Nothing checks for an equal name, so
    // adding "P" twice gives two parameters.
    int add(const char* name) {
        names.push_back(std::make_unique<IDRecord>(BString(name), BString(name).hash()));
        return table.add(names.back().get());
    }
    // Makes a new node on each call. A tree handed to the table is not freed by the test; one that
    // stays outside it must be, as in ReferencesWithTheirDependencies.
    static Tree* value(double x) { return new Tree(x); }
    static Tree* param(int number) { return new Tree(TreeOp::param, number); }
};

TEST_F(ParameterTable, AddNumbersFromOneAndGrows) {
    EXPECT_EQ(add("A"), 1);
    EXPECT_EQ(add("LONGNAME"), 2);
    // The same name 38 times over: the table hands out a new number each time instead of finding
    // the earlier entry. The one-letter names also leave name_width at 8, the length of LONGNAME.
    for (int i = 3; i <= 40; ++i) EXPECT_EQ(add("P"), i);
    EXPECT_EQ(table.count, 40);
    EXPECT_EQ(table.capacity, 64);
    EXPECT_EQ(table.name_width, 8);
    EXPECT_EQ(table.record(2).number, 2);
    EXPECT_EQ(table.record(2).value_class, 9) << "not yet known";
    EXPECT_EQ(table.record(2).ident, names[1].get());
}

TEST_F(ParameterTable, DefinitionsBySlot) {
    const int a = add("A");
    // After the number come the region and then the layer; 0 for both means the global definition.
    // Replacing that one still returns 0, whereas refilling a region's slot returns 1, as the
    // calls below show.
    EXPECT_EQ(table.define(a, 0, 0, value(1)), 0);
    EXPECT_EQ(table.define(a, 0, 0, value(2)), 0) << "the global one is replaced";
    EXPECT_EQ(table.get(a, 0)->val, 2.0);
    EXPECT_FALSE(table.record(a).regional);

    EXPECT_EQ(table.define(a, 3, 0, value(30)), 0);
    EXPECT_EQ(table.define(a, 3, 0, value(31)), 1);
    EXPECT_TRUE(table.record(a).regional);
    EXPECT_FALSE(table.record(a).layered);
    // Slot lists grow in steps of 16, so defining region 3 also leaves empty slots around it; get
    // has to pass over those and not return null.
    EXPECT_EQ(table.record(a).by_region.capacity % 16, 0);
    EXPECT_EQ(table.get(a, 3)->val, 31.0);
    EXPECT_EQ(table.get(a, 2)->val, 2.0) << "an empty slot gives the default";
    EXPECT_EQ(table.get(a, 40)->val, 2.0) << "beyond the slots too";

    EXPECT_EQ(table.define(a, 0, 2, value(200)), 0);
    EXPECT_EQ(table.define(a, 1, 2, value(210)), 0);
    EXPECT_EQ(table.define(a, 1, 2, value(211)), 1);
    EXPECT_TRUE(table.record(a).layered);
    EXPECT_EQ(table.record(a).by_layer[2]->val, 200.0);
    // The layer is the outer index here although define takes the region first: define(a, 1, 2,
    // ...) fills by_layer_region[2][1].
    EXPECT_EQ(table.record(a).by_layer_region[2][1]->val, 211.0);

    // A compartment-0 definition is the default; compartments come first.
    ParameterRecord& r = table.record(a);
    // From here get(a, 0) gives 5 and no longer the global 2.
    r.compartment0 = value(5);
    r.by_compartment.resize(3, 16);
    // Index 3 is valid after resize(3, 16) because the lists count from 1. Region 3 still holds
    // 31, but get(a, 3) now gives 7.
    r.by_compartment[3] = value(7);
    EXPECT_EQ(table.get(a, 0)->val, 5.0);
    EXPECT_EQ(table.get(a, 3)->val, 7.0);
    EXPECT_EQ(table.get(a, 2)->val, 5.0) << "an empty compartment gives the default";
}

TEST_F(ParameterTable, BadNumbersAreInternalErrors) {
    add("A");
    // With one parameter in the table only 1 is valid; 0 and 2 are its nearest neighbours on
    // either side, and -1 covers negative numbers.
    for (int number : {0, 2, -1}) {
        const RTException e = caught([&] { table.define(number, 0, 0, value(1)); });
        EXPECT_NE(message_of(e).find("UNDEFINED PARAM"), std::string::npos) << number;
        EXPECT_EQ(e.category, 1);
        const RTException g = caught([&] { table.get(number, 0); });
        EXPECT_NE(message_of(g).find("UNDEFINED PARAM"), std::string::npos) << number;
    }
}

TEST_F(ParameterTable, ReferencesWithTheirDependencies) {
    const int a = add("A");
    const int b = add("B");
    const int c = add("C");
    const int d = add("D");
    // Filled by hand, since param_dependencies does not run in this test. add_reference relies on
    // depends being complete already: it adds D because B lists it.
    table.record(b).depends = {static_cast<uint16_t>(d)};
    // A table whose second argument is parameter C and third parameter A:
    // the last one that names a parameter counts.
    TableReference codes;
    codes.args[0] = 1;
    // An argument that names parameter n is stored as 100 + n, so C gives 103 and A gives 101.
    codes.args[1] = static_cast<uint16_t>(100 + c);
    codes.args[2] = static_cast<uint16_t>(100 + a);
    const int ref = table.add_table_reference(codes);
    // Table references are numbered from 1 like parameters, but asking for an unknown one gives
    // null and does not raise.
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(table.table_reference(2), nullptr);

    // The tree is (B + table) * B. B occurs twice so that the results below also show that
    // duplicates are dropped.
    Tree* t = binary(TreeOp::addop, param(b), new Tree(TreeOp::tableval, ref));
    t = binary(TreeOp::mulop, t, param(b));
    // Starts with C in it, to show that add_reference merges into what the list already holds.
    std::vector<uint16_t> list = {static_cast<uint16_t>(c)};
    table.add_reference(t, list);
    // C was there at the start, B comes from the tree, A from the table's third argument and D
    // from B's own uses. The result is in ascending order with each number once.
    EXPECT_EQ(list, (std::vector<uint16_t>{uint16_t(a), uint16_t(b), uint16_t(c), uint16_t(d)}));

    table.record_references(t);
    // The table's own list started empty, so C is absent: it is only the second argument of the
    // table reference, and A is the one that counts.
    EXPECT_EQ(table.references, (std::vector<uint16_t>{uint16_t(a), uint16_t(b), uint16_t(d)}));
    // This tree was never given to the table as a definition, so the test has to free it.
    Free_Tree(&t);
}

TEST_F(ParameterTable, ArrayAndMatrixElementsPerRegion) {
    const int a = add("A");
    // elements_for makes the region's list on first use and returns it for filling; region 0
    // stands for the global list.
    table.elements_for(a, 0).push(value(1));
    table.elements_for(a, 2).push(value(20));
    table.elements_for(a, 2).push(value(21));
    EXPECT_EQ(table.record(a).region_elements.capacity % 16, 0);
    // push() without a tree adds an empty row. Rows count from 1, so the next line puts its value
    // at [1][1].
    table.rows_for(a, 3).push();
    table.rows_for(a, 3)[1].push(value(300));
    table.rows_for(a, 0).push();
    table.rows_for(a, 0)[1].push(value(100));
    struct Case {
        bool regional;
        int region;
        double first;  // first array element (matrix element [1][1]); 0: none held
        double cell;
    };
    // A regional parameter in a region never falls back to the global lists.
    const Case cases[] = {{false, 0, 1, 100}, {false, 2, 1, 100}, {true, 0, 1, 100},
                          {true, 2, 20, 0},   {true, 3, 0, 300},  {true, 1, 0, 0},
                          {true, 40, 0, 0}};
    for (const Case& c : cases) {
        // The flag is set by hand so that the same lists can be read both ways: region 2 gives the
        // global element 1 when it is off and the region's own 20 when it is on.
        table.record(a).regional = c.regional ? 1 : 0;
        const treeVECTOR* list = table.elements_in(a, c.region);
        const treeVECTOR2D* rows = table.rows_in(a, c.region);
        // Zero can stand for "none held" only because no element stored above has the value 0; a
        // new case must keep to that.
        if (c.first) {
            ASSERT_NE(list, nullptr) << c.regional << " region " << c.region;
            EXPECT_EQ((*list)[1]->val, c.first) << c.regional << " region " << c.region;
        } else {
            EXPECT_EQ(list, nullptr) << c.regional << " region " << c.region;
        }
        if (c.cell) {
            ASSERT_NE(rows, nullptr) << c.regional << " region " << c.region;
            EXPECT_EQ((*rows)[1][1]->val, c.cell) << c.regional << " region " << c.region;
        } else {
            EXPECT_EQ(rows, nullptr) << c.regional << " region " << c.region;
        }
    }
    // Depends on the last case having left the regional flag on. With it off, this would be the
    // global list, which has one element.
    EXPECT_EQ(table.elements_in(a, 2)->count, 2);
    for (int number : {0, 2}) {
        EXPECT_NE(message_of(caught([&] { table.elements_in(number, 1); })).find("UNDEFINED PARAM"),
                  std::string::npos);
        EXPECT_NE(message_of(caught([&] { table.rows_for(number, 1); })).find("UNDEFINED PARAM"),
                  std::string::npos);
    }
}

TEST_F(ParameterTable, ClassesAndTextsForTheReader) {
    // The node below is given this string's address, and the table is a fixture member that
    // outlives the test body, so the string has to be static.
    static const BString text("named.pde");
    const int s = add("S");
    const int k = add("K");
    Tree* leaf = new Tree(TreeOp::treestring, &text);
    table.define(s, 0, 0, leaf);
    table.record(s).value_class = 7;
    table.define(k, 0, 0, value(5));
    table.record(k).value_class = 0;
    EXPECT_EQ(table.value_class_of(s), 7);
    EXPECT_EQ(table.value_class_of(k), 0);
    // Unlike get and define, this does not raise for a bad number: it answers 9, the class a newly
    // added parameter has.
    EXPECT_EQ(table.value_class_of(3), 9) << "outside the table";
    // A value known beforehand shows that text_of leaves its output alone when it returns false.
    BString out("untouched");
    EXPECT_FALSE(table.text_of(k, out));
    EXPECT_STREQ(out.c_str(), "untouched");
    EXPECT_TRUE(table.text_of(s, out));
    EXPECT_STREQ(out.c_str(), "named.pde");
}

TEST_F(ParameterTable, ClearFreesEverything) {
    const int a = add("A");
    table.define(a, 0, 0, value(1));
    // Region 2 in layer 1. Together with the lines around it this puts something into several
    // kinds of storage, so that clear has more than the global definition to deal with.
    table.define(a, 2, 1, value(2));
    table.record(a).elements.push(value(3));
    table.elements_for(a, 2).push(value(4));
    table.rows_for(a, 1).push();
    table.rows_for(a, 1)[1].push(value(5));
    table.add_table_reference(TableReference{});
    table.clear();
    EXPECT_EQ(table.count, 0);
    // The record array itself is given up, not just emptied, so the next add has to allocate again
    // and numbering restarts at 1.
    EXPECT_EQ(table.records, nullptr);
    EXPECT_TRUE(table.table_refs.empty());
    EXPECT_EQ(add("B"), 1) << "usable again";
}

// ---------------------------------------------------------------------------
// Lookups by region, layer and compartment.

TEST_F(ParameterTable, LookupPrefersLayerAndRegionThenLayerThenRegion) {
    const int a = add("A");
    table.define(a, 0, 0, value(1));
    EXPECT_EQ(table.lookup(a, 2, 1)->val, 1.0) << "not regional: the global definition";
    table.define(a, 2, 0, value(2));
    EXPECT_EQ(table.lookup(a, 2, 1)->val, 2.0);
    EXPECT_EQ(table.lookup(a, 3, 1)->val, 1.0) << "another region has none";
    // Region 0 with layer 1 means the layer as a whole. Region 2 in layer 1 now has two
    // candidates, 2 from the region and 10 from the layer.
    table.define(a, 0, 1, value(10));
    EXPECT_EQ(table.lookup(a, 2, 1)->val, 10.0) << "the layer wins over the region";
    EXPECT_EQ(table.lookup(a, 2, 0)->val, 2.0);
    table.define(a, 2, 1, value(21));
    EXPECT_EQ(table.lookup(a, 2, 1)->val, 21.0);
    // Region 1 has no definition of its own in layer 1, so the layer's 10 is used and not the
    // global 1.
    EXPECT_EQ(table.lookup(a, 1, 1)->val, 10.0);
    EXPECT_EQ(table.lookup(a, 40, 40)->val, 1.0) << "beyond every list";
    EXPECT_NE(message_of(caught([&] { table.lookup(2, 0, 0); })).find("UNDEFINED PARAM"),
              std::string::npos);
}

TEST_F(ParameterTable, CompartmentDefinitionsReplaceTheirSlot) {
    const int a = add("A");
    table.define(a, 0, 0, value(1));
    // Compartment 0 has its own slot apart from the global definition, which stays in place:
    // lookup still finds 1 at the end while get gives 6.
    table.define_compartment(a, 0, value(5));
    table.define_compartment(a, 0, value(6));
    table.define_compartment(a, 2, value(7));
    table.define_compartment(a, 2, value(8));
    EXPECT_EQ(table.get(a, 0)->val, 6.0);
    EXPECT_EQ(table.get(a, 2)->val, 8.0);
    // Compartment 1 lies within the list, since 2 was defined, but its slot is empty, so the
    // compartment-0 definition applies.
    EXPECT_EQ(table.get(a, 1)->val, 6.0);
    EXPECT_EQ(table.record(a).by_compartment.capacity % 16, 0);
    EXPECT_EQ(table.lookup(a, 0, 0)->val, 1.0) << "lookup starts from the global definition";
    EXPECT_NE(message_of(caught([&] {
                  table.define_compartment(3, 1, value(1));
              })).find("UNDEFINED PARAM"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Dependencies.

/// A table whose definitions carry places in a script file, as the
/// definition actions make them.
class ParameterDependencies : public ParameterTable {
protected:
    // The locations made by at() hold the address of this file, so it must exist for as long as
    // they are used.
    TextFile file;
    ParameterDependencies() { file.set_name("defs.pde"); }
    // Marks only the root node and returns the same tree, so a call can be wrapped around a
    // definition. Only the line differs between definitions, and that is what the tests compare.
    Tree* at(Tree* tree, int line) {
        tree->where = TextLoc(&file, line, 3, line, 9);
        return tree;
    }
    Tree* sum(Tree* a, Tree* b) { return binary(TreeOp::addop, a, b); }
    // The node itself carries the array's number and its left child the index. Matrix elements
    // need a right child too and are built by cell() further down.
    static Tree* element(TreeOp op, int array, Tree* index) {
        Tree* t = new Tree(op, array);
        t->left = index;
        return t;
    }
    std::vector<uint16_t> depends(int p) { return table.record(p).depends; }
};

TEST_F(ParameterDependencies, OrderPutsWhatIsUsedFirst) {
    const int a = add("A");
    const int b = add("B");
    const int c = add("C");
    table.define(a, 0, 0, at(sum(param(b), value(1)), 1));  // a = b + 1
    table.define(b, 0, 0, at(param(c), 2));                 // b = c
    table.define(c, 0, 0, at(value(2), 3));                 // c = 2
    // Returns 0 when no parameter refers to itself directly. A, B and C are numbers 1, 2 and 3, so
    // the order 3, 2, 1 places each one after everything it uses.
    EXPECT_EQ(table.param_dependencies(), 0);
    EXPECT_EQ(depends(a), (std::vector<uint16_t>{2, 3})) << "closed over b's use of c";
    EXPECT_EQ(depends(c), std::vector<uint16_t>{});
    EXPECT_EQ(table.order, (std::vector<uint16_t>{3, 2, 1}));
    EXPECT_FALSE(table.record(a).regional);
}

TEST_F(ParameterDependencies, MutualDefinitionIsRecursive) {
    const int a = add("A");
    const int b = add("B");
    table.define(a, 0, 0, at(param(b), 4));
    table.define(b, 0, 0, at(param(a), 5));
    // Neither definition names its own parameter; the loop shows only once the uses are followed
    // through. That case raises, whereas a direct self-reference is returned to the caller.
    const RTException e = caught([&] { table.param_dependencies(); });
    EXPECT_EQ(message_of(e), "Recursive definition of A\n->A\n");
    EXPECT_EQ(e.category, 100);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 4) << "at A's definition";
    EXPECT_NE(quiet.output.text().find("Recursive definition of A\n->A\n\n"), std::string::npos);
}

TEST_F(ParameterDependencies, ChainListsTheNamesUpToItsOwn) {
    // k = 1, a = b + k, b = a: the chain of A lists its uses numbered up to
    // A itself, here K and A; B, numbered after it, is left out.
    const int k = add("K");
    const int a = add("A");
    const int b = add("B");
    table.define(k, 0, 0, at(value(1), 1));
    table.define(a, 0, 0, at(sum(param(b), param(k)), 2));
    // This closes the loop: A uses B and B uses A. The error is still reported for A, the lower
    // number of the two.
    table.define(b, 0, 0, at(param(a), 3));
    const RTException e = caught([&] { table.param_dependencies(); });
    EXPECT_EQ(message_of(e), "Recursive definition of A\n->K\n->A\n");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
}

TEST_F(ParameterDependencies, LongNamesMakeALongChain) {
    // The message grows with the names; nothing is cut.
    const std::string long_name(300, 'Q');
    const int p = add(long_name.c_str());
    const int q = add("R");
    table.define(p, 0, 0, at(param(q), 1));
    table.define(q, 0, 0, at(param(p), 2));
    const RTException e = caught([&] { table.param_dependencies(); });
    // With 300 letters in the name the message comes to 628 characters: 24 before the first name,
    // 3 between the two, and a final line break.
    EXPECT_EQ(message_of(e), "Recursive definition of " + long_name + "\n->" + long_name + "\n");
}

TEST_F(ParameterDependencies, DirectSelfReferenceIsReturnedNotRaised) {
    const int x = add("X");
    const int a = add("A");
    table.define(x, 0, 0, at(value(1), 1));
    table.define(a, 0, 0, at(sum(param(a), value(1)), 2));  // a = a + 1
    // A self-reference in the global definition has region 0, so the result is simply the
    // parameter's number.
    EXPECT_EQ(table.param_dependencies(), a);
    EXPECT_EQ(table.self_param, a);
    EXPECT_EQ(table.self_region, 0);
    EXPECT_EQ(depends(a), std::vector<uint16_t>{}) << "itself is not among its uses";

    // The same in region 2 reports the region.
    table.define(a, 0, 0, at(value(1), 2));
    // The walk ends at the self-reference: a use after it is not seen.
    table.define(a, 2, 0, at(sum(param(x), sum(param(a), param(x))), 3));
    // The region sits above the low 16 bits: region 2 and parameter 2 give 2 * 65536 + 2 = 131074.
    // With region 0 the same formula gives the bare number.
    EXPECT_EQ(table.param_dependencies(), 2 * 65536 + a);
    EXPECT_EQ(depends(a), std::vector<uint16_t>{uint16_t(x)});
}

TEST_F(ParameterDependencies, UsersOfRegionalParametersBecomeRegional) {
    const int a = add("A");
    const int b = add("B");
    const int c = add("C");
    table.define(a, 0, 0, at(param(b), 1));  // a = b
    table.define(b, 0, 0, at(param(c), 2));  // b = c
    table.define(c, 0, 0, at(value(1), 3));
    table.define(c, 2, 0, at(value(2), 4));  // c differs in region 2
    EXPECT_EQ(table.param_dependencies(), 0);
    // A names only B, and B has no regional definition of its own, so the flag has to travel from
    // C through B. C also has the highest number, so one pass in number order over direct uses
    // would miss A.
    EXPECT_TRUE(table.record(a).regional);
    EXPECT_TRUE(table.record(b).regional);
}

TEST_F(ParameterDependencies, ArrayElementsMayUseOtherElements) {
    IDRecord* name = nullptr;
    const int a = add("A");
    const int k = add("K");
    name = names[0].get();
    name->kind = ArrayName;
    table.define(k, 0, 0, at(value(2), 1));
    // a[1] = 1, a[2] = a[1] + k: a constant other index is harmless.
    table.record(a).elements.push(at(value(1), 2));
    // This is a[2], and its index is 1, so it reads a different element. A is then left out of its
    // own uses and only K remains.
    table.record(a).elements.push(at(sum(element(TreeOp::arrayix, a, value(1)), param(k)), 3));
    EXPECT_EQ(table.param_dependencies(), 0);
    EXPECT_EQ(depends(a), std::vector<uint16_t>{uint16_t(k)});

    struct Case {
        const char* label;
        Tree* index;
    };
    // All three indices lead back to a[2] itself: the constant 2, K, which is defined as 2, and 1
    // + 1. Each index tree is used once, as the loop hands it over to the table.
    const Case self_cases[] = {{"its own element", value(2)},
                               {"an index not yet known", param(k)},
                               {"an index that sums to its own", sum(value(1), value(1))}};
    for (const Case& c : self_cases) {
        // The slot is a plain pointer, so the old tree has to be freed before it is overwritten;
        // define does not come into play here.
        Free_Tree(&table.record(a).elements[2]);
        table.record(a).elements[2] = at(element(TreeOp::arrayix, a, c.index), 3);
        EXPECT_EQ(table.param_dependencies(), a) << c.label;
    }
}

TEST_F(ParameterDependencies, MatrixElementsCompareBothIndices) {
    const int m = add("M");
    names[0]->kind = MatrixName;
    auto cell = [&](int row, int column) {
        Tree* t = new Tree(TreeOp::matrixix, m);
        t->left = value(row);
        t->right = value(column);
        return t;
    };
    table.record(m).rows.push();
    table.record(m).rows[1].push(at(value(1), 1));
    // Same row but another column, so this is a different element; a check of the row alone would
    // report it.
    table.record(m).rows[1].push(at(cell(1, 1), 2));  // m[1][2] = m[1][1]
    EXPECT_EQ(table.param_dependencies(), 0);
    Free_Tree(&table.record(m).rows[1][2]);
    // Now row and column both match the element being defined, which makes it a self-reference.
    table.record(m).rows[1][2] = at(cell(1, 2), 2);  // m[1][2] = m[1][2]
    EXPECT_EQ(table.param_dependencies(), m);
}

TEST_F(ParameterDependencies, TableArgumentsAndFunctionsAreUses) {
    const int a = add("A");
    const int b = add("B");
    const int f = add("F");
    TableReference codes;
    codes.args[0] = 1;
    // B is number 2, so the stored code is 102. A never names B outside this table reference, so
    // its place in the uses can only come from here.
    codes.args[1] = static_cast<uint16_t>(100 + b);
    const int ref = table.add_table_reference(codes);
    table.define(b, 0, 0, at(value(1), 1));
    table.define(f, 0, 0, at(value(3), 2));
    table.define(a, 0, 0,
                 at(sum(new Tree(TreeOp::tableval, ref), new Tree(TreeOp::function, f)), 3));
    EXPECT_EQ(table.param_dependencies(), 0);
    EXPECT_EQ(depends(a), (std::vector<uint16_t>{uint16_t(b), uint16_t(f)}));
    // B and F do not depend on each other and come in number order; A uses both and comes last
    // despite being number 1.
    EXPECT_EQ(table.order, (std::vector<uint16_t>{2, 3, 1}));
}

// ---------------------------------------------------------------------------
// The summary.

std::string read_golden(const char* name) {
    // A file that cannot be opened gives an empty string, so the test fails at its comparison and
    // not here.
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ParameterDependencies, SummaryListsEveryDefinition) {
    const int k = add("K");
    const int heat = add("HEAT");
    const int xs = add("XS");
    const int m = add("M");
    names[2]->kind = ArrayName;
    names[3]->kind = MatrixName;
    table.define(k, 0, 0, value(2));
    table.record(k).value_class = 0;
    // The parameter nodes in this test carry a pointer to their name as well, which param() leaves
    // out. It points into names, so that record must stay in place.
    const BString* k_name = &names[0]->name;
    table.define(heat, 0, 0, binary(TreeOp::mulop, new Tree(TreeOp::param, k, k_name), value(3)));
    // HEAT gets a definition for the region, the layer, both together and compartment 0 besides
    // the global one, so the summary has each kind to show.
    table.define(heat, 2, 0, value(5));
    table.define(heat, 0, 1, value(6));
    table.define(heat, 2, 1, value(7));
    table.define_compartment(heat, 0, value(8));
    table.record(heat).value_class = 0;
    for (int i = 1; i <= 10; ++i) table.record(xs).elements.push(value(i));
    table.record(m).rows.push();
    table.record(m).rows[1].push(value(1));
    table.record(m).rows[1].push(new Tree(TreeOp::param, k, k_name));
    // Works out the uses and the order before the summaries are taken; here HEAT and M both use K.
    table.param_dependencies();

    MemoryFile brief;
    table.summarize(brief.get(), false);
    MemoryFile detailed;
    table.summarize(detailed.get(), true);
    // Both texts are compared in full, so a change in the summary's layout needs both golden files
    // updated with it.
    EXPECT_EQ(brief.text(), read_golden("parameter_summary.golden"));
    EXPECT_EQ(detailed.text(), read_golden("parameter_summary_detailed.golden"));
    const std::string text = brief.text();
    // rfind with position 0 can match only at the very start, so this tests that the summary
    // begins with the heading.
    EXPECT_EQ(text.rfind("\n==========================\n SUMMARIZE PARAMETERS\n"
                         "==========================\n",
                         0),
              0u);
    EXPECT_NE(text.find("Definition\n" + std::string(79, '-') + "\n"), std::string::npos);
}

TEST_F(ParameterTable, NameColumnsBreakAfterTen) {
    for (int i = 0; i < 12; ++i) add("N");
    MemoryFile out;
    // print_name_column takes this by reference and keeps its count of names on the current line
    // here, so the same variable must serve the whole loop.
    int column = 0;
    for (int i = 1; i <= 12; ++i) table.print_name_column(out.get(), i, 4, column);
    // Writes out what is still buffered, so that the text read back is complete.
    std::fflush(out.get());
    const std::string name = "            N";  // " %12.12s"
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += name;
    // The eleventh name starts a new line indented by the 4 passed above; the first line gets no
    // indent. Two names follow, which is why column ends at 2.
    expected += "\n    " + name + name;
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(column, 2);
}

/// A run that serves the reader's parameter questions from a table.
class TableRun : public ScriptTestRun {
public:
    // Serves the overrides below, which mostly just forward to it, so a test fills this table and
    // the reader sees the result.
    class Parameter table;
    int parameter_class(int number) override { return table.value_class_of(number); }
    bool parameter_text(int number, BString& out) override { return table.text_of(number, out); }
    // Asks with 0, so the compartment-0 definition is used if there is one and the global one
    // otherwise; regional values play no part. An undefined number raises from get.
    double parameter_value(int number) override { return evaluate(table.get(number, 0)); }
    void record_parameter_references(Tree* tree) override { table.record_references(tree); }
};

TEST(ParameterTableRun, TheReaderClassifiesNamesFromTheTable) {
    QuietThread quiet;
    TableRun run;
    ScriptRun* slot = &run;
    // The parser data gets the address of the pointer, not of the run, so slot must live as long
    // as data does.
    PDEParserData data{&slot};
    data.values.grow(20);
    static const BString text("t");
    IDRecord* p = run.add_name("P", Parameter);
    IDRecord* s = run.add_name("S", Parameter);
    // The index ties the name to its table entry: it is the number that parameter_class and the
    // other overrides are asked about.
    p->index = static_cast<uint16_t>(run.table.add(p));
    s->index = static_cast<uint16_t>(run.table.add(s));
    // P gets a class but no definition, since the class is enough for the reader to tell what kind
    // of name it is.
    run.table.record(p->index).value_class = 8;
    run.table.define(s->index, 0, 0, new Tree(TreeOp::treestring, &text));
    run.table.record(s->index).value_class = 7;
    BStringVector lines;
    // Lower case on purpose: the names were added as P and S and are still found.
    script_lines(lines, "p s");
    ASSERT_TRUE(data.initialize("script.pde", &lines));
    // The two calls read the line in turn, p first and then s, so they cannot be swapped.
    EXPECT_STREQ(pde_grammar_tables.symbol_names[data.readsymbol(1, false)], "<point.ident>");
    EXPECT_STREQ(pde_grammar_tables.symbol_names[data.readsymbol(2, false)], "<string.ident>");
}

}  // namespace
