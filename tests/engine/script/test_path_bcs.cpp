// The boundary-condition steps of a path, driven directly on an open path:
// BC indices set for the following segments, edge tag sets merged when a
// second region files the same edge, point BCs landing on a joint, and the
// merge at a fillet's joint.
#include <gtest/gtest.h>

#include <string>

#include "ScriptReading.h"
#include "script/PDEParserActions.h"

namespace {

Tree* number(double v) {
    return new Tree(TextLoc(), v);
}

/// A script that leaves the path of region 1 open at (1,0) after one edge.
class PathBCs : public ScriptReading {
protected:
    DomainSpec& d = run.domain;
    BCSetList& bcs = run.bcs;
    TextLoc here;

    void SetUp() override {
        accept(
            "VARIABLES\n  u v\nGLOBAL VARIABLES\n  g\nBOUNDARIES\n  REGION 1\n    START (0,0) "
            "LINE TO (1,0)\n");
        here.line = 9;
        here.column = 3;
    }
    int value(double x, int variable = 1) {
        return bcs.find_or_add(number(x), bc_value, variable, 0);
    }
    int natural(double x, int variable = 1) {
        return bcs.find_or_add(number(x), bc_natural, variable, 0);
    }
    /// The index set for variable c in set s.
    int in_set(int s, int c) { return s == 0 ? 0 : bcs.tags[s][c]; }
};

TEST_F(PathBCs, StartClearedThePathAndEveryLaterSegmentTakesTheBCs) {
    ASSERT_EQ(d.edges.count, 1);
    EXPECT_EQ(d.edges[1]->bcset, 0);  // no BC was in force
    const int v0 = value(0);
    data.setbc(1, v0, here);
    const int e =
        d.edges.make_line_edge(data.pen_joint, d.joints.add({1, 1, 0}, 0), d.tolerance, "");
    data.path_spacing = 3;
    data.log_seg(e, here);
    EXPECT_EQ(in_set(d.edges[e]->bcset, 1), v0);
    EXPECT_EQ(in_set(d.edges[e]->bcset, 2), 0);
    EXPECT_EQ(d.edges[e]->spaces.length, 1);
    EXPECT_EQ(d.edges[e]->where.line, 9);
}

TEST_F(PathBCs, StartResetsTheFieldVariablesPathBCsOnly) {
    data.setbc(1, value(0), here);
    data.curbcid[1][3] = 7;  // the global variable g
    data.current_layer = 2;
    data.bc_side = 1;
    ParseValue v[3];
    v[2].point[0] = 2;
    v[2].value_kind = 2;
    PDEParserActions::path_start(data, v, false);
    EXPECT_EQ(data.curbcid[1][1], 0);
    EXPECT_EQ(data.curbcid[1][3], 7);
    EXPECT_EQ(data.current_layer, 0);
    EXPECT_EQ(data.bc_side, 0);
    EXPECT_EQ(data.current_loop, 2);
    EXPECT_EQ(data.pen_joint, data.first_joint);
    EXPECT_EQ(d.joints[data.pen_joint]->position.x, 2.0);
}

TEST_F(PathBCs, ASharedEdgeMergesItsTwoSidesOrConflicts) {
    const int v0 = value(0), v1 = value(1), n = natural(5);
    // The first side: VALUE(u) = 0; the second: NATURAL(u).
    data.setbc(1, v0, here);
    data.log_seg(-1, here);
    EXPECT_EQ(in_set(d.edges[1]->bcset, 1), v0);
    data.setbc(1, n, here);
    data.log_seg(1, here);
    EXPECT_EQ(in_set(d.edges[1]->bcset, 1), v0);  // the value stays, no conflict
    // A third side with VALUE(u) = 1 contradicts the first.
    data.setbc(1, v1, here);
    const RTException e = caught([&] { data.log_seg(1, here); });
    EXPECT_EQ(message_of(e),
              "Domain Boundary Condition Conflict!\nMore than one definition of the BC\nfor "
              "variable 1 at a point or on a boundary.");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 9);
}

TEST_F(PathBCs, OutsideAPathBCsAreRefused) {
    data.current_loop = 0;
    const RTException e = caught([&] { data.setbc(1, value(0), here); });
    EXPECT_EQ(message_of(e),
              "Boundary conditions must be placed\ninside the boundary path\n(after START)");
}

TEST_F(PathBCs, PointBCsLandOnTheNextJointAndReplaceEarlierOnes) {
    const int p = bcs.append();
    bcs.set(p, number(2), bc_value_point, 2, 3);
    data.curpvalid[1][2] = static_cast<uint16_t>(p);
    data.pending_point_bcs = 1;
    data.apply_pointbcs(data.pen_joint);
    const int set = d.joints[data.pen_joint]->bcset;
    EXPECT_EQ(in_set(set, 2), p);
    EXPECT_EQ(data.pending_point_bcs, 0);
    EXPECT_EQ(data.curpvalid[1][2], 0);
    // Nothing pending: the joint keeps its set.
    data.apply_pointbcs(data.pen_joint);
    EXPECT_EQ(d.joints[data.pen_joint]->bcset, set);
}

TEST_F(PathBCs, AFilletMergesItsJointsSetWithThePathBCs) {
    const int pen = data.pen_joint;
    const int p = bcs.append();
    bcs.set(p, number(2), bc_value_point, 2, 3);
    data.curpvalid[1][2] = static_cast<uint16_t>(p);
    data.pending_point_bcs = 1;
    data.apply_pointbcs(pen);
    const int v0 = value(0);
    data.setbc(1, v0, here);
    data.bevlet(edge_bevel, 0.1, here);
    const int set = d.joints[pen]->bcset;
    EXPECT_EQ(in_set(set, 1), v0);
    EXPECT_EQ(in_set(set, 2), p);
    EXPECT_NE(data.pen_joint, pen);
    // A second cut with another value for u at the same joint conflicts.
    data.pen_joint = pen;
    data.setbc(1, value(4), here);
    const RTException e = caught([&] { data.bevlet(edge_bevel, 0.1, here); });
    EXPECT_NE(message_of(e).find("for variable 1 at a point"), std::string::npos);
}

}  // namespace

namespace {

/// The same open path over three extrusion surfaces.
class LayeredPathBCs : public ScriptReading {
protected:
    DomainSpec& d = run.domain;
    TextLoc here;
    void SetUp() override {
        for (int k = 0; k < 3; ++k) d.sheetfuns.push(new Tree(TreeOp::realzero));
        accept(
            "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nBOUNDARIES\n  REGION 1\n    START "
            "(0,0) LINE TO (1,0)\n");
    }
};

TEST_F(LayeredPathBCs, EachLayerAndSurfaceGetsItsOwnSetsSpacingsAndMerges) {
    const int v0 = run.bcs.find_or_add(new Tree(TextLoc(), 0.0), bc_value, 1, 1);
    data.current_layer = 2;
    data.setbc(1, v0, here);
    data.current_layer = 0;
    data.layerspace[1] = 5;
    data.path_spacing = 3;
    data.merge_layers.push_back(2);
    const int e =
        d.edges.make_line_edge(data.pen_joint, d.joints.add({1, 1, 0}, 0), d.tolerance, "");
    data.log_seg(e, here);
    EXPECT_EQ(d.layeredgebc[1][e], 0);
    ASSERT_NE(d.layeredgebc[2][e], 0);
    EXPECT_EQ(run.bcs.tags[d.layeredgebc[2][e]][1], v0);
    EXPECT_EQ(d.layeredgespaces[1][e], (std::vector<int32_t>{5}));
    EXPECT_EQ(d.layeredgespaces[2][e], (std::vector<int32_t>{3}));
    EXPECT_EQ(d.sheetedgespaces[1][e], (std::vector<int32_t>{3}));
    EXPECT_EQ(d.bmerge[2][e], 1);
    EXPECT_EQ(d.bmerge[1][e], 0);
    EXPECT_TRUE(d.merge_given);
    // The path's first edge, filed before any BC, has no sets on any layer.
    EXPECT_EQ(d.layeredgebc[2][1], 0);
}

}  // namespace
