// The keyed lookups of the fit list: equal uses share one item, and every
// key (operator, number, time, second tree, selector names) separates items.
#include <gtest/gtest.h>

#include "expr/FitList.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"

namespace {

Tree* leaf(int variable) {
    return new Tree(TreeOp::varble, variable);
}

TEST(FitKeys, PlainKeysShareOnlyWhenEveryKeyAgrees) {
    FitList fits;
    const int save = op_code(TreeOp::SAVE);
    const int first = fits.find_or_add(leaf(1), 2, save, 0);
    EXPECT_EQ(fits.find_or_add(leaf(1), 2, save, 0), first);
    EXPECT_NE(fits.find_or_add(leaf(2), 2, save, 0), first);                   // argument
    EXPECT_NE(fits.find_or_add(leaf(1), 3, save, 0), first);                   // key number
    EXPECT_NE(fits.find_or_add(leaf(1), 2, op_code(TreeOp::LUMP), 0), first);  // operator
    EXPECT_NE(fits.find_or_add(leaf(1), 2, save, 0.5), first);                 // time
    EXPECT_EQ(fits.count, 5);
    EXPECT_EQ(fits.item(first)->key_number, 2u);
    EXPECT_EQ(fits.item(first)->op, static_cast<uint32_t>(save));
}

TEST(FitKeys, PairsCompareBothTreesAndStayApartFromPlainItems) {
    FitList fits;
    const int fit = op_code(TreeOp::fitfun);
    const int plain = fits.find_or_add(leaf(1), 0, fit, 0);
    const int alone = fits.find_or_add_pair(leaf(1), nullptr, fit);
    // A use without a second tree matches an item without one, whichever lookup made it.
    EXPECT_EQ(alone, plain);
    const int smoothed = fits.find_or_add_pair(leaf(1), new Tree(0.1), fit);
    EXPECT_NE(smoothed, plain);
    EXPECT_EQ(fits.find_or_add_pair(leaf(1), new Tree(0.1), fit), smoothed);
    EXPECT_NE(fits.find_or_add_pair(leaf(1), new Tree(0.2), fit), smoothed);
    // A plain lookup never takes an item with a second tree.
    EXPECT_EQ(fits.find_or_add(leaf(1), 0, fit, 0), plain);
}

TEST(FitKeys, SelectorNamesAreComparedInOrder) {
    FitList fits;
    const int op = op_code(TreeOp::surfint);
    const BString top("top"), box("box");
    const int none = fits.find_or_add_named(leaf(1), 0, nullptr, op);
    const int named = fits.find_or_add_named(leaf(1), 0, &top, op);
    EXPECT_NE(named, none);
    EXPECT_EQ(fits.find_or_add_named(leaf(1), 0, &top, op), named);
    EXPECT_NE(fits.find_or_add_named(leaf(1), 1, &top, op), named);  // selector number
    BStringVector pair, reversed;
    pair.create(0, 2);
    pair.append(top);
    pair.append(box);
    reversed.create(0, 2);
    reversed.append(box);
    reversed.append(top);
    const int listed = fits.find_or_add_list(leaf(1), 0, pair, op);
    EXPECT_EQ(fits.find_or_add_list(leaf(1), 0, pair, op), listed);
    EXPECT_NE(fits.find_or_add_list(leaf(1), 0, reversed, op), listed);
    ASSERT_EQ(fits.item(listed)->selector_names.count, 2);
    EXPECT_STREQ(fits.item(listed)->selector_names[1].c_str(), "top");
    // A one-name list is the named form.
    BStringVector one;
    one.create(0, 1);
    one.append(top);
    EXPECT_EQ(fits.find_or_add_list(leaf(1), 0, one, op), named);
    // Boundary positions have no argument tree at all.
    const int position = fits.find_or_add_named(nullptr, 0, &top, op_code(TreeOp::bxposop));
    EXPECT_EQ(fits.find_or_add_named(nullptr, 0, &top, op_code(TreeOp::bxposop)), position);
    EXPECT_EQ(fits.item(position)->argument, nullptr);
}

}  // namespace
