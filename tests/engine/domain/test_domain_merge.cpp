// Duplicate edges and regions, boundary-condition sets on joints and edges,
// JUMP markings, and the 1-D and 2-D construction drivers end to end on
// small hand-built domains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"
#include "expr/BCSetList.h"

using namespace eval_testing;
using domain_testing::add_edge;
using domain_testing::arc_edge;
using domain_testing::joint;
using domain_testing::line_between;
using domain_testing::line_edge;
using domain_testing::polygon_loop;
using domain_testing::rectangle_region;
using testing::HasSubstr;

namespace {

// Checks how a hand-built domain is cleaned up and marked before meshing: equal edges fold into
// one, duplicate regions are refused, condition sets pass between joints, edges and faces, and
// jumps are marked. Later tests run the complete one- and two-dimensional builds. Condition
// records and tag sets live in one table, which problem_ also points to, and entities refer to
// them by number, with 0 for none. Geometry comes first, then bound() where positions are
// compared, and joinings() before steps that need to know which edges meet at a joint.
class Merging : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        problem_->variable_count = 2;
        // Variables count from 1, so two of them need three entries.
        problem_->variables.resize(3);
        problem_->bc_table = &table;
    }
    void TearDown() override {
        problem_->bc_table = nullptr;
        d.reset();
        EvalFixture::TearDown();
    }
    // Call this after the joints are placed: the tolerances are derived from the box around them,
    // so joints added later do not count towards it.
    void bound() {
        for (int k = 1; k <= d->joints.count; ++k)
            d->tolerance.bounds.add_dpoint3(d->joints[k]->position);
        d->tolerance.derive();
    }
    /// A condition record of the kind on variable v with the constant value.
    int record(int kind, int v, double value) {
        // The returned record number is what set_of takes for a variable; it is not itself a value
        // for bcset.
        return table.find_or_add(new Tree(value), kind, v, 0);
    }
    /// The tag set with entries for variables 1 and 2.
    int set_of(int r1, int r2 = 0) {
        // Entry v holds the record of variable v, and 0 means that the variable has no condition.
        // Equal tags give the same set number, so comparing set numbers compares contents.
        NVector tags;
        tags.resize(2, 2);
        tags[1] = static_cast<uint16_t>(r1);
        tags[2] = static_cast<uint16_t>(r2);
        return table.tags.find_or_add(tags);
    }
    // The numbers are signed: a negative one means that the loop runs through the edge from its
    // second joint to its first.
    std::vector<int> loop_edges(int l) {
        std::vector<int> v;
        for (int k = 1; k <= d->loops[l]->edges.length; ++k) v.push_back(d->loops[l]->edges[k]);
        return v;
    }
    BCSetList table;
    std::unique_ptr<Domain> d;
};

}  // namespace

TEST_F(Merging, ALineGivenTwiceInEitherDirectionIsOneEdge) {
    line_edge(*d, 0, 0, 1, 0);             // 1: joints 1 -> 2
    line_between(*d, 2, 1);                // 2: the same, reversed
    line_between(*d, 2, joint(*d, 1, 1));  // 3
    line_between(*d, 1, 2);                // 4: the same as 1 again
    d->edges[2]->add_name("back");
    const int a = d->loops.new_loop(), b = d->loops.new_loop();
    for (int e : {1, 3}) d->loops[a]->edges.push(e);
    // Edge 2 runs against edge 1, so it becomes -1. Edge 4 runs along edge 1, so -4 becomes -1 as
    // well. Edge 3 moves down to number 2, which turns 2, 3, -4 into -1, 2, -1.
    for (int e : {2, 3, -4}) d->loops[b]->edges.push(e);
    bound();
    d->merge_edges(table, 2);
    ASSERT_EQ(d->edges.count, 2);
    EXPECT_EQ(d->edges[2]->number, 2) << "the later edge moved down and knows it";
    EXPECT_EQ(d->edges[2]->j2, 3);
    EXPECT_EQ(loop_edges(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(loop_edges(b), (std::vector<int>{-1, 2, -1}));
    EXPECT_EQ(d->edges[1]->names.find(BString("back")), 1) << "names go to the kept edge";
}

TEST_F(Merging, ArcsFoldOnlyWithCentresWithinTheSearchTolerance) {
    struct Case {
        double offset_in_fuzz;
        int edges;
    };
    // Offsets of the second centre in units of fuzz: a thousandth of it still folds, twice it
    // keeps both arcs.
    const Case cases[] = {{1e-3, 1}, {2.0, 2}};
    for (const Case& c : cases) {
        d = std::make_unique<Domain>(&slot_, nullptr);
        Edge& first = arc_edge(*d, 0, 0, 1, 1, 0, 0, 1);
        bound();
        // The second arc uses the same joints, so only the centre can tell the two apart.
        Edge& again = add_edge(*d, first.j1, first.j2);
        again.shape = edge_arc;
        again.arc = first.arc;
        again.arc.cx += c.offset_in_fuzz * d->tolerance.fuzz;
        d->merge_edges(table, 2);
        EXPECT_EQ(d->edges.count, c.edges) << c.offset_in_fuzz;
    }
    // Vertical edges of an extrusion are never folded.
    d = std::make_unique<Domain>(&slot_, nullptr);
    line_edge(*d, 0, 0, 0, 1).shape = edge_vline;
    // Both edges have the same joints and the same shape, which would make ordinary lines fold.
    add_edge(*d, 1, 2).shape = edge_vline;
    d->merge_edges(table, 2);
    EXPECT_EQ(d->edges.count, 2);
}

TEST_F(Merging, ConditionsOfFoldedEdgesMergeOrConflict) {
    const int natural = set_of(record(bc_natural, 1, 0));
    const int value0 = set_of(record(bc_value, 1, 0));
    const int value1 = set_of(record(bc_value, 1, 1));
    // The edge that is kept has the weaker condition, so the result shows that the set of the
    // folded edge is merged in and not dropped.
    line_edge(*d, 0, 0, 1, 0).bcset = natural;
    line_between(*d, 2, 1).bcset = value0;
    bound();
    d->merge_edges(table, 2);
    ASSERT_EQ(d->edges.count, 1);
    EXPECT_EQ(d->edges[1]->bcset, value0) << "a value overrides a natural condition";

    // The kept edge now has value 0 for variable 1 and the new one has value 1. Two different
    // values cannot be merged, unlike a value and a natural condition.
    line_between(*d, 1, 2).bcset = value1;
    EXPECT_EQ(error_of([&] { d->merge_edges(table, 2); }),
              "Domain Boundary Condition Conflict!\nMore than one definition of the BC\nfor "
              "variable 1 at a point or on a boundary.");
    // Sets 2 and 3 are value0 and value1, created after the natural one; the edge numbers come
    // first.
    EXPECT_THAT(out_.text(), HasSubstr("BC Conflict Edges (1,2) bcset 2::3 "));
}

TEST_F(Merging, RegionsGivenTwiceAreRefusedUnlessTheCheckIsOff) {
    const int l = polygon_loop(*d, {{0, 0}, {1, 0}, {1, 1}});
    // Both regions use the same loop, so they cover the same area. The tags 4 and 7 differ from
    // the region numbers 1 and 2, which shows that the message quotes tags.
    for (int tag : {4, 7}) {
        const int r = d->regions.add(includereg, 0, 1);
        d->regions[r]->loops.push(l);
        d->regions[r]->tag = tag;
    }
    d->regions[1]->name.assign("left");
    d->regions[2]->name.assign("right");
    bound();
    EXPECT_EQ(error_of([&] { d->merge_edges(table, 2); }),
              "Region 7 right is a Duplicate of Region 4 left.\nEach distinct region must "
              "appear only once.\nAll layer controls should appear in that one declaration.");
    d->regions[2]->kind = featurereg;
    EXPECT_EQ(error_of([&] { d->merge_edges(table, 2); }), "") << "features are not compared";
    d->regions[2]->kind = includereg;
    // With the check off the duplicates are accepted and both stay; they are not merged into one.
    problem_->CHECK_DUP_REGIONS = 0;
    EXPECT_EQ(error_of([&] { d->merge_edges(table, 2); }), "");
    EXPECT_EQ(d->regions.count, 2);
}

TEST_F(Merging, JointAndEdgeSetsTakeTheirNeighboursEarlierFirst) {
    const int u0 = record(bc_value, 1, 0), u1 = record(bc_value, 1, 1);
    const int v_nat = record(bc_natural, 2, 5);
    // Variable 1 has the value 1 on the edge but 0 on joint 1. Here the differing values raise no
    // conflict: the joint keeps its own entry and takes only the missing one for variable 2.
    line_edge(*d, 0, 0, 1, 0).bcset = set_of(u1, v_nat);
    d->joints[1]->bcset = set_of(u0);
    d->faces.add(face_sidewall);
    d->faces[1]->bcset = set_of(0, record(bc_value, 2, 3));
    d->edges[1]->faces.push(1);
    // joint_bcs needs to know which edges meet at a joint, and this call records it.
    d->edges.joinings();
    d->joint_bcs(table, 2);
    EXPECT_EQ(d->find_joint_bc(1, 1, table), u0) << "the joint's own value stays";
    EXPECT_EQ(d->find_joint_bc(1, 2, table), v_nat);
    EXPECT_EQ(d->find_joint_bc(2, 1, table), u1) << "from the edge";
    const int before = d->edges[1]->bcset;
    // This runs after joint_bcs, so the joints have already taken the edge's natural condition for
    // variable 2. Only now does the face's value replace it on the edge, which therefore gets
    // another set number.
    d->edge_bcs(table, 2);
    EXPECT_NE(d->edges[1]->bcset, before);
    EXPECT_EQ(table.kind_of(d->find_edge_bc(1, 2, table)), bc_value) << "the face's value wins";
    struct Case {
        int dimension, entity, expected;
    };
    // The dimension selects the kind of entity: joint 1 for dimension 1, edge 1 for 2 and face 1
    // for 3. The face has no entry for variable 1, hence 0, as for entity 0 and for dimension 4.
    const Case cases[] = {{1, 1, u0}, {2, 1, u1}, {3, 1, 0}, {2, 0, 0}, {4, 1, 0}};
    for (const Case& c : cases) {
        d->dimension = static_cast<uint8_t>(c.dimension);
        EXPECT_EQ(d->find_surf_bc(c.entity, 1, table), c.expected) << c.dimension << c.entity;
    }
}

TEST_F(Merging, JumpsNeedARegionOnBothSides) {
    rectangle_region(*d, 0, 0, 1, 1);
    rectangle_region(*d, 1, 0, 2, 1);
    const int jump = set_of(0, record(bc_jump, 2, 0));
    d->edges.joinings();
    // tag_edges finds the regions on the two sides of an edge, and map_jumps2 relies on them to
    // tell an inner boundary from an outer one.
    d->tag_edges();
    // Edge 2 (x = 1) of the first square has the second square on its right.
    d->edges[2]->bcset = jump;
    d->map_jumps2(table);
    EXPECT_TRUE(d->edges[2]->is(edge_jump));
    EXPECT_EQ(d->jump_edges.length, 1);
    // Edge 1 is the bottom side of the first square and has no region below it, so the same
    // condition is refused there.
    d->edges[1]->bcset = jump;
    EXPECT_EQ(error_of([&] { d->map_jumps2(table); }), "JUMP condition on exterior boundary");
}

TEST_F(Merging, TheTwoDimensionalDomainEndToEnd) {
    // Two rectangles side by side, each drawing the shared side x = 2, a
    // periodic map from x = 0 onto x = 4 and an excluded hole.
    rectangle_region(*d, 0, 0, 2, 1);
    rectangle_region(*d, 2, 0, 4, 1);
    rectangle_region(*d, 0.5, 0.25, 1, 0.75, excludereg);
    // Variable 2 is inactive in the first rectangle and active in the second; that difference
    // alone separates their materials.
    d->regions[1]->varactive.push2(1, 0);
    d->regions[2]->varactive.push2(1, 1);
    const int m = d->periodics.one_more();
    // The map sends (x, y) to (x + 4, y), so the left side x = 0 lands on x = 4.
    Tree* map = make(TreeOp::vector, ValueClass::Vector, Reader("x+4").read(), Reader("y").read());
    place(map);
    d->periodics[m]->map = map;
    // Edge 4 is the left side of the first rectangle. Its two joints carry the map too, so that
    // they get images along with the edge.
    for (int e : {4}) {
        d->edges[e]->add_pmaster(m);
        d->joints[d->edges[e]->j1]->add_pmaster(m);
        d->joints[d->edges[e]->j2]->add_pmaster(m);
    }
    problem_->variables[2].global = true;
    problem_->gvaractive = {0, 2};  // an EXPLICIT global, marked by the script
    const int edges_before = d->edges.count;
    EXPECT_EQ(d->build_2d_domain(), 1);
    EXPECT_EQ(problem_->gvaractive, (std::vector<uint8_t>{0, 2})) << "the script's mark stays";
    // The side x = 2 was edge 2 of the first rectangle and edge 8 of the second. Folding leaves
    // edge 2 and moves the hole's edges from 9 to 12 down to 8 to 11.
    EXPECT_EQ(d->edges.count, edges_before - 1) << "the shared side once";
    EXPECT_EQ(d->excluded.length, 1);
    const Edge& shared = *d->edges[2];
    EXPECT_EQ(shared.left_region, 1);
    EXPECT_EQ(shared.right_region, 2);
    EXPECT_TRUE(shared.is(edge_alive));
    EXPECT_EQ(shared.regions.length, 2);
    for (int e = 9; e <= d->edges.count; ++e) {
        EXPECT_EQ(d->edges[e]->left_region, 0) << "the hole's sides face outwards";
        EXPECT_EQ(d->edges[e]->right_region, 1);
    }
    // The image of the left side x = 0 is the right side x = 4.
    int image = 0;
    // The image is searched for by its source because the merge has renumbered the edges behind
    // the folded one.
    for (int e = 1; e <= d->edges.count; ++e) {
        if (d->edges[e]->pimage == 4) image = e;
    }
    ASSERT_NE(image, 0);
    EXPECT_EQ(d->joints[d->edges[image]->j1]->position.x, 4);
    ASSERT_EQ(problem_->varactive.size(), 3u);
    // The first index is the variable and the second the region: variable 2 is off in region 1 and
    // on in region 2.
    EXPECT_EQ(problem_->varactive[2][1], 0);
    EXPECT_EQ(problem_->varactive[2][2], 1);
    EXPECT_EQ(d->material_count, 2u) << "other activity, other material";
}

TEST_F(Merging, CrossingLinesStayWholeWithoutFeatureInduction) {
    line_edge(*d, 0, 0, 2, 2);
    line_edge(*d, 0, 2, 2, 0);
    bound();
    // The lines cross at (1,1). With induction off the analysis adds no joint there and splits
    // neither line, so two edges and four joints remain.
    d->feature_induction = 0;
    BorrowedEvaluator e(ctx_->index);
    d->domain_analysis2(*e);
    EXPECT_EQ(d->edges.count, 2);
    EXPECT_EQ(d->joints.count, 4);
}

TEST_F(Merging, TheOneDimensionalDomainAndItsJumps) {
    d->dimension = 1;
    for (double x : {0.0, 1.0}) {
        const int l = d->loops.new_loop();
        // The second edge starts at joint 2, where the first one ends, so the two regions share
        // that joint instead of having two at the same place. The joints lie at x = 0, 1 and 2.
        const int from = x == 0 ? joint(*d, 0, 0) : 2;
        Edge& e = line_between(*d, from, joint(*d, x + 1, 0));
        e.update_box();
        d->loops[l]->edges.push(e.number);
        const int r = d->regions.add(includereg, 0, 1);
        d->regions[r]->loops.push(l);
    }
    bound();
    const int jump = set_of(record(bc_jump, 1, 0));
    d->joints[2]->bcset = jump;
    EXPECT_EQ(d->build_1d_domain(), 1);
    EXPECT_EQ(d->edges[1]->left_region, 1);
    // In one dimension the edge is the inside of its region, so both sides name region 1. The
    // boundaries are the joints.
    EXPECT_EQ(d->edges[1]->right_region, 1);
    EXPECT_EQ(d->joints[2]->regions.length, 2);
    EXPECT_TRUE(d->joints[2]->flags & joint_contact);
    EXPECT_EQ(d->jump_joints.length, 1);
    // Joint 1 at x = 0 touches only one region, so a jump there has no second side.
    d->joints[1]->bcset = jump;
    EXPECT_EQ(error_of([&] { d->build_1d_domain(); }), "JUMP condition on exterior boundary");
}

TEST_F(Merging, DomainReviewShowsEachRegionThenTheWhole) {
    rectangle_region(*d, 0, 0, 1, 1);
    rectangle_region(*d, 1, 0, 2, 1);
    rectangle_region(*d, 0.2, 0.2, 0.4, 0.4, excludereg);
    domain_testing::RecordingDrawing drawing;
    problem_->status_drawing = &drawing;
    // The excluded rectangle is a region as well but gets no picture of its own, so three regions
    // give two pictures plus the whole.
    problem_->domain_review = 1;
    d->build_2d_domain();
    problem_->status_drawing = nullptr;
    EXPECT_EQ(drawing.shown, 3) << "two includereg regions, then the whole domain";
    ASSERT_EQ(drawing.maps.size(), 2u);
    // The second map is fitted to region 2, whose left side is at x = 1, with a margin of 0.001.
    EXPECT_DOUBLE_EQ(drawing.maps[1].window.xmin, 1 - 0.001);
    ASSERT_EQ(drawing.frames.size(), 1u);
    EXPECT_TRUE(drawing.labels.empty()) << "the whole domain without joint markers";
}

TEST_F(Merging, BoundariesThatMoveTheMeshByAVaryingValueAreCurved) {
    line_edge(*d, 0, 0, 1, 0);
    line_edge(*d, 0, 1, 1, 1);
    line_edge(*d, 0, 2, 1, 2);
    // Only variable 1 moves the mesh. The three edges then differ in one respect each: a varying
    // value on it, a constant value on it, and a varying value on variable 2.
    problem_->variables[1].move_coord = 1;
    const int moving = table.find_or_add(Reader("x*x").read(), bc_value, 1, 0);
    const int fixed = table.find_or_add(new Tree(2.0), bc_value, 1, 0);
    const int other = table.find_or_add(Reader("x*x").read(), bc_value, 2, 0);
    d->edges[1]->bcset = set_of(moving);
    d->edges[2]->bcset = set_of(fixed);
    d->edges[3]->bcset = set_of(0, other);
    d->warp_edges(table);
    EXPECT_TRUE(d->edges[1]->is(edge_curve));
    EXPECT_FALSE(d->edges[2]->is(edge_curve)) << "a constant value";
    EXPECT_FALSE(d->edges[3]->is(edge_curve)) << "a variable that does not move the mesh";
}
