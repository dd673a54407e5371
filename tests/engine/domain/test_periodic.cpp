// Periodic records: the pair lists, the growth of the record list, the
// renumbered copy for extrusion surfaces, the variable-map print.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DomainTesting.h"
#include "domain/Periodic.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"

using namespace domain_testing;

namespace {

// Checks the records that tie masters to their periodic images. In a pair the first number is the
// master and the second its image, with 0 for an image not yet known. pairs_of turns a PairList,
// which counts from 1, into a standard vector so that whole lists can be compared at once. The
// tests go from single pairs and the growth of the lists to the renumbered copy, the variable map
// and the matching of points.
std::vector<std::pair<int, int>> pairs_of(const PairList& list) {
    std::vector<std::pair<int, int>> out;
    for (int k = 1; k <= list.count; ++k) out.emplace_back(list[k].first, list[k].second);
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST(PairList, AMasterEnteredAloneIsCompletedByItsFirstImage) {
    PairList list;
    EXPECT_EQ(list.lookup(3), 0);
    // Image 0 leaves the pair open, and the next set for master 3 completes it in place, so both
    // calls return pair 1.
    EXPECT_EQ(list.set(3, 0), 1);
    EXPECT_EQ(list.set(3, 7), 1);
    EXPECT_EQ(pairs_of(list), (Pairs{{3, 7}}));
    EXPECT_EQ(list.set(3, 7), 1);  // an existing pair is found again
    EXPECT_EQ(list.set(3, 8), 2);  // a second image gets a pair of its own
    EXPECT_EQ(pairs_of(list), (Pairs{{3, 7}, {3, 8}}));
    // Master 3 has two pairs by now; lookup returns the image of the first.
    EXPECT_EQ(list.lookup(3), 7);
    EXPECT_EQ(list.reverse_lookup(8), 3);
    EXPECT_EQ(list.reverse_lookup(5), 0);
}

TEST(PairList, GrowsFromNothingTo100Then225KeepingThePairs) {
    PairList list;
    EXPECT_EQ(list.capacity, 0);
    list.set(1, 2);
    EXPECT_EQ(list.capacity, 100);
    // The 101st pair is the first past the capacity of 100, and the lookups below show that the
    // earlier pairs survive the growth.
    for (int k = 2; k <= 101; ++k) list.set(k, k + 1);
    EXPECT_EQ(list.capacity, 225);
    EXPECT_EQ(list.count, 101);
    for (int k = 1; k <= 101; ++k) EXPECT_EQ(list.lookup(k), k + 1) << k;

    PairList made;
    made.create(3, 10);
    EXPECT_EQ(pairs_of(made), (Pairs{{0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(made.capacity, 10);
}

TEST(PairList, PrintsTenPairsToALineAndEndsATitledPrint) {
    PairList list;
    EXPECT_EQ(printed([&](FILE* f) { list.print(f, nullptr); }), "");
    EXPECT_EQ(printed([&](FILE* f) { list.print(f, "Edgepairs "); }), "Edgepairs  \n");
    // The tenth pair ends the line by itself, so a titled print adds no second line end. With
    // eleven pairs the untitled print leaves its last line open.
    for (int k = 1; k <= 10; ++k) list.set(k, 0);
    const std::string ten = "(1,0)(2,0)(3,0)(4,0)(5,0)(6,0)(7,0)(8,0)(9,0)(10,0)\n";
    EXPECT_EQ(printed([&](FILE* f) { list.print(f, "J"); }), "J " + ten);
    list.set(11, 12);
    EXPECT_EQ(printed([&](FILE* f) { list.print(f, nullptr); }), ten + "(11,12)");
    EXPECT_EQ(printed([&](FILE* f) { list.print(f, "J"); }), "J " + ten + "(11,12)\n");
}

TEST(PeriodicList, OneMoreGrowsByASixthAndCountsOnce) {
    PeriodicList list;
    EXPECT_EQ(list.one_more(), 1);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_EQ(list.count, 1);
    // The fifth record no longer fits in 4 slots. The division is in integers: 24 / 5 is 4, and 4
    // + 4 gives 8.
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(list.one_more(), k);
    EXPECT_EQ(list.capacity, 8);  // 4·6/5 + 4
    for (int k = 1; k <= 5; ++k) ASSERT_NE(list[k], nullptr) << k;
    EXPECT_DOUBLE_EQ(list[1]->tolerance, 1e-9);
    EXPECT_EQ(list[1]->map, nullptr);
    // A new transform holds 0 where the identity has 1, so a caller has to set it before matching
    // points.
    EXPECT_EQ(list[1]->warp_to.m[0][0], 0.0);

    list.resize(2, 3);  // room suffices: only the count changes
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.capacity, 8);
    EXPECT_EQ(list.one_more(), 3);  // the leftover third record is replaced
    list.destruct();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
}

TEST(PeriodicList, CopyCarriesTheRecordsAndRenumbersThePairs) {
    PeriodicList source;
    Periodic& p = *source[source.one_more()];
    p.extrusion_periodic = 1;
    p.weights.create(2, 2);
    p.weights[1] = -1;
    p.weights[2] = 1;
    p.variable_map.create(2, 2);
    p.variable_map[1] = 2;
    p.variable_map[2] = 1;
    p.map = new Tree(3.5);
    p.tolerance = 0.5;
    p.joint_pairs.set(1, 2);
    // An image of 0 means none and stays 0 under the renumbering, while master 3 becomes 13.
    p.joint_pairs.set(3, 0);
    p.edge_pairs.set(2, 4);
    p.face_pairs.set(1, 1);
    p.coefficient_pairs.set(5, 6);
    source.one_more();

    // Indexed by the old number, these vectors give the new one: joints 1 and 2 become 11 and 12.
    // An empty vector, as for the faces, leaves the numbers alone.
    NVector joints, edges, faces;  // faces stay as they are
    joints.create(3, 3);
    joints[1] = 11;
    joints[2] = 12;
    joints[3] = 13;
    edges.create(4, 4);
    edges[2] = 22;
    edges[4] = 24;

    PeriodicList copy;
    copy.copy_plist(source, false, joints, edges, faces);
    ASSERT_EQ(copy.count, 2);
    const Periodic& c = *copy[1];
    EXPECT_EQ(c.extrusion_periodic, 1);
    EXPECT_EQ(c.weights.length, 2);
    EXPECT_EQ(c.weights[1], -1);
    EXPECT_EQ(c.variable_map[1], 2);
    ASSERT_NE(c.map, nullptr);
    EXPECT_NE(c.map, p.map);  // a deep copy, freed with its record
    EXPECT_TRUE(Tree::same_tree(c.map, p.map));
    // The tolerance of 0.5 is not carried over; the copy has the default of a new record. The
    // coefficient pairs are left out too.
    EXPECT_DOUBLE_EQ(c.tolerance, 1e-9);
    EXPECT_EQ(pairs_of(c.joint_pairs), (Pairs{{11, 12}, {13, 0}}));
    EXPECT_EQ(pairs_of(c.edge_pairs), (Pairs{{22, 24}}));
    EXPECT_EQ(pairs_of(c.face_pairs), (Pairs{{1, 1}}));
    EXPECT_EQ(c.coefficient_pairs.count, 0);

    PeriodicList bare;
    // With true the copy leaves out the pairs but still carries the variable map.
    bare.copy_plist(source, true, joints, edges, faces);
    ASSERT_EQ(bare.count, 2);
    EXPECT_EQ(bare[1]->variable_map[2], 1);
    EXPECT_EQ(bare[1]->joint_pairs.count + bare[1]->edge_pairs.count + bare[1]->face_pairs.count,
              0);

    // A member the renumbering does not cover is an inconsistency, not a
    // silently kept number.
    NVector short_map;
    // Length 1 covers joint 1 only, and the first pair already needs joint 2.
    short_map.create(1, 1);
    PeriodicList bad;
    EXPECT_THAT(error_of([&] { bad.copy_plist(source, false, short_map, edges, faces); }),
                testing::HasSubstr("PERIODIC RENUMBERING OUT OF RANGE"));
}

TEST(Periodic, PrintMapShowsOnlyVariablesCarriedToAnother) {
    BStringVector names;
    names.append("u");
    names.append("v");
    names.append("w");
    Periodic p;
    p.weights.create(3, 3);
    p.weights.fill(-1);
    p.variable_map.create(3, 3);
    // Variables mapped to themselves print nothing, even with the weight of -1 set above.
    for (int k = 1; k <= 3; ++k) p.variable_map[k] = k;
    EXPECT_EQ(printed([&](FILE* f) { p.print_map(f, &names); }), "");
    // Now u goes to v with weight -1, shown as a minus sign, and v to u with weight 1. The third
    // variable still maps to itself and is left out. Without names the numbers are printed.
    p.variable_map[1] = 2;
    p.variable_map[2] = 1;
    p.weights[2] = 1;
    EXPECT_EQ(printed([&](FILE* f) { p.print_map(f, &names); }), " u:-v v:u");
    EXPECT_EQ(printed([&](FILE* f) { p.print_map(f, nullptr); }), " 1:-2 2:1");
}

TEST(Periodic, ImageMatchUsesTheTransformOfTheDirection) {
    Periodic p;
    p.warp_to.identity();
    p.warp_to.translate(-1, 0, 0);  // image = p + (1, 0, 0)
    p.warp_from.identity();
    p.warp_from.translate(1, 0, 0);
    p.tolerance = 1e-6;
    // With true the second point must be the image of the first, 1 higher in x; false checks the
    // opposite direction. The last call misses by 1e-5 in z, above the tolerance of 1e-6.
    EXPECT_TRUE(p.image_match({0, 2, 0}, {1, 2, 0}, true));
    EXPECT_FALSE(p.image_match({0, 2, 0}, {1, 2, 0}, false));
    EXPECT_TRUE(p.image_match({1, 2, 0}, {0, 2, 0}, false));
    EXPECT_FALSE(p.image_match({0, 2, 0}, {1, 2, 1e-5}, true));
}

TEST(PeriodicList, PrintListsEveryRecordWithItsPairs) {
    PeriodicList list;
    list[list.one_more()]->joint_pairs.set(1, 2);
    list[list.one_more()]->edge_pairs.set(3, 4);
    EXPECT_EQ(printed([&](FILE* f) { list.print(f, "PERIODICS"); }),
              "\n        PERIODICS\n"
              "PERIODIC 1\nJointpairs  (1,2)\nEdgepairs  \nFacepairs  \n"
              "PERIODIC 2\nJointpairs  \nEdgepairs  (3,4)\nFacepairs  \n");
}
