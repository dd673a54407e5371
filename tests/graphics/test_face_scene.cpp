// The face scene: straight and curved faces painted far to near, culling,
// silhouettes of curved faces seen edge-on, and the point location the
// ordering relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "GraphicsTesting.h"
#include "LogCapture.h"
#include "PlotPageDrawing.h"
#include "host/GlobalData.h"
#include "plot/FaceScene.h"
#include "plot/Palette.h"
#include "plot/ViewPoint.h"

namespace {

class FaceSceneTest : public testing::Test {
protected:
    void SetUp() override {
        process_palette().init(7);
        d.select_list(1);
    }
    void TearDown() override {
        process_switches().PLOTARCS = 1;
        process_switches().timing = false;
    }
    /// Draws the scene in its own box from the view; the ops from the first
    /// face on (the box and its names come before).
    std::vector<DecodedOp> draw(const ViewPoint& v = ViewPoint{}, bool cull = false) {
        scene.box.update();
        const DBounds& b = scene.box;
        d.set_3d_box({b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}, 0, 1.1);
        scene.draw(d, v, cull);
        all = drawn_ops(*d.page->DataList);
        auto first = std::find_if(all.begin(), all.end(),
                                  [](const DecodedOp& op) { return op.code == DLcolorop; });
        return std::vector<DecodedOp>(first, all.end());
    }
    /// The fill colours of the faces in drawing order.
    static std::vector<int> fills(const std::vector<DecodedOp>& o) {
        std::vector<int> c;
        for (size_t k = 0; k + 1 < o.size(); ++k) {
            if (o[k].code == DLcolorop && o[k + 1].code == DLpolyfill)
                c.push_back(static_cast<int>(o[k].operands[0] & 0xFFFF));
        }
        return c;
    }
    int triangle(DPoint3 a, DPoint3 b, DPoint3 c, int colour) {
        return scene.add_face(scene.add_node(a), scene.add_node(b), scene.add_node(c), colour);
    }
    /// The triangle with each edge's mid-node moved off its chord by the
    /// fraction of the chord, within the plane z = 0, away from the face.
    void bent_triangle(double fraction) {
        const DPoint3 P[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        const int n[3] = {scene.add_node(P[0]), scene.add_node(P[1]), scene.add_node(P[2])};
        const DPoint3 centre{1.0 / 3, 1.0 / 3, 0};
        int m[3];
        for (int k = 0; k < 3; ++k) {
            const DPoint3& a = P[(k + 1) % 3];
            const DPoint3& b = P[(k + 2) % 3];
            DPoint3 mid{(a.x + b.x) / 2, (a.y + b.y) / 2, 0};
            const double chord = std::hypot(b.x - a.x, b.y - a.y);
            const double ox = mid.x - centre.x, oy = mid.y - centre.y;
            const double len = std::hypot(ox, oy);
            mid.x += fraction * chord * ox / len;
            mid.y += fraction * chord * oy / len;
            m[k] = scene.add_mid_node(mid);
        }
        scene.add_curved_face(n[0], n[1], n[2], m[0], m[1], m[2], 20);
    }

    PlotStyle style{0, 0, 0, 0};
    PlotPageDrawing d{&style};
    FaceScene scene;
    std::vector<DecodedOp> all;
};

TEST_F(FaceSceneTest, AStraightFaceIsAFilledTriangleWithItsEdges) {
    triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 20);
    scene.build();
    const auto o = draw();
    ASSERT_EQ(codes(o),
              (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLline, DLline, DLline}));
    EXPECT_EQ(o[0].operands[0], (20u << 16) | 20u);
    EXPECT_EQ(o[1].count(), 8);
    const unsigned black = process_palette().black;
    EXPECT_EQ(o[2].operands[0], (black << 16) | 20u);
}

TEST_F(FaceSceneTest, ACurvedFaceBendsOnlyPastOnePerCentOfItsChords) {
    struct Case {
        double fraction;
        bool arcs;
        int fill_points;  // 0: drawn as a straight triangle
    };
    for (const Case& c : {Case{0.005, true, 0}, Case{0.02, true, 11}, Case{0.02, false, 0}}) {
        SCOPED_TRACE(c.fraction);
        process_switches().PLOTARCS = c.arcs ? 1 : 0;
        scene.clear();
        scene.reset_box();
        bent_triangle(c.fraction);
        scene.build();
        const auto o = draw();
        if (c.fill_points == 0) {
            EXPECT_EQ(codes(o),
                      (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLline, DLline, DLline}));
            EXPECT_EQ(scene.facecurved[1], 0);
        } else {
            ASSERT_EQ(codes(o), (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLpoly}));
            EXPECT_EQ(o[1].count(), 2 * c.fill_points);
            EXPECT_EQ(o[3].operands, o[1].operands) << "traced along its fill";
        }
    }
}

TEST_F(FaceSceneTest, CullLeavesOutTheFacesTurnedTowardsTheEye) {
    // Seen from above (the default view), the normal of the first points up
    // at the eye; the second is the same triangle the other way round.
    triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 20);
    triangle({2, 0, 0}, {2, 1, 0}, {3, 0, 0}, 21);
    scene.build();
    EXPECT_EQ(fills(draw(ViewPoint{}, false)).size(), 2u);
    EXPECT_EQ(fills(draw(ViewPoint{}, true)), (std::vector<int>{21}));
    EXPECT_EQ(scene.turned[1], 1);
    EXPECT_EQ(scene.turned[2], 0);
}

TEST_F(FaceSceneTest, FacesApartAreDrawnNearestFirstAndOverlappingOnesFarFirst) {
    // The default eye looks from -x, -y and above: (0,0) is nearest.
    triangle({4, 4, 0}, {4.2, 4, 0}, {4, 4.2, 0}, 22);
    triangle({0, 0, 0}, {0.2, 0, 0}, {0, 0.2, 0}, 20);
    triangle({2, 2, 0}, {2.2, 2, 0}, {2, 2.2, 0}, 21);
    scene.build();
    EXPECT_EQ(fills(draw()), (std::vector<int>{20, 21, 22}));

    scene.clear();
    scene.reset_box();
    triangle({0, 0, 1}, {0.5, 0, 1}, {0, 0.5, 1}, 30);  // near, above
    triangle({-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}, 31);  // far, below and wider
    scene.set_box(-1, -1, 0, 3, 3, 4);  // a deep box, so the two overlap on the page
    scene.build();
    EXPECT_EQ(fills(draw()), (std::vector<int>{31, 30}));
}

TEST_F(FaceSceneTest, AnEmptySceneDrawsOnlyTheBoxAndItsNames) {
    scene.set_box(0, 0, 0, 1, 1, 1);
    scene.set_axis_names("X", "Y", "Z");
    scene.build();
    EXPECT_TRUE(draw().empty());
    int lines = 0, texts = 0;
    for (const DecodedOp& op : all) lines += op.code == DLline, texts += op.code == DLprint;
    EXPECT_EQ(lines, 9 + 6);
    EXPECT_EQ(texts, 3 + 6);
}

TEST_F(FaceSceneTest, ACurvedFaceSeenEdgeOnDrawsItsSplitOutline) {
    // A face in the plane x = 0, seen along +y, its edges bowed out of the
    // plane: its corner normals look both ways.
    ViewPoint v;
    v.set_view_angles(90, 270);
    std::vector<int> shapes;
    for (double bow : {0.2, -0.2}) {
        SCOPED_TRACE(bow);
        scene.clear();
        scene.reset_box();
        const int a = scene.add_node({0, 0, 0}), b = scene.add_node({0, 1, 0}),
                  c = scene.add_node({0, 0, 1});
        const int ma = scene.add_mid_node({bow, 0.5, 0.5});
        const int mb = scene.add_mid_node({bow, 0, 0.5});
        const int mc = scene.add_mid_node({bow, 0.5, 0});
        scene.add_curved_face(a, b, c, ma, mb, mc, 20);
        scene.build();
        const auto o = draw(v);
        ASSERT_EQ(scene.splitfaces.length, 1);
        ASSERT_EQ(codes(o), (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLpoly}));
        const bool quad = scene.splitcorners[3][1] != 0;
        EXPECT_EQ(o[1].count(), quad ? 22 : 12);
        shapes.push_back(quad ? 4 : 3);
    }
    std::sort(shapes.begin(), shapes.end());
    EXPECT_EQ(shapes, (std::vector<int>{3, 4})) << "both outlines met";
}

TEST_F(FaceSceneTest, APointOfACurvedFaceIsLocatedWhereItWasMade) {
    // In a parallel projection (no viewer distance) the projected curved
    // face is itself a quadratic triangle, so Newton's steps find the point.
    bent_triangle(0.05);
    scene.build();
    ViewPoint parallel;
    parallel.set_angles(0, 60, 247.5);
    draw(parallel);
    for (const auto& L : {std::vector<double>{0.2, 0.3, 0.5}, std::vector<double>{0.6, 0.1, 0.3}}) {
        double depth = 0;
        const DPoint2 p = d.project3(scene.point_on_face(1, L[0], L[1], L[2]), depth);
        double found[3];
        EXPECT_GT(scene.locate_in_face(1, p, found), -0.01);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(found[k], L[k], 1e-9);
    }
    double found[3];
    double depth = 0;
    EXPECT_LT(scene.locate_in_face(1, d.project3({3, 3, 0}, depth), found), -0.01);
}

TEST_F(FaceSceneTest, TheTimingSwitchLogsTheFaceCount) {
    triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 20);
    scene.build();
    process_switches().timing = true;
    LogCapture log;
    draw();
    const std::string text = log.text();
    EXPECT_NE(text.find("DRAW_FACES(1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DRAW_FACES: SORT = "), std::string::npos);
}

}  // namespace
