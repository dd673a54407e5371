// Boundary paths read from whole scripts into the domain: joints matched
// within tolerance, line, spline, arc and curve edges filed in loops and
// labels, LINE LIST, FILLET and BEVEL, NODE POINT and the path checks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ScriptReading.h"

namespace {

// Parses small scripts and then inspects run.domain by number: joints, edges and loops count from
// 1, and a negative edge in a loop is one run backwards. The script helper wraps a BOUNDARIES
// body, and the Paths fixture reads the results and can plant array and matrix parameters before
// the parse. Refused scripts are checked separately, by message and place, or by message alone for
// the label errors. Curve, spline and fillet requests are observed through lists and counters kept
// in run, and the curve test must fill its traced points before calling accept.
constexpr double pi = std::numbers::pi;

/// A script whose BOUNDARIES section is `boundaries`, after the variables u
/// (and, for `system`, another coordinate system).
std::string script(const std::string& boundaries, const char* system = "CARTESIAN2") {
    return std::string("COORDINATES\n  ") + system + "\nVARIABLES\n  u\nBOUNDARIES\n" + boundaries +
           "END\n";
}

class Paths : public ScriptReading {
protected:
    DomainSpec& d = run.domain;
    // The sign is dropped so that an entry of a loop can be passed in whichever way the edge is
    // run.
    const Edge& edge(int e) { return *d.edges[e < 0 ? -e : e]; }
    const Joint& joint(int j) { return *d.joints[j]; }
    std::vector<int> loop_edges(int loop) {
        std::vector<int> out;
        const LVector& edges = d.loops[loop]->edges;
        for (int32_t k = 1; k <= edges.length; ++k) out.push_back(edges[k]);
        return out;
    }
    /// An array parameter of the values, as the DEFINITIONS would leave it.
    void array(const char* text, std::initializer_list<double> values) {
        IDRecord* record = run.add_name(text, ArrayName);
        // The table hands out the index under which the elements are filed, so the record has to
        // be added before elements_for is called.
        record->index = static_cast<uint16_t>(run.table.add(record));
        treeVECTOR& elements = run.table.elements_for(record->index, 0);
        for (double x : values) elements.push(new Tree(TextLoc(), x));
        record->size = static_cast<uint16_t>(values.size());
    }
    /// A matrix parameter of the rows, as the DEFINITIONS would leave it.
    void matrix(const char* text, std::initializer_list<std::initializer_list<double>> rows) {
        IDRecord* record = run.add_name(text, MatrixName);
        record->index = static_cast<uint16_t>(run.table.add(record));
        treeVECTOR2D& stored = run.table.rows_for(record->index, 0);
        for (const auto& row : rows) {
            // push returns the index of the new row, which then receives the values of this row.
            const int32_t k = stored.push();
            for (double x : row) stored[k].push(new Tree(TextLoc(), x));
        }
    }
};

class Refused : public RefusedScripts {};

TEST_P(Refused, AtTheirPlace) {
    refused_at_place();
}

// Which coordinate is the radius depends on the system: XCYLINDER refuses the negative y of (1,-1)
// and YCYLINDER the negative x of (-1,0). In the last row the way back to (0,0) reuses the only
// edge, so the joint there has one edge attached and cannot be filleted.
INSTANTIATE_TEST_SUITE_P(
    Paths, Refused,
    testing::Values(
        ErrorCase{"start_off_the_plane", "BOUNDARIES\n  REGION 1\n    START (0,0,1)\nEND\n",
                  "Region definitions must be 2d!\n(in projection plane)", 3, 11},
        ErrorCase{"negative_radius",
                  "COORDINATES\n  XCYLINDER\nBOUNDARIES\n  REGION 1\n    START (0,0) LINE TO "
                  "(1,-1)\nEND\n",
                  "Negative Radius is Illegal in Cylindrical Geometry.", 5, 25},
        ErrorCase{"negative_y_radius",
                  "COORDINATES\n  YCYLINDER\nBOUNDARIES\n  REGION 1\n    START (-1,0)\nEND\n",
                  "Negative Radius is Illegal in Cylindrical Geometry.", 5, 11},
        ErrorCase{"close_in_1d",
                  "COORDINATES\n  CARTESIAN1\nBOUNDARIES\n  REGION 1\n    START (0) LINE TO (1) "
                  "TO CLOSE\nEND\n",
                  "1D Layout should not retrace to start.", 5, 27},
        ErrorCase{"continued_arc_past_a_half_turn",
                  "BOUNDARIES\n  REGION 1\n    START (1,0) ARC (CENTER=0,0) TO (0,1) TO "
                  "(0,-1)\nEND\n",
                  "BAD ARC SPECIFICATION", 3, 43},
        ErrorCase{"curve_back_to_its_start",
                  "BOUNDARIES\n  REGION 1\n    START (1,0) CURVE (x^2 + y^2 = 1) BY (+y) TO "
                  "(1,0)\nEND\n",
                  "Starting and ending a curve at the same point is ambiguous.", 3, 47},
        ErrorCase{"curve_by_a_non_coordinate",
                  "BOUNDARIES\n  REGION 1\n    START (1,0) CURVE (x^2 + y^2 = 1) BY (+u) TO "
                  "(0,1)\nEND\n",
                  "Coordinate name required", 3, 44},
        ErrorCase{"fillet_in_a_spline",
                  "BOUNDARIES\n  REGION 1\n    START (0,0) SPLINE TO (1,0) FILLET 0.1\nEND\n",
                  "Illegal in Spline", 3, 33},
        ErrorCase{"fixed_point", "BOUNDARIES\n  REGION 1\n    FIXED POINT (1,1)\nEND\n",
                  "FIXED POINT has been renamed NODE POINT", 3, 5},
        ErrorCase{
            "fillet_at_a_joint_with_one_edge",
            "BOUNDARIES\n  REGION 1\n    START (0,0) LINE TO (1,0) TO (0,0) FILLET 0.1\nEND\n",
            "Fillet or Bevel can be applied\nonly to joints with two attached edges", 3, 40}),
    error_case_name);

TEST_F(Paths, TheUnitSquareAndANeighbourSharingOneSide) {
    accept(
        script("  REGION 1\n    START (0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
               "  REGION 2\n    START (1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO (1,0)\n"));
    // The square makes four joints and four edges; the neighbour adds two joints and three edges,
    // since the common side and its ends are found again.
    EXPECT_EQ(d.joints.count, 6);
    EXPECT_EQ(d.edges.count, 7);
    ASSERT_EQ(d.loops.count, 2);
    EXPECT_EQ(loop_edges(1), (std::vector<int>{1, 2, 3, 4}));
    // The side x = 1 is edge 2, run the other way by the second region.
    EXPECT_EQ(loop_edges(2), (std::vector<int>{5, 6, 7, -2}));
    EXPECT_EQ(edge(2).bloops.length, 2);
    EXPECT_EQ(edge(4).j2, 1);  // TO CLOSE ends on the start joint
    ASSERT_EQ(d.regions[1]->loops.length, 1);
    EXPECT_EQ(d.regions[2]->loops[1], 2);
    EXPECT_EQ(joint(2).where.line, 9);  // the last TO (1,0) found it again
}

TEST_F(Paths, ZeroLengthPiecesAndPointsWithinTolerance) {
    accept(
        script("  REGION 1\n    START (0,0) LINE TO (0,0) TO (1,0) TO (1.0000000001,0) TO "
               "(1,1)\n"));
    // TO (0,0) goes nowhere, and 1.0000000001 matches the joint at x = 1 within tolerance. Neither
    // adds an edge, which leaves the joints (0,0), (1,0) and (1,1).
    EXPECT_EQ(d.joints.count, 3);
    EXPECT_EQ(d.edges.count, 2);
}

TEST_F(Paths, ArcsByAngleArePiecesOfAtMostArcbreakTurns) {
    accept(
        script("  REGION 1\n    START (1,0) ARC (CENTER=0,0) ANGLE=360\n"
               "  REGION 2\n    START (3,0) ARC (CENTER=2,0) ANGLE=-90\n"
               "  REGION 3\n    START (5,0) ARC (CENTER=4,0) ANGLE=0\n"));
    // The full turn is cut into four quarter turns, ANGLE=-90 makes one edge and ANGLE=0 none: 4 +
    // 1 + 0 = 5. The third path still gets a loop, which stays empty.
    ASSERT_EQ(d.edges.count, 5);
    for (int e = 1; e <= 4; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(edge(e).shape, edge_arc);
        EXPECT_NEAR(edge(e).arc.sweep, pi / 2, 1e-12);
    }
    EXPECT_EQ(edge(4).j2, edge(1).j1);  // the full turn closes on its start
    EXPECT_NEAR(edge(5).arc.sweep, -pi / 2, 1e-12);
    // A clockwise quarter turn about (2,0) from (3,0) ends at (2,-1).
    EXPECT_NEAR(joint(edge(5).j2).position.y, -1, 1e-12);
    EXPECT_EQ(loop_edges(1), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(loop_edges(3).empty());
    EXPECT_TRUE(d.curved_boundary);
}

TEST_F(Paths, ThreePointArcsMeetAtTheMiddlePoint) {
    accept(script("  REGION 1\n    START (1,0) ARC TO (0,1) TO (-1,0) LINE TO CLOSE\n"));
    // The points (1,0), (0,1) and (-1,0) lie on the unit circle. The arc is stored as two edges
    // that meet at the middle point and share the centre, and the closing line is the third edge.
    ASSERT_EQ(d.edges.count, 3);
    EXPECT_EQ(edge(1).j2, edge(2).j1);
    EXPECT_NEAR(joint(edge(1).j2).position.y, 1, 1e-12);
    EXPECT_NEAR(edge(1).arc.cx, 0, 1e-12);
    EXPECT_NEAR(edge(2).arc.cy, 0, 1e-12);
    EXPECT_EQ(edge(3).shape, edge_line);
}

TEST_F(Paths, ACurveIsCutWhereItsTracedTurningPassesEachShare) {
    // A total turning of 3.2 gives trunc(2x/pi + 1) = 3 pieces: breaks at the
    // first traced points at or beyond 3.2/3 and 6.4/3. The length, ten
    // times as large, would ask for 21 pieces: the turning decides.
    run.curve_turning = {0, 0.5, 1.0, 1.1, 1.5, 2.0, 2.2, 2.6, 3.2};
    for (const double x : run.curve_turning) run.curve_lengths.push_back(10 * x);
    for (size_t k = 0; k < run.curve_lengths.size(); ++k) {
        // Point k lies at x = 1 + k, so a break can be read back from its x. 3.2/3 is about 1.07
        // and is first reached by 1.1 at k = 3, x = 4; 6.4/3 is about 2.13 and is first reached by
        // 2.2 at k = 6, x = 7.
        run.curve_points.push_back({1.0 + static_cast<double>(k), 0.5});
    }
    accept(script("  REGION 1\n    START (1,0) CURVE (x^2 + y^2 = 1) BY (+y) TO (9,0)\n"));
    EXPECT_EQ(run.curve_bits, (std::vector<uint32_t>{32 | 4}));
    ASSERT_EQ(d.edges.count, 3);
    const int traced = 1;
    // The edge made first, number 1, ends up as the last piece; the new edges 2 and 3 are placed
    // before it in the loop.
    EXPECT_EQ(loop_edges(1), (std::vector<int>{2, 3, traced}));
    const DPoint3 first_break = joint(edge(2).j2).position;
    const DPoint3 second_break = joint(edge(3).j2).position;
    EXPECT_EQ(first_break.x, 4.0);   // the point at 1.1
    EXPECT_EQ(second_break.x, 7.0);  // the point at 2.2
    ASSERT_EQ(run.retraced_from.size(), 1u);
    EXPECT_EQ(run.retraced_from[0], edge(3).j2);
    // Edge 1 now starts at the second break, the joint from which the one retrace was asked for,
    // and keeps the curve's original end.
    EXPECT_EQ(edge(traced).j1, edge(3).j2);
    EXPECT_EQ(joint(edge(traced).j2).position.x, 9.0);
}

TEST_F(Paths, LineListsJoinThePenToEveryPoint) {
    array("XS", {0, 1, 1, 0});
    array("YS", {0, 0, 1, 1});
    accept(script("  REGION 1\n    START (0,0) LINE LIST (xs, ys) TO CLOSE\n"));
    EXPECT_EQ(d.joints.count, 4);
    // The first listed point is the start itself and adds no edge. The other three points give
    // edges 1 to 3, and TO CLOSE gives edge 4.
    EXPECT_EQ(loop_edges(1), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Paths, LineListsNeedTwoArraysOfOneLength) {
    array("XS", {0, 1, 2});
    array("YS", {0, 1});
    const RTException e = refuse(script("  REGION 1\n    START (0,0) LINE LIST (xs, ys)\n"));
    EXPECT_EQ(message_of(e), "ARRAY lengths don't match");
    ASSERT_TRUE(e.location);
    // The mismatch is reported at the second name, ys, which starts in column 32.
    EXPECT_EQ(e.location->column, 32);
}

TEST_F(Paths, LineListsOfAMatrixTakeOnePointPerColumn) {
    // Row 1 holds x and row 2 holds y, so the columns read (1,0), (1,1) and (0,1). With the start
    // as joint 1, joint 3 is (1,1).
    matrix("M", {{1, 1, 0}, {0, 1, 1}});
    accept(script("  REGION 1\n    START (0,0) LINE LIST (m) TO CLOSE\n"));
    EXPECT_EQ(loop_edges(1), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(joint(3).position.y, 1.0);
}

TEST_F(Paths, LineListsOfAMatrixNeedTwoRows) {
    matrix("M", {{1, 1}, {0, 1}, {0, 0}});
    const RTException e = refuse(script("  REGION 1\n    START (0,0) LINE LIST (m)\n"));
    EXPECT_EQ(message_of(e), "Position Matrix must have two rows");
}

TEST_F(Paths, LineListsRefuseANameThatIsNoArray) {
    // Only ys is planted; u is a variable of the script, so the first name is the one refused.
    array("YS", {0, 1});
    const RTException e = refuse(script("  REGION 1\n    START (0,0) LINE LIST (u, ys)\n"));
    EXPECT_EQ(message_of(e), "Array Required");
}

TEST_F(Paths, SplineRunsGoToTheDomainAsOneRun) {
    accept(
        script("  REGION 1\n    START (0,0) SPLINE TO (1,0.2) TO (2,0) LINE TO (1,-1) TO CLOSE\n"));
    ASSERT_EQ(run.spline_runs.size(), 2u);
    // The spline passes through joints 1 to 3 along edges 1 and 2. Edges 3 and 4, drawn after
    // LINE, belong to neither list.
    EXPECT_EQ(run.spline_runs[0], (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(run.spline_runs[1], (std::vector<int>{1, 2}));
    EXPECT_FALSE(data.spline_mode);
    EXPECT_EQ(d.edges.count, 4);
}

TEST_F(Paths, FilletAfterCloseRewiresTheFirstEdge) {
    accept(script("  REGION 1\n    START (0,0) LINE TO (1,0) TO (1,1) TO CLOSE FILLET 0.1\n"));
    ASSERT_EQ(d.joints.count, 4);  // the copy of the start joint
    ASSERT_EQ(d.edges.count, 4);
    // The corner at joint 1 is opened: edge 3 still ends at joint 1, the fillet edge 4 leads from
    // there to the copy, joint 4, and edge 1 now starts at that copy.
    EXPECT_EQ(edge(1).j1, 4);
    const Edge& cut = edge(4);
    EXPECT_EQ(cut.j1, 1);
    EXPECT_EQ(cut.j2, 4);
    EXPECT_TRUE(cut.is(edge_fillet));
    EXPECT_EQ(cut.fillet_size, 0.1);
    EXPECT_EQ(loop_edges(1), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(run.filletize_calls, 1);
    EXPECT_TRUE(d.curved_boundary);
}

TEST_F(Paths, BevelInsideAPathMovesThePenToTheCopy) {
    accept(script("  REGION 1\n    START (0,0) LINE TO (1,0) BEVEL 0.2 TO (1,1)\n"));
    ASSERT_EQ(d.edges.count, 3);
    EXPECT_TRUE(edge(2).is(edge_bevel));
    // Edge 1 keeps the original joint at (1,0), the bevel is edge 2, and the next segment has to
    // start from the far end of the bevel for the path to stay connected.
    EXPECT_EQ(edge(3).j1, edge(2).j2);
    EXPECT_NE(edge(3).j1, edge(1).j2);
}

TEST_F(Paths, LabelsCollectTheirEdgesAndAreUniqueOverTheSection) {
    accept(
        script("  REGION 1\n    START (0,0) LINE TO (1,0) LABEL 'top' LINE TO (1,1) TO (0,1) "
               "ENDLABEL 'TOP' LINE TO CLOSE\n"));
    // A label is a loop of its own beside the path's loop, so an edge inside it is listed in both.
    // ENDLABEL 'TOP' closes 'top' whatever the case, and the closing side drawn afterwards is left
    // out.
    ASSERT_EQ(d.loops.count, 2);
    EXPECT_STREQ(d.loops[2]->name.c_str(), "top");
    EXPECT_EQ(loop_edges(2), (std::vector<int>{2, 3}));
    EXPECT_EQ(edge(2).bloops.length, 2);
}

struct LabelCase {
    const char* label;
    const char* boundaries;
    const char* message;
};

class LabelErrors : public ScriptReading, public testing::WithParamInterface<LabelCase> {};

// Both label errors carry no place.
TEST_P(LabelErrors, HaveNoLocation) {
    const RTException e = refuse(script(GetParam().boundaries));
    EXPECT_EQ(message_of(e), GetParam().message);
    // A missing location and one whose line is not positive both count as no place.
    EXPECT_FALSE(e.location && e.location->line > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, LabelErrors,
    testing::Values(LabelCase{"twice_in_two_regions",
                              "  REGION 1\n    START (0,0) LABEL 'a' LINE TO (1,0)\n  REGION 2\n "
                              "   START (0,1) LABEL 'A' LINE TO (1,1)\n",
                              "Duplicate Label"},
                    LabelCase{"closed_unopened",
                              "  REGION 1\n    START (0,0) LINE TO (1,0) ENDLABEL 'b'\n",
                              "Label does not exist"}),
    [](const testing::TestParamInfo<LabelCase>& info) { return info.param.label; });

TEST_F(Paths, FeatureRegionsAndStartNamesLabelTheirPaths) {
    accept(
        script("  FEATURE 'crack'\n    START (0,0) LINE TO (1,1)\n"
               "    START 'seam' (0,1) LINE TO (1,0)\n"));
    EXPECT_STREQ(d.loops[1]->name.c_str(), "crack");
    // A name after START takes over from the feature's name for that path, so the second path is
    // 'seam' and not 'crack'. Both paths still carry the feature flag.
    EXPECT_STREQ(d.loops[2]->name.c_str(), "seam");
    EXPECT_TRUE(edge(1).is(edge_feature));
    EXPECT_TRUE(edge(2).is(edge_feature));
    ASSERT_EQ(edge(1).names.count, 1);
    EXPECT_STREQ(edge(1).names[1].c_str(), "crack");
    EXPECT_STREQ(edge(2).names[1].c_str(), "seam");
}

TEST_F(Paths, NodePointsAreFlaggedAndEndThePath) {
    accept(
        script("  REGION 1\n    START (0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
               "    NODE POINT (0.5,0.5)\n",
               "CARTESIAN2"));
    // Both bits are masked, so the check also fails if a point with two coordinates were given the
    // flag of one with three.
    EXPECT_EQ(joint(4).flags & (joint_fixpoint | joint_fixpoint3), joint_fixpoint);
    // NODE POINT leaves no loop open, and the first joint is now the node point itself, joint 4
    // after the triangle's three.
    EXPECT_EQ(data.current_loop, 0);
    EXPECT_EQ(data.first_joint, 4);
}

TEST_F(Paths, ThreeCoordinateNodePointsAreFixpoint3) {
    accept(
        script("  REGION 1\n    START (0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
               "    NODE POINT (1,1,1)\n",
               "CARTESIAN2"));
    // (1,1,1) lies above the triangle's third corner. Reading the last joint holds whether that
    // corner, joint 3, is reused or a new joint is added.
    EXPECT_EQ(joint(d.joints.count).flags & joint_fixpoint3, joint_fixpoint3);
}

}  // namespace
