// The parameter table: numbering, definitions by slot, lookups, references,
// and what the script reader asks of it through the run.

#include "ScriptTestRun.h"
#include "expr/Tree.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParserData.h"
#include "script/Parameter.h"

namespace {

/// Symbol records for the table's names (the table does not own them).
class ParameterTable : public ::testing::Test {
protected:
    QuietThread quiet;
    class Parameter table;
    std::vector<std::unique_ptr<IDRecord>> names;

    int add(const char* name) {
        names.push_back(std::make_unique<IDRecord>(BString(name), BString(name).hash()));
        return table.add(names.back().get());
    }
    static Tree* value(double x) { return new Tree(x); }
    static Tree* param(int number) { return new Tree(TreeOp::param, number); }
};

TEST_F(ParameterTable, AddNumbersFromOneAndGrows) {
    EXPECT_EQ(add("A"), 1);
    EXPECT_EQ(add("LONGNAME"), 2);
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
    EXPECT_EQ(table.define(a, 0, 0, value(1)), 0);
    EXPECT_EQ(table.define(a, 0, 0, value(2)), 0) << "the global one is replaced";
    EXPECT_EQ(table.get(a, 0)->val, 2.0);
    EXPECT_FALSE(table.record(a).regional);

    EXPECT_EQ(table.define(a, 3, 0, value(30)), 0);
    EXPECT_EQ(table.define(a, 3, 0, value(31)), 1);
    EXPECT_TRUE(table.record(a).regional);
    EXPECT_FALSE(table.record(a).layered);
    EXPECT_EQ(table.record(a).by_region.capacity % 16, 0);
    EXPECT_EQ(table.get(a, 3)->val, 31.0);
    EXPECT_EQ(table.get(a, 2)->val, 2.0) << "an empty slot gives the default";
    EXPECT_EQ(table.get(a, 40)->val, 2.0) << "beyond the slots too";

    EXPECT_EQ(table.define(a, 0, 2, value(200)), 0);
    EXPECT_EQ(table.define(a, 1, 2, value(210)), 0);
    EXPECT_EQ(table.define(a, 1, 2, value(211)), 1);
    EXPECT_TRUE(table.record(a).layered);
    EXPECT_EQ(table.record(a).by_layer[2]->val, 200.0);
    EXPECT_EQ(table.record(a).by_layer_region[2][1]->val, 211.0);

    // A compartment-0 definition is the default; compartments come first.
    ParameterRecord& r = table.record(a);
    r.compartment0 = value(5);
    r.by_compartment.resize(3, 16);
    r.by_compartment[3] = value(7);
    EXPECT_EQ(table.get(a, 0)->val, 5.0);
    EXPECT_EQ(table.get(a, 3)->val, 7.0);
    EXPECT_EQ(table.get(a, 2)->val, 5.0) << "an empty compartment gives the default";
}

TEST_F(ParameterTable, BadNumbersAreInternalErrors) {
    add("A");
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
    table.record(b).depends = {static_cast<uint16_t>(d)};
    // A table whose second argument is parameter C and third parameter A:
    // the last one that names a parameter counts.
    TableReference codes;
    codes.args[0] = 1;
    codes.args[1] = static_cast<uint16_t>(100 + c);
    codes.args[2] = static_cast<uint16_t>(100 + a);
    const int ref = table.add_table_reference(codes);
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(table.table_reference(2), nullptr);

    Tree* t = binary(TreeOp::addop, param(b), new Tree(TreeOp::tableval, ref));
    t = binary(TreeOp::mulop, t, param(b));
    std::vector<uint16_t> list = {static_cast<uint16_t>(c)};
    table.add_reference(t, list);
    EXPECT_EQ(list, (std::vector<uint16_t>{uint16_t(a), uint16_t(b), uint16_t(c), uint16_t(d)}));

    table.record_references(t);
    EXPECT_EQ(table.references, (std::vector<uint16_t>{uint16_t(a), uint16_t(b), uint16_t(d)}));
    Free_Tree(&t);
}

TEST_F(ParameterTable, ArrayAndMatrixElementsPerRegion) {
    const int a = add("A");
    table.elements_for(a, 0).push(value(1));
    table.elements_for(a, 2).push(value(20));
    table.elements_for(a, 2).push(value(21));
    EXPECT_EQ(table.record(a).region_elements.capacity % 16, 0);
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
        table.record(a).regional = c.regional ? 1 : 0;
        const treeVECTOR* list = table.elements_in(a, c.region);
        const treeVECTOR2D* rows = table.rows_in(a, c.region);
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
    EXPECT_EQ(table.elements_in(a, 2)->count, 2);
    for (int number : {0, 2}) {
        EXPECT_NE(message_of(caught([&] { table.elements_in(number, 1); })).find("UNDEFINED PARAM"),
                  std::string::npos);
        EXPECT_NE(message_of(caught([&] { table.rows_for(number, 1); })).find("UNDEFINED PARAM"),
                  std::string::npos);
    }
}

TEST_F(ParameterTable, ClassesAndTextsForTheReader) {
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
    EXPECT_EQ(table.value_class_of(3), 9) << "outside the table";
    BString out("untouched");
    EXPECT_FALSE(table.text_of(k, out));
    EXPECT_STREQ(out.c_str(), "untouched");
    EXPECT_TRUE(table.text_of(s, out));
    EXPECT_STREQ(out.c_str(), "named.pde");
}

TEST_F(ParameterTable, ClearFreesEverything) {
    const int a = add("A");
    table.define(a, 0, 0, value(1));
    table.define(a, 2, 1, value(2));
    table.record(a).elements.push(value(3));
    table.elements_for(a, 2).push(value(4));
    table.rows_for(a, 1).push();
    table.rows_for(a, 1)[1].push(value(5));
    table.add_table_reference(TableReference{});
    table.clear();
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.records, nullptr);
    EXPECT_TRUE(table.table_refs.empty());
    EXPECT_EQ(add("B"), 1) << "usable again";
}

/// A run that serves the reader's parameter questions from a table.
class TableRun : public ScriptTestRun {
public:
    class Parameter table;
    int parameter_class(int number) override { return table.value_class_of(number); }
    bool parameter_text(int number, BString& out) override { return table.text_of(number, out); }
    double parameter_value(int number) override { return evaluate(table.get(number, 0)); }
    void record_parameter_references(Tree* tree) override { table.record_references(tree); }
};

TEST(ParameterTableRun, TheReaderClassifiesNamesFromTheTable) {
    QuietThread quiet;
    TableRun run;
    ScriptRun* slot = &run;
    PDEParserData data{&slot};
    data.values.grow(20);
    static const BString text("t");
    IDRecord* p = run.add_name("P", Parameter);
    IDRecord* s = run.add_name("S", Parameter);
    p->index = static_cast<uint16_t>(run.table.add(p));
    s->index = static_cast<uint16_t>(run.table.add(s));
    run.table.record(p->index).value_class = 8;
    run.table.define(s->index, 0, 0, new Tree(TreeOp::treestring, &text));
    run.table.record(s->index).value_class = 7;
    BStringVector lines;
    script_lines(lines, "p s");
    ASSERT_TRUE(data.initialize("script.pde", &lines));
    EXPECT_STREQ(pde_grammar_tables.symbol_names[data.readsymbol(1, false)], "<point.ident>");
    EXPECT_STREQ(pde_grammar_tables.symbol_names[data.readsymbol(2, false)], "<string.ident>");
}

}  // namespace
