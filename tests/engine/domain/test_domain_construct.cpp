// The geometric steps of domain construction on small hand-built domains:
// joints on edges and crossing edges split, edge sides tagged, regions and
// live bits of joints, fixed points, material numbers and history points.
#include <gtest/gtest.h>

#include <memory>

#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"
#include "host/Progress.h"
#include "domain/DomainSpec.h"
#include "expr/Parameter.h"

using namespace eval_testing;
using domain_testing::add_edge;
using domain_testing::cubic_edge;
using domain_testing::joint;
using domain_testing::line_edge;
using domain_testing::rectangle_region;

namespace {

// Holds one empty 2-D domain that each test fills by hand with edges, joints and regions before
// running single construction steps on it. Entities are numbered from 1 in the order they are
// added, and the tests name them by these numbers. A test that splits edges calls bound() first,
// since the tolerances are derived from the joints present at that moment.
class Construction : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
    }
    void TearDown() override {
        // The domain was built on the run's slot, so it is released before the base fixture takes
        // the run down.
        d.reset();
        EvalFixture::TearDown();
    }
    /// The box and the tolerances over every joint.
    void bound() {
        for (int k = 1; k <= d->joints.count; ++k)
            d->tolerance.bounds.add_dpoint3(d->joints[k]->position);
        // The tolerances are derived from the box, so the joints have to be added to it first. A
        // test may then place further joints at a fraction of a tolerance, which leaves the box
        // and the tolerances as they are.
        d->tolerance.derive();
    }
    // The numbers are signed, a negative one meaning the edge is walked backwards. They are stored
    // as given, with no check that the loop closes, so a loop of a single edge can be made to
    // watch how a split rewrites it.
    int loop_of(std::initializer_list<int> edges) {
        const int l = d->loops.new_loop();
        for (int e : edges) d->loops[l]->edges.push(e);
        return l;
    }
    std::vector<int> loop_edges(int l) {
        std::vector<int> v;
        for (int k = 1; k <= d->loops[l]->edges.length; ++k) v.push_back(d->loops[l]->edges[k]);
        return v;
    }
    DPoint3 at(int j) const { return d->joints[j]->position; }
    std::unique_ptr<Domain> d;
};

}  // namespace

// Edge 1 runs from joint 1 to joint 2. The split gives the new edge 2 the first half, from joint 1
// to the middle, and edge 1 keeps the second. A forward loop {1} therefore becomes {2, 1}, and a
// backward loop {-1} becomes {-1, -2}, so both still walk the line in their own direction.
TEST_F(Construction, AJointInsideALineSplitsItUnlessNearAnEnd) {
    line_edge(*d, 0, 0, 2, 0);
    const int forward = loop_of({1});
    const int backward = loop_of({-1});
    const int mid = joint(*d, 1, 0);
    bound();
    const double near_end = 0.5 * d->tolerance.gridlock;
    // Added after bound() because its place depends on gridlock: half of that length from the end
    // is too close for a split.
    joint(*d, 2 - near_end, 0);
    d->split_edges();
    ASSERT_EQ(d->edges.count, 2) << "split at the middle joint only";
    const Edge& n = *d->edges[2];
    EXPECT_EQ(n.j1, 1);
    EXPECT_EQ(n.j2, mid);
    EXPECT_EQ(d->edges[1]->j1, mid);
    EXPECT_EQ(d->edges[1]->j2, 2);
    EXPECT_DOUBLE_EQ(n.length, 1);
    EXPECT_EQ(loop_edges(forward), (std::vector<int>{2, 1}));
    EXPECT_EQ(loop_edges(backward), (std::vector<int>{-1, -2}));
}

// Each diagonal has length 2 * sqrt(2) and is cut in half at (1,1). The four end joints come
// first, so the joint made at the crossing is number 5, and each of the four pieces must end on
// it.
TEST_F(Construction, CrossingLinesBecomeFourEdgesAtANewJoint) {
    line_edge(*d, 0, 0, 2, 2);
    line_edge(*d, 0, 2, 2, 0);
    bound();
    d->split_edges();
    ASSERT_EQ(d->edges.count, 4);
    ASSERT_EQ(d->joints.count, 5);
    EXPECT_NEAR(at(5).x, 1, 1e-12);
    EXPECT_NEAR(at(5).y, 1, 1e-12);
    for (int e = 1; e <= 4; ++e) {
        EXPECT_TRUE(d->edges[e]->j1 == 5 || d->edges[e]->j2 == 5) << e;
        EXPECT_NEAR(d->edges[e]->length, std::sqrt(2.0), 1e-12);
    }
}

namespace {

/// Records the gauge: its message, total, last value and whether it went idle.
class RecordingGauge : public ProgressFront {
public:
    std::string message;
    int total = 0, value = 0, idles = 0;
    void start(void*, const char* m, int t, bool) override {
        message = m;
        total = t;
    }
    void update(void*, int v) override { value = v; }
    // A front can be told a position or a step: update() sets the value and increment() adds to
    // it, so value ends at the last position reached either way.
    void increment(void*, int n) override { value += n; }
    void idle(void*) override { ++idles; }
};

}  // namespace

TEST_F(Construction, TheCrossingSearchShowsItsProgress) {
    line_edge(*d, 0, 0, 2, 2);
    line_edge(*d, 0, 2, 2, 0);
    bound();
    RecordingGauge gauge;
    // The front is installed as a pointer to a local object, so it is taken out again right after
    // the split, before the gauge goes out of scope.
    set_progress_front(&gauge);
    d->split_edges();
    set_progress_front(nullptr);
    EXPECT_EQ(gauge.message, "Edge Crosses");
    // The total is the number of edges at the start of the search, 2. The crossing raises the
    // count to 4, so the value may end beyond the total.
    EXPECT_EQ(gauge.total, 2);
    EXPECT_EQ(gauge.value, 4) << "the last scan went over all four edges";
    EXPECT_EQ(gauge.idles, 1);
}

TEST_F(Construction, ACrossingNearAJointReusesItWhileJointsMerge) {
    line_edge(*d, 0, 0, 2, 2);
    line_edge(*d, 0, 2, 2, 0);
    bound();
    // An isolated joint within the merge box of the crossing, off both lines
    // by more than their own test reaches.
    const double off = 0.5 * d->tolerance.xtol;
    const int near = joint(*d, 1 + off, 1);
    d->split_edges();
    // The two lines bring 4 joints and the isolated one is the fifth. The crossing at (1,1) is
    // half a tolerance away from it, so the pieces are joined there and no sixth joint is made.
    EXPECT_EQ(d->joints.count, 5) << "no new joint";
    EXPECT_EQ(d->edges.count, 4);
    EXPECT_TRUE(d->edges[1]->j1 == near || d->edges[1]->j2 == near);
}

// The curve runs from x = 0 to x = 2 and the line stands at x = 1 between them, so the two would
// be candidates for a split if the cubic were searched. The counts stay as they were built: 2
// edges and 4 joints.
TEST_F(Construction, SplinesTakeNoPartInTheCrossingSearch) {
    cubic_edge(*d, 0, 1, 2, 1, 2);
    line_edge(*d, 1, 0, 1, 2);
    bound();
    d->split_edges();
    EXPECT_EQ(d->edges.count, 2);
    EXPECT_EQ(d->joints.count, 4);
}

TEST_F(Construction, EdgeSidesLiveBitsAndGhostBoundaries) {
    rectangle_region(*d, 0, 0, 2, 2);
    line_edge(*d, 1, 0.5, 1, 1.5);  // inside the square, in no loop
    line_edge(*d, 3, 0, 3, 2);      // outside everything
    struct Case {
        bool ghosts, feature;
        bool inner_live, inner_feature;
    };
    const Case cases[] = {
        {false, false, false, false},
        {true, false, true, true},
        {false, true, true, true},
    };
    for (const Case& c : cases) {
        problem_->GHOST_BOUNDARIES = c.ghosts;
        // The same domain is tagged once per case, and tagging itself may set the alive and
        // feature bits. The flags are therefore overwritten as a whole, so that no bit from the
        // case before remains.
        d->edges[5]->flags = c.feature ? static_cast<uint32_t>(edge_feature) : 0u;
        d->tag_edges();
        const Edge& bottom = *d->edges[1];
        EXPECT_EQ(bottom.left_region, 1);
        EXPECT_EQ(bottom.right_region, 0);
        EXPECT_TRUE(bottom.is(edge_alive));
        // This holds in each of the three rounds, so tagging again does not add the region to the
        // list a second time.
        ASSERT_EQ(bottom.regions.length, 1);
        const Edge& inner = *d->edges[5];
        EXPECT_EQ(inner.left_region, 1);
        EXPECT_EQ(inner.right_region, 1);
        EXPECT_EQ(inner.is(edge_alive), c.inner_live) << c.ghosts << c.feature;
        EXPECT_EQ(inner.is(edge_feature), c.inner_feature);
        EXPECT_FALSE(d->edges[6]->is(edge_alive)) << "outside every region";
    }
}

// Where regions overlap, the later one wins. Edges 1 to 4 outline the first square but have region
// 2 on both sides, so they separate nothing and are not live. Edge 5 is the first side of the
// larger square and borders the outside.
TEST_F(Construction, AnEdgeInsideALaterRegionIsDropped) {
    rectangle_region(*d, 0, 0, 2, 2);
    rectangle_region(*d, -1, -1, 3, 3);  // covers the first
    d->tag_edges();
    for (int e = 1; e <= 4; ++e) {
        EXPECT_EQ(d->edges[e]->left_region, 2);
        EXPECT_FALSE(d->edges[e]->is(edge_alive)) << e;
    }
    EXPECT_TRUE(d->edges[5]->is(edge_alive));
}

TEST_F(Construction, JointRegionsLiveBitsAndFixedPoints) {
    rectangle_region(*d, 0, 0, 2, 2);
    rectangle_region(*d, 2, 0, 4, 2);
    const int inside = joint(*d, 1, 1);
    d->joints[inside]->flags |= joint_fixpoint;
    const int loose = joint(*d, 1, 1.5);
    // The order matters: tag_edges sets the live bits of the edges, and qualify_joints judges an
    // ordinary joint by whether it lies on a live edge. A fixed point is judged by its region
    // instead, so the one at (1,1) is live without an edge.
    d->edges.joinings();
    d->tag_edges();
    d->find_reglist();
    d->qualify_joints();
    // Joint 2 at (2,0) is shared by both squares.
    const LVector& shared = d->joints[2]->regions;
    EXPECT_EQ(shared.length, 2);
    EXPECT_GT(shared.find(1), 0);
    EXPECT_GT(shared.find(2), 0);
    EXPECT_EQ(d->joints[inside]->regions.length, 1) << "a fixed point gets its region";
    EXPECT_EQ(d->joints[inside]->alive, 1);
    EXPECT_EQ(d->joints[loose]->alive, 0) << "on no live edge";
    EXPECT_EQ(d->joints[1]->alive, 1);

    d->joints[loose]->flags |= joint_fixpoint;
    d->joints[loose]->position = {5, 5, 0};
    EXPECT_EQ(error_of([&] { d->qualify_joints(); }),
              "Fixed Point is Outside Domain!\nClick 'Controls|Domain Review' to examine domain.");
}

// Regions 1 and 4 agree in definitions and activity and share material 1. Region 2 differs in one
// activity flag and gets material 2, and the excluded region 3 gets 0. Each later step changes one
// thing and sorts again, and the numbers are given afresh each time: region 4 goes from 1 to 3 and
// back to 1.
TEST_F(Construction, RegionsWithEqualDefinitionsAndActivityShareAMaterial) {
    for (int k = 0; k < 4; ++k) rectangle_region(*d, 3 * k, 0, 3 * k + 1, 1);
    d->regions[3]->kind = excludereg;
    for (int r = 1; r <= 4; ++r) d->regions[r]->varactive.push2(1, 1);
    d->regions[2]->varactive[2] = 0;
    Parameter table;
    const int p = table.add(nullptr);
    table.define(p, 0, 0, new Tree(1.0));
    problem_->definitions = &table;
    d->sort_materials();
    EXPECT_EQ(d->regions[1]->mat, 1);
    EXPECT_EQ(d->regions[2]->mat, 2) << "other activity";
    EXPECT_EQ(d->regions[3]->mat, 0) << "no material for other kinds";
    EXPECT_EQ(d->regions[4]->mat, 1);
    EXPECT_EQ(d->material_count, 2u);
    EXPECT_EQ(d->matmap[4], 1);

    table.define(p, 4, 0, new Tree(2.0));  // region 4 has its own value
    d->sort_materials();
    EXPECT_EQ(d->regions[4]->mat, 3);
    table.record(p).no_material = 1;
    d->sort_materials();
    EXPECT_EQ(d->regions[4]->mat, 1) << "a parameter left out of the comparison";

    // Region 4 now has three activity flags where the others have two. Lists of unequal length
    // cannot be compared, so the sort raises an error instead of calling the regions different.
    d->regions[4]->varactive.push(1);
    EXPECT_EQ(error_of([&] { d->sort_materials(); }),
              "Error: unequal lengths\nAn internal processing error has occurred.\n       "
              "Please contact Torvell Inc.");
    problem_->definitions = nullptr;
}

// The square ends at x = 1. A point 0.005 beyond it is still accepted and one 0.02 beyond it is
// refused, so the limit for this unit square lies between the two. An empty message means that no
// error was raised.
TEST_F(Construction, HistoryPointsJustOutsideAreAcceptedFartherOutRefused) {
    rectangle_region(*d, 0, 0, 1, 1);
    struct Case {
        double x;
        const char* message;
    };
    const Case cases[] = {
        {0.5, ""},
        {1.005, ""},
        {1.02,
         "History point is outside domain.\n(1.02,0.5)\nClick 'Controls|Domain Review' to "
         "examine domain."},
    };
    for (const Case& c : cases) {
        Tree* point = make(TreeOp::pointval, ValueClass::Point, new Tree(c.x), new Tree(0.5));
        place(point);
        problem_->history_points.assign(1, {point->where, {point}});
        BorrowedEvaluator e(ctx_->index);
        EXPECT_EQ(error_of([&] { d->check_history_points(*e); }), c.message) << c.x;
        // The test frees the tree itself, while the history list still holds the pointer. The next
        // assign() replaces that entry, and the list is cleared after the last case.
        Free_Tree(&point);
    }
    problem_->history_points.clear();
}

// The midpoint of the line, (0,0.5), lies exactly on the square's left side, so probes placed
// around it fall partly outside, in region 0, and partly in region 1. No side can then be given a
// region, and the user is shown where.
TEST_F(Construction, DisagreeingProbesAskAtTheFirstFailingProbe) {
    // The line runs from outside the square into it: the probes of every try
    // straddle the square's left side.
    rectangle_region(*d, 0, 0, 2, 1);
    line_edge(*d, -1, 0.5, 1, 0.5);
    domain_testing::RecordingDrawing drawing;
    problem_->status_drawing = &drawing;
    d->tag_edges();
    problem_->status_drawing = nullptr;
    ASSERT_FALSE(drawing.labels.empty());
    const auto& mark = drawing.labels.back();
    EXPECT_EQ(mark.text, "x") << "the last try failed on the left";
    EXPECT_LT(mark.at.x, 0) << "the first left probe lies outside the square";
    EXPECT_GT(mark.at.y, 0.5) << "left of a line running in +x";
    EXPECT_EQ(drawing.shown, 1);
    EXPECT_EQ(d->edges[5]->left_region, 0) << "the sides stay as they were";
    EXPECT_NE(out_.text().find("Tag_Edge 5 Left FAILS (0,1)"), std::string::npos);
}

// A domain is given the address of the run's pointer, not the run itself. A sheet domain added
// through the script domain's list must reach the same run, and it starts without a name.
TEST(DomainList, SheetDomainsBelongToTheScriptDomainsRun) {
    PDEData problem;
    PDEData* slot = &problem;
    DomainSpec spec(&slot, "spec");
    EXPECT_STREQ(spec.name.c_str(), "spec");
    const int s = spec.sheet_domains.add();
    EXPECT_EQ(spec.sheet_domain(s)->problem(), &problem);
    EXPECT_EQ(spec.sheet_domain(s)->name.length, 0);
}

TEST_F(Construction, ALineEndingOnAnotherSplitsOnlyTheOther) {
    // A T: the stem ends on the bar's middle. The bar is cut at the stem's
    // own joint, even without joint merging, and no second joint appears
    // there when the crossings are searched.
    line_edge(*d, 0, 0, 2, 0);
    line_edge(*d, 1, 0, 1, 1);
    bound();
    d->feature_induction = 0;
    d->split_edges();
    EXPECT_EQ(d->edges.count, 3);
    EXPECT_EQ(d->joints.count, 4) << "no joint beside the stem's end";
    // The three pieces each have length 1. A split made a second time beside the stem's end would
    // leave a very short edge, which this bound would catch.
    for (int e = 1; e <= d->edges.count; ++e) EXPECT_GT(d->edges[e]->length, 0.5) << e;
}
