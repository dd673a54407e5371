// The equation list and the equation groups the script reader fills.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "expr/Equation.h"
#include "expr/EquationGroup.h"
#include "expr/Tree.h"
#include "runtime/RTException.h"

namespace {

TEST(EquationList, GrowsByEightAndKeepsItsEquations) {
    PDEData* problem = nullptr;
    EquationList list;
    list.pde = &problem;
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(list.add(k == 8 ? 3 : 1), k);
        list.set_tree(k, new Tree(static_cast<double>(k)));
    }
    EXPECT_EQ(list.capacity, 8);
    const Equation* eighth = &list.at(8);
    EXPECT_EQ(list.add(2), 9);
    EXPECT_EQ(list.capacity, 16);
    EXPECT_EQ(&list.at(8), eighth);
    EXPECT_EQ(list.at(8).kind, 3u);
    EXPECT_EQ(list.at(9).kind, 2u);
    EXPECT_EQ(list.at(9).index, 9);
    EXPECT_EQ(list.at(9).pde, &problem);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(list.at(k).tree->val, k);
    // Replacing a tree frees the old one (the sanitizer build checks).
    list.set_tree(1, new Tree(10.0));
    EXPECT_EQ(list.at(1).tree->val, 10.0);
}

TEST(EquationList, UnknownNumbersAreInternalErrors) {
    LogCapture log;
    EquationList list;
    list.add(1);
    for (int k : {0, 2}) {
        try {
            list.set_tree(k, new Tree(1.0));
            ADD_FAILURE() << k;
        } catch (const RTException& e) {
            EXPECT_NE(std::string(e.message.get()).find("UNDEFINED EQUATION"), std::string::npos);
        }
    }
}

TEST(EquationGroupList, NumbersGroupsFromOneAndHoldsNine) {
    LogCapture log;
    PDEData* problem = nullptr;
    EquationGroupList groups(&problem);
    for (int k = 1; k <= EquationGroupList::most_groups; ++k)
        EXPECT_EQ(groups.add(k == 1 ? 1 : 2), k);
    groups.at(2).add(3, 7, true);
    groups.at(2).add(1, 8, false);
    EXPECT_EQ(groups.at(2).DoVars.length, 2);
    EXPECT_EQ(groups.at(2).DoEqs[2], 8);
    EXPECT_EQ(groups.at(2).Tdep[1], 1);
    EXPECT_EQ(groups.at(2).pde, &problem);
    EXPECT_THROW(groups.add(4), RTException) << "a tenth group would not fit";
    groups.reset(&problem);
    EXPECT_EQ(groups.count, 0);
    EXPECT_EQ(groups.groups[2].DoVars.length, 0);
    EXPECT_EQ(groups.add(8), 1);
}

}  // namespace
