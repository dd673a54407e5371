// The boundary-condition table: records shared by equal conditions, tag
// sets interned, the priority merge of two sets and the set dump.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "LogCapture.h"
#include "control/PDEData.h"
#include "expr/Tree.h"
#include "runtime/RTException.h"
#include "expr/BCSetList.h"

namespace {

// Makes a constant leaf. The tests pass each one straight on to the table and never delete it
// themselves.
Tree* number(double v) {
    Tree* t = new Tree(TreeOp::realval);
    t->val = v;
    return t;
}

/// A tag vector of the given indices.
struct tags {
    // Positions count from 1, one per variable, and each entry is cut to 16 bits. The conversion
    // below returns a reference to this member, so a temporary passed as an argument is valid
    // until the full expression ends.
    NVector v;
    tags(std::initializer_list<int> values) {
        v.create(static_cast<int32_t>(values.size()), static_cast<int32_t>(values.size()));
        int32_t i = 0;
        for (int x : values) v[++i] = static_cast<uint16_t>(x);
    }
    operator const NVector&() const { return v; }
};

// Joins the entries from position 1 with commas, so {1, 0} gives "1,0" and an empty vector gives
// an empty string.
std::string listed(const NVector& v) {
    std::string s;
    for (int32_t i = 1; i <= v.length; ++i) s += (i > 1 ? "," : "") + std::to_string(v[i]);
    return s;
}

// Each test starts with an empty table, so record and set indices count from 1 in the order the
// test creates them. Moving a call changes the numbers expected after it.
class BCTables : public ::testing::Test {
protected:
    BCSetList table;
    /// A record of the kind and level for variable 1 with value v.
    int record(int kind, int level, double v, int variable = 1) {
        // A new tree goes in on each call, so two calls that return the same index show that trees
        // are compared by content, not by address.
        return table.find_or_add(number(v), kind, variable, level);
    }
};

TEST_F(BCTables, EqualConditionsShareOneRecordAndLevelsTellApart) {
    const int a = record(bc_value, 0, 1.0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(record(bc_value, 0, 1.0), a);
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(record(bc_value, 1, 1.0), 2);     // another level
    EXPECT_EQ(record(bc_value, 0, 2.0), 3);     // another value
    EXPECT_EQ(record(bc_natural, 0, 1.0), 4);   // another kind
    EXPECT_EQ(record(bc_value, 0, 1.0, 2), 5);  // another variable
    // A condition of no kind gets index 0, the index for "no condition", and adds no record: the
    // count below is still 5.
    EXPECT_EQ(table.find_or_add(number(3), bc_none, 1, 0), 0);
    EXPECT_EQ(table.count, 5);
    // Point conditions always get a record of their own.
    const int p = table.append();
    // This repeats the content of record 1 and still keeps the appended index 6, because set()
    // fills the given record without looking for an equal one.
    table.set(p, number(1.0), bc_value, 1, 0);
    EXPECT_EQ(p, 6);
    EXPECT_EQ(table.kind_of(0), 0);
    EXPECT_EQ(table.level_of(2), 1);
}

TEST_F(BCTables, TheNinthRecordGrowsTheArrayAndEarlierOnesStay) {
    // Eight different values fill the first capacity exactly, so the next record has to grow the
    // array.
    for (int k = 1; k <= 8; ++k) record(bc_value, 0, k);
    EXPECT_EQ(table.capacity, 8);
    // The address is taken before the growth. Comparing it afterwards shows that a reference to a
    // record survives later additions.
    BCRecord* first = &table[1];
    EXPECT_EQ(record(bc_value, 0, 9), 9);
    EXPECT_EQ(table.capacity, 16);
    EXPECT_EQ(&table[1], first);
    EXPECT_EQ(table[9].expression->val, 9);
}

TEST_F(BCTables, TagSetsAreInternedAndZeroVectorsNeverStored) {
    EXPECT_EQ(table.tags.find_or_add(tags({0, 0, 0})), 0);
    // An empty vector counts as a zero vector: both give set 0, which means no conditions.
    EXPECT_EQ(table.tags.find_or_add(NVector()), 0);
    EXPECT_EQ(table.tags.find_or_add(tags({1, 0})), 1);
    EXPECT_EQ(table.tags.find_or_add(tags({1, 0, 0})), 2);  // another length
    EXPECT_EQ(table.tags.find_or_add(tags({1, 0})), 1);
    EXPECT_EQ(table.tags.count, 2);
    // Nine new sets, (0,2) to (0,10), join the two stored ones and make 11. Set 1 must still read
    // back unchanged after that.
    for (int k = 2; k <= 10; ++k) table.tags.find_or_add(tags({0, k}));
    EXPECT_EQ(table.tags.count, 11);
    EXPECT_EQ(listed(table.tags[1]), "1,0");
}

// Each case merges a one-variable source into a one-variable target. Between value kinds a higher
// level wins silently, while an equal or lower level leaves the target and reports a conflict
// unless the trees are equal. Across kinds the kind decides: the level 0 value replaces the point
// load although that has level 3.
TEST_F(BCTables, MergeFollowsThePriorityOfKindsAndLevels) {
    const int val0 = record(bc_value, 0, 1.0);
    const int val0b = record(bc_value, 0, 2.0);
    const int val1 = record(bc_value, 1, 3.0);
    const int nat0 = record(bc_natural, 0, 1.0);
    const int nat1 = record(bc_natural, 1, 2.0);
    const int jump = record(bc_jump, 0, 1.0);
    const int lpt = record(bc_load_point, 3, 1.0);
    const int equ = record(bc_equation, 0, 1.0);
    const int nrm = record(bc_normal, 0, 1.0);
    const int tan = record(bc_tangential, 0, 1.0);
    const int fix0 = record(bc_fixed, 0, 1.0);
    const int vel0 = record(bc_velocity, 0, 4.0);
    struct Case {
        const char* label;
        // Target, source and kept are record indices, with 0 for none. Conflict is the number of
        // the variable in conflict, here 1, or 0.
        int target, source, kept, conflict;
    } cases[] = {
        {"value over nothing", 0, val0, val0, 0},
        {"value over natural", nat0, val0, val0, 0},
        {"natural under value", val0, nat0, val0, 0},
        {"equal levels keep the first value", val0, val0b, val0, 1},
        {"higher level value overrides", val0, val1, val1, 0},
        {"lower level value conflicts", val1, val0, val1, 1},
        {"value under jump", jump, val0, jump, 0},
        {"jump over value", val0, jump, jump, 0},
        {"point load over value", val0, lpt, lpt, 0},
        {"natural of higher level", nat0, nat1, nat1, 0},
        {"natural of lower level", nat1, nat0, nat1, 0},
        {"natural over nothing", 0, nat0, nat0, 0},
        {"equation never overrides", 0, equ, 0, 0},
        {"value over equation", equ, val0, val0, 0},
        {"normal derivative never overrides", nat0, nrm, nat0, 0},
        {"tangential derivative never overrides", 0, tan, 0, 0},
        {"equal trees of two value kinds do not conflict", val0, fix0, val0, 0},
        {"two value kinds of different trees conflict", fix0, vel0, fix0, 1},
        {"point load over jump", jump, lpt, lpt, 0},
        {"value over point load", lpt, val0, val0, 0},
    };
    for (const Case& c : cases) {
        // The merge writes into its target, so each case needs a fresh vector.
        tags target_tags({c.target});
        NVector& target = target_tags.v;
        EXPECT_EQ(table.tags.merge_into(target, tags({c.source})), c.conflict) << c.label;
        EXPECT_EQ(target[1], c.kept) << c.label;
    }
    // A longer source lengthens the target; the conflict names the variable.
    tags target_tags({0});
    NVector& target = target_tags.v;
    const int val2 = record(bc_value, 0, 5.0, 2);
    const int val2b = record(bc_value, 0, 6.0, 2);
    // The target has length 1 and the source length 2. Variable 1 goes from nothing to nat0, and
    // variable 2 is taken over into the added position.
    EXPECT_EQ(table.tags.merge_into(target, tags({nat0, val2})), 0);
    EXPECT_EQ(listed(target), std::to_string(nat0) + "," + std::to_string(val2));
    // Variable 1 changes from nat0 to val0 without conflict. Variable 2 has 5 against 6 at the
    // same level, so val2 stays and the result is 2, the variable's number. The change to variable
    // 1 is kept despite the conflict.
    EXPECT_EQ(table.tags.merge_into(target, tags({val0, val2b})), 2);
    EXPECT_EQ(listed(target), std::to_string(val0) + "," + std::to_string(val2));
}

// The arguments and results are set indices, not record indices. Set 0 is neutral on either side,
// and priority decides rather than argument order: value and natural give the value's set both
// ways round.
TEST_F(BCTables, CombineOverridesTheFirstSetByTheSecond) {
    const int val = record(bc_value, 0, 1.0);
    const int nat = record(bc_natural, 0, 1.0);
    const int jump = record(bc_jump, 0, 1.0);
    const int a = table.tags.find_or_add(tags({val}));
    const int b = table.tags.find_or_add(tags({nat}));
    const int c = table.tags.find_or_add(tags({jump}));
    EXPECT_EQ(table.tags.combine(0, b), b);
    EXPECT_EQ(table.tags.combine(a, 0), a);
    EXPECT_EQ(table.tags.combine(a, a), a);
    EXPECT_EQ(table.tags.combine(a, b), a);  // the value stays
    EXPECT_EQ(table.tags.combine(a, c), c);  // a jump replaces it
    EXPECT_EQ(table.tags.combine(b, a), a);
}

TEST_F(BCTables, RegionIndexFindsThePositionOrRaises) {
    const int k = record(bc_value, 0, 1.0);
    table[k].regions.push(4);
    table[k].regions.push(2);
    // The result is the position in the list, counted from 1: region 2 was pushed second.
    EXPECT_EQ(table[k].region_index(2), 2);
    MemoryFile out;
    ThreadContext* context = current_context();
    FILE* saved = context->out;
    // The error also writes to the thread's output, which is redirected here to be read. The catch
    // below keeps the exception from skipping the line that puts the old stream back.
    context->out = out.get();
    try {
        table[k].region_index(3);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("Look Up BC in Unlisted Region"),
                  std::string::npos);
    }
    context->out = saved;
    // The search from position 0 makes this a prefix test: the region asked for, the number of
    // listed regions, then the list in push order.
    EXPECT_EQ(out.text().rfind("UNLISTED REGION 3 OF 2: 4 2\n", 0), 0u);
}

TEST_F(BCTables, SetDumpNamesEveryFieldVariable) {
    PDEData problem;
    // Slot 0 is unused, so three variables need four slots.
    problem.variables.resize(4);
    problem.variables[1].name.assign("u");
    problem.variables[2].name.assign("g");
    problem.variables[2].global = true;
    problem.variables[3].name.assign("temp");
    problem.variable_count = 3;
    const int v = record(bc_value, 0, 1.0, 3);
    // A record must sit at the position of its own variable: v belongs to variable 3, so two zeros
    // come first.
    const int set = table.tags.find_or_add(tags({0, 0, v}));
    MemoryFile out;
    table.tags.print(out.get(), problem);
    // The global g gets no entry. The field variable u has no condition and is printed as natural
    // with index 0.
    EXPECT_EQ(out.text(),
              "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n"
              "BC SET   1: BC(   u)= nat(0)\n            BC(temp)= val(1)\n            \n");
    // A set that names another variable's record is inconsistent.
    const int wrong = table.tags.find_or_add(tags({v}));
    try {
        table.tags.print_set(out.get(), wrong, problem);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("BC variable mismatch"), std::string::npos);
    }
    EXPECT_EQ(set, 1);
    // The backslashes keep two question marks and a parenthesis from being read as a trigraph for
    // an opening bracket.
    EXPECT_STREQ(bc_kind_text(99), " ?\?\?(");
    EXPECT_STREQ(bc_kind_text(bc_fixed), " fix(");
}

}  // namespace
