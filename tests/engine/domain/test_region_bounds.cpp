// Region boxes: the union of the boxes of the edges of a region's loops,
// widened by a thousandth of the extent on each axis.
#include <gtest/gtest.h>

#include "DomainTesting.h"

using namespace domain_testing;

namespace {

/// A region bounded by the loops given, each a list of signed edge numbers.
int region_of(Domain& d, std::initializer_list<std::initializer_list<int>> loops) {
    const int r = d.regions.add(0, 0, 1);
    for (const auto& edges : loops) {
        const int l = d.loops.new_loop();
        for (int e : edges) d.loops.set_edge(l, e);
        d.regions[r]->loops.push(l);
    }
    return r;
}

TEST(RegionBounds, UnionOfTheLoopEdgesWidenedByAThousandth) {
    Domain d;
    // A 2 x 1 rectangle; the loop runs its last edge backwards.
    const int a = line_edge(d, 0, 0, 2, 0).number;
    const int b = line_edge(d, 2, 0, 2, 1).number;
    const int c = line_edge(d, 2, 1, 0, 1).number;
    const int e = line_edge(d, 0, 0, 0, 1).number;
    const int square = region_of(d, {{a, b, c, -e}});
    // A quarter circle of radius 1 about (5, 0) from (6, 0) to (5, 1), closed
    // by two lines, in a second loop of the same region as a hole.
    const int arc = arc_edge(d, 5, 0, 1, 6, 0, 5, 1).number;
    const int arc_region = region_of(d, {{arc}, {a}});
    const int bare = region_of(d, {});
    d.bound_regions();

    const DRect3& s = d.regions[square]->box;
    // Widening by 0.001 of an extent of 2 and of 1.
    EXPECT_DOUBLE_EQ(s.xmin, -0.002);
    EXPECT_DOUBLE_EQ(s.xmax, 2.002);
    EXPECT_DOUBLE_EQ(s.ymin, -0.001);
    EXPECT_DOUBLE_EQ(s.ymax, 1.001);
    EXPECT_DOUBLE_EQ(s.zmin, 0);
    EXPECT_DOUBLE_EQ(s.zmax, 0);

    // Both loops count: x from 0 (edge a) to 6 (the arc), y from 0 to 1.
    const DRect3& q = d.regions[arc_region]->box;
    EXPECT_DOUBLE_EQ(q.xmin, -0.006);
    EXPECT_DOUBLE_EQ(q.xmax, 6.006);
    EXPECT_DOUBLE_EQ(q.ymax, 1.001);

    const DRect3& none = d.regions[bare]->box;
    EXPECT_GT(none.xmin, 1e300);
    EXPECT_LT(none.xmax, -1e300);
}

}  // namespace
