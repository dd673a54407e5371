// The domain drawn through a recording drawing: which edges are drawn, in
// which colour, the joint and periodic markers, curves by shape, one colour
// per region, the region view and the marked error picture.
#include <gtest/gtest.h>

#include <cmath>

#include "RegionFixtures.h"
#include "control/PDEData.h"

using namespace domain_testing;

namespace {

/// One unit square region, a drawing and a run that shows its pictures there.
class DrawnSquare : public testing::Test {
protected:
    void SetUp() override {
        d.dimension = 2;
        rectangle_region(d, 0, 0, 1, 1);
        problem.status_drawing = &drawing;
        problem.coordinate_list.append("X");
        problem.coordinate_list.append("Y");
    }
    /// Edge e is the master of map 1, paired with `image`.
    void make_master(int e, int image) {
        const int m = d.periodics.one_more();
        d.periodics[m]->edge_pairs.set(e, image);
    }
    RecordingDrawing drawing;
    PDEData problem;
    PDEData* slot = &problem;
    // Members are initialised in the order they are declared, so the run and the slot pointing to
    // it have to stand before the domain that takes the slot's address.
    Domain d{&slot, "square"};
};

}  // namespace

TEST_F(DrawnSquare, OnlyLiveEdgesAreDrawnInTheColourAsked) {
    d.edges[2]->flags &= ~edge_alive;
    d.show_domain(drawing, false, 7, false);
    ASSERT_EQ(drawing.plane_lines.size(), 3u) << "the dead edge draws nothing";
    for (const auto& l : drawing.plane_lines) EXPECT_EQ(l.colour, 7);
    EXPECT_TRUE(drawing.labels.empty()) << "no markers asked";
    EXPECT_TRUE(drawing.frames.empty());

    // The recording drawing adds to its lists with each call, so the lines of the first picture
    // are removed before the second is looked at.
    drawing.plane_lines.clear();
    d.show_domain(drawing, false, 0, false);
    EXPECT_EQ(drawing.plane_lines[0].colour, 1) << "colour 0: the domain colour";
}

// A feature edge is drawn in colour 2 whatever colour is asked for, here 9. Only an edge that is a
// periodic master and is drawn with markers changes to 3 and gets a P. Either condition alone
// leaves the colour at 2.
TEST_F(DrawnSquare, FeatureColourHoldsUnlessAMarkedPeriodicMaster) {
    struct Case {
        bool master, markers;
        int colour;
        int p_labels;
    };
    const Case cases[] = {
        {false, false, 2, 0},
        {false, true, 2, 0},
        {true, false, 2, 0},
        {true, true, 3, 1},
    };
    for (const Case& c : cases) {
        Domain k;
        rectangle_region(k, 0, 0, 1, 1);
        k.edges[1]->flags |= edge_feature;
        // Pairs edge 1 with edge 3, the opposite side of the square, which makes edge 1 the
        // master.
        if (c.master) k.periodics[k.periodics.one_more()]->edge_pairs.set(1, 3);
        RecordingDrawing D;
        k.show_edge(D, 1, 9, c.markers);
        ASSERT_EQ(D.plane_lines.size(), 1u);
        EXPECT_EQ(D.plane_lines[0].colour, c.colour) << c.master << c.markers;
        int p = 0, o = 0;
        for (const auto& label : D.labels) {
            if (label.text == "P") {
                ++p;
                EXPECT_DOUBLE_EQ(label.at.x, 0.5) << "half way along the master";
                EXPECT_DOUBLE_EQ(label.at.y, 0.0);
            }
            if (label.text == "O") {
                ++o;
                EXPECT_EQ(label.size, 70);
                EXPECT_EQ(label.h, 0.5);
                EXPECT_EQ(label.v, 0.5);
                EXPECT_EQ(label.colour, c.colour);
            }
        }
        EXPECT_EQ(p, c.p_labels);
        EXPECT_EQ(o, c.markers ? 2 : 0) << "an O at both joints";
    }
}

// The circle has radius 2, so its diameter is 4 and the chord 0.12. The ellipse has half axes 4
// and 1, and its smaller diameter of 2 gives 0.06. The counts run on through the test because one
// drawing records every call.
TEST(DomainDrawing, CurvesByShape) {
    Domain d;
    Edge& arc = arc_edge(d, 0, 0, 2, 2, 0, 0, 2);
    Edge& cubic = cubic_edge(d, 0, 0, 3, 0, 3);
    Edge& erc = erc_edge(d, 0, 0, 4, 1, 0.3, 0, 1);
    Edge& vline = add_edge(d, arc.j1, cubic.j2);
    // The edge is added between two existing joints and then given the vertical shape, which has
    // no picture in the plane, so the line count must stay at 10.
    vline.shape = edge_vline;
    RecordingDrawing D;
    d.show_edge(D, arc.number, 5, false);
    ASSERT_EQ(D.arcs.size(), 1u);
    EXPECT_DOUBLE_EQ(D.arcs[0].chord, 0.03 * 4) << "0.03 of the smaller diameter";
    EXPECT_DOUBLE_EQ(D.arcs[0].start.x, 2);
    EXPECT_DOUBLE_EQ(D.arcs[0].sweep, arc.arc.sweep);
    d.show_edge(D, erc.number, 5, false);
    ASSERT_EQ(D.arcs.size(), 2u);
    EXPECT_DOUBLE_EQ(D.arcs[1].chord, 0.03 * 2);
    EXPECT_DOUBLE_EQ(D.arcs[1].rotation, 0.3);
    d.show_edge(D, cubic.number, 5, false);
    ASSERT_EQ(D.plane_lines.size(), 10u) << "a cubic is ten line pieces";
    EXPECT_DOUBLE_EQ(D.plane_lines[0].xa, 0);
    EXPECT_NEAR(D.plane_lines[9].xb, 3, 1e-12) << "ending on the last joint";
    d.show_edge(D, vline.number, 5, false);
    EXPECT_EQ(D.plane_lines.size(), 10u) << "other shapes draw nothing";
}

// Colour -1 asks for one colour per region, which is 100 plus the region's number: 101 for the
// first square and 102 for the second.
TEST(DomainDrawing, EachRegionItsOwnColourAndTheRegionView) {
    Domain d;
    rectangle_region(d, 0, 0, 1, 1);
    rectangle_region(d, 2, 0, 3, 1);
    RecordingDrawing D;
    d.show_domain(D, false, -1, false);
    ASSERT_EQ(D.plane_lines.size(), 8u);
    EXPECT_EQ(D.plane_lines[0].colour, 101);
    EXPECT_EQ(D.plane_lines[7].colour, 102);

    RecordingDrawing R;
    // Tagging has not been run on this domain, so the sides are filled in by hand. The region view
    // picks its edges by them and leaves out the first square, whose edges do not name region 2.
    for (int e = 5; e <= 8; ++e) d.edges[e]->left_region = 2;
    d.show_region(R, 2, false);
    ASSERT_EQ(R.maps.size(), 1u);
    EXPECT_DOUBLE_EQ(R.maps[0].window.xmin, 2 - 0.001);
    EXPECT_EQ(R.maps[0].xtitle, "");
    ASSERT_EQ(R.plane_lines.size(), 4u) << "only the edges beside the region";
    EXPECT_EQ(R.plane_lines[0].colour, 102);
}

TEST_F(DrawnSquare, ShowMarkFramesMarksShowsAsksAndStopsAutotransfer) {
    // A stray line is recorded beforehand so that clearing can be proved: with it left in, the
    // count below would be 5 instead of the square's 4.
    drawing.plane_lines.push_back({9, 9, 9, 9, 0});
    problem.AUTOTRANSFER = 1;
    d.show_mark({0.25, 0.5, 0}, "X", "Look here");
    EXPECT_EQ(drawing.cleared, 1);
    ASSERT_EQ(drawing.frames.size(), 1u);
    EXPECT_EQ(drawing.frames[0].xtitle, "X");
    EXPECT_EQ(drawing.frames[0].ytitle, "Y");
    EXPECT_DOUBLE_EQ(drawing.frames[0].window.xmax, 1);
    EXPECT_EQ(drawing.plane_lines.size(), 4u) << "the old picture went";
    EXPECT_EQ(drawing.plane_lines[0].colour, 101);
    ASSERT_FALSE(drawing.labels.empty());
    const auto& mark = drawing.labels.back();
    EXPECT_EQ(mark.text, "X");
    EXPECT_EQ(mark.size, 40);
    EXPECT_EQ(mark.colour, 3);
    EXPECT_DOUBLE_EQ(mark.at.x, 0.25);
    // Four edges with an O at both joints make 8 labels, and the mark is the ninth. It is the last
    // one drawn, which is why it is read from the back of the list.
    EXPECT_EQ(drawing.labels.size(), 9u) << "two joint markers per edge, then the mark";
    EXPECT_EQ(drawing.shown, 1);
    EXPECT_EQ(problem.AUTOTRANSFER, 0);
}

// The picture is shown before the error is raised, so it is already up when the message arrives.
// The hint is appended to the message as it stands, including its own line break.
TEST_F(DrawnSquare, MarkErrorShowsThePictureThenRaises) {
    const std::string message = error_of([&] {
        d.mark_error({0.5, 0.5, 0}, "Something is wrong", d.edges[1]->where, "\nhint");
    });
    EXPECT_EQ(message, "Something is wrong\nhint");
    EXPECT_EQ(drawing.shown, 1);
}
