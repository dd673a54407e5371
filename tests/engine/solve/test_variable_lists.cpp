// The variable records and the rows of variable bit sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "control/PDEData.h"
#include "runtime/RTException.h"
#include "expr/ScriptSymbols.h"
#include "expr/VariableList.h"
#include "expr/VariableSetList.h"

namespace {

// An exception without text gives an empty string, since building a std::string from a null
// pointer is undefined; a search in it then finds nothing and the check fails cleanly.
std::string message_of(const RTException& e) {
    return e.message.get() ? e.message.get() : "";
}

// The array starts with room for 32 records. The 32nd still fits and the 33rd doubles the room to
// 64.
TEST(VariableList, AppendNumbersRecordsAndTheThirtyThirdGrowsTheArray) {
    VariableList list;
    std::vector<IDRecord*> names;
    TextLoc where;
    where.line = 7;
    const VariableRecord* first = nullptr;
    for (int k = 1; k <= 33; ++k) {
        names.push_back(new IDRecord(BString(("v" + std::to_string(k)).c_str()), 0));
        EXPECT_EQ(list.append(names.back(), where, k <= 30 ? 1 : 2), k);
        // The address is taken before the growth and compared after it, which shows that growing
        // moves no record.
        if (k == 1) first = &list[1];
        if (k == 32) {
            EXPECT_EQ(list.capacity, 32);
        }
    }
    EXPECT_EQ(list.capacity, 64);
    EXPECT_EQ(list.count, 33);
    EXPECT_EQ(&list[1], first) << "records keep their place when the array grows";
    EXPECT_STREQ(list[1].name.c_str(), "v1");
    EXPECT_STREQ(list[33].name.c_str(), "v33");
    EXPECT_EQ(list[33].symbol, names.back());
    EXPECT_EQ(list[33].declared_at.line, 7);
    // Records 30 and 31 lie on either side of the switch in the loop above: kind 1 gives a field
    // and no global flag, kind 2 a global without a field.
    struct Expect {
        int k, kind;
        bool global;
        int field;
    } cases[] = {{1, 1, false, 1}, {30, 1, false, 1}, {31, 2, true, 0}};
    for (const Expect& c : cases) {
        EXPECT_EQ(list[c.k].kind, c.kind) << c.k;
        EXPECT_EQ(list[c.k].global, c.global) << c.k;
        EXPECT_EQ(list[c.k].field, c.field) << c.k;
        EXPECT_EQ(list[c.k].error_weight, 1.0) << c.k;
        EXPECT_EQ(list[c.k].threshold, 0.0) << c.k;
        EXPECT_EQ(list[c.k].work.length, 0) << c.k;
    }
    // The vector view counts the blank entry 0.
    EXPECT_EQ(list.size(), 34u);
    // The size includes entry 0, so 3 leaves records 1 and 2.
    list.resize(3);
    EXPECT_EQ(list.count, 2);
    EXPECT_STREQ(list[2].name.c_str(), "v2");
    for (IDRecord* r : names) delete r;
}

TEST(VariableList, TheProblemNumbersItsVariablesThroughTheList) {
    PDEData problem;
    EXPECT_TRUE(problem.variables.empty());
    // Three entries are the blank one and variables 1 and 2. The count is set by hand to match,
    // and variable(3) must then throw.
    problem.variables.resize(3);
    problem.variables[2].name.assign("w");
    problem.variable_count = 2;
    EXPECT_STREQ(problem.variable(2).name.c_str(), "w");
    EXPECT_THROW(problem.variable(3), RTException);
}

TEST(VariableSetList, SetChecksItsRangeAndAcceptsRowAndVariableZero) {
    // Rows run from 0 to 4 and variables from 0 to 40, both ends included; the rejected cases lie
    // one step outside.
    VariableSetList list(4, 40, 0);
    struct Case {
        int row, variable;
        bool accepted;
    } cases[] = {{0, 0, true},   {4, 40, true},  {5, 1, false},
                 {1, 41, false}, {-1, 1, false}, {1, -1, false}};
    for (const Case& c : cases) {
        if (c.accepted) {
            list.set(c.row, c.variable);
            EXPECT_TRUE(list.test(c.row, c.variable)) << c.row << "," << c.variable;
            continue;
        }
        try {
            list.set(c.row, c.variable);
            ADD_FAILURE() << "accepted " << c.row << "," << c.variable;
        } catch (const RTException& e) {
            EXPECT_NE(message_of(e).find("Bad call to VariableSetList::set"), std::string::npos);
        }
    }
    // Bit b is bit 31 - b mod 32 of word b / 32: variable 0 is the top bit
    // of the first word, 40 lies in the second word.
    EXPECT_EQ(static_cast<uint32_t>(list.sets(1, 1)), 0x80000000u);
    // Both indices of sets are one above the row and the word: row 4 is 5, and 40 / 32 = 1 is word
    // 2. 40 mod 32 = 8 gives bit 31 - 8 = 23.
    EXPECT_EQ(static_cast<uint32_t>(list.sets(5, 2)), 1u << (31 - 8));
    EXPECT_FALSE(list.test(4, 39));
}

TEST(VariableSetList, NextWalksTheRowAcrossTheWordBoundary) {
    VariableSetList list(2, 64, 0);
    EXPECT_EQ(list.next(1, 0), 0) << "an empty row";
    EXPECT_FALSE(list.any(1));
    // 31 is the last bit of the first word, 32 and 33 open the second, and 64 opens a third. They
    // are set out of order, yet the walk must return them ascending.
    for (int b : {33, 31, 32, 64}) list.set(1, b);
    std::vector<int> seen;
    // next looks above the variable it is given and returns 0 at the end, so a walk begun at 0
    // does not report variable 0.
    for (int b = list.next(1, 0); b > 0; b = list.next(1, b)) seen.push_back(b);
    EXPECT_EQ(seen, (std::vector<int>{31, 32, 33, 64}));
    EXPECT_TRUE(list.any(1));
    EXPECT_FALSE(list.any(2));
}

TEST(VariableSetList, PushGrowsAFullListAndKeepsItsRows) {
    VariableSetList list(0, 35, 100);
    for (int r = 1; r <= 100; ++r) {
        EXPECT_EQ(list.push(1000 + r), r);
        // Row 36 gets variable 0, as does row 72. There next returns 0 just as for an empty row,
        // which still equals r % 36 below.
        list.set(r, r % 36);
    }
    EXPECT_EQ(list.capacity, 100);
    EXPECT_EQ(list.push(5), 101);
    // The full list grew by 33, a third of its 100 rows.
    EXPECT_EQ(list.capacity, 133);
    for (int r = 1; r <= 100; ++r) {
        ASSERT_EQ(list.ids[r], 1000 + r);
        ASSERT_EQ(list.next(r, 0), r % 36) << r;
        ASSERT_EQ(list.next(r, r % 36), 0) << r;
    }
    EXPECT_FALSE(list.any(101)) << "a pushed row starts clear";
    // Id 1007 is found in row 7, while the unknown 77 is appended after row 101.
    EXPECT_EQ(list.find_or_push(1007), 7);
    EXPECT_EQ(list.find_or_push(77), 102);
    // Afterwards each id checked equals its row number and the bits are gone: row 7 held variable
    // 7 until now.
    list.identity();
    EXPECT_EQ(list.ids[102], 102);
    EXPECT_FALSE(list.any(7));
}

TEST(VariableSetList, ResizeKeepsTheStoredWords) {
    VariableSetList list;
    list.resize(3, 10, "vbccofs");
    EXPECT_STREQ(list.name, "vbccofs");
    list.set(2, 9);
    // The third argument is a capacity here and was a name above. Room for 12 rows is reserved
    // though only 6 are in use.
    list.resize(6, 10, 12);
    EXPECT_EQ(list.capacity, 12);
    EXPECT_TRUE(list.test(2, 9));
    EXPECT_EQ(list.rows, 6);
}

TEST(VariableSetList, PrintLaysTheRowsOutInColumns) {
    struct Case {
        const char* label;
        int third_id;
        const char* expected;
    } cases[] = {
        {"three lines", 30,
         "SETS DB=0\n"
         "     10 ( 1 3)  \t|     40 ()      \t\n"
         "     20 ( 2)    \t|     50 ( 1 2 3)\t\n"
         "     30 ()      \t\n"},
        {"a line of ids summing to 0 is skipped", 0,
         "SETS DB=0\n"
         "     10 ( 1 3)  \t|     40 ()      \t\n"
         "     20 ( 2)    \t|     50 ( 1 2 3)\t\n"},
    };
    for (const Case& c : cases) {
        VariableSetList list(0, 3, 0);
        for (int id : {10, 20, c.third_id, 40, 50}) list.push(id);
        list.set(1, 1);
        list.set(1, 3);
        list.set(2, 2);
        for (int b : {1, 2, 3}) list.set(5, b);
        MemoryFile out;
        list.print(out.get(), "SETS", 2);
        EXPECT_EQ(out.text(), c.expected) << c.label;
    }
}

}  // namespace
