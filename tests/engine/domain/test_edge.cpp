// Edge records: periodic masters, boxes, feature tables, drawing and the
// debug records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DomainTesting.h"
#include "runtime/BString.h"

using namespace domain_testing;
using testing::HasSubstr;

namespace {

// Checks edge records built on small domains, mostly through helpers such as line_edge and
// arc_edge, by changing fields directly and then comparing query results or printed text. Each
// test makes its own Domain, so edge and joint numbers start again at 1 and the expected records
// depend on the order in which edges are made. Expected texts take most of their numbers from this
// formatter, which goes through BString.
std::string number_text(double x) {
    BString s;
    s.from_double(x);
    return s.c_str();
}

}  // namespace

TEST(Edge, AddPmasterKeepsTwoDistinctRecordsAndRefusesAThird) {
    Domain d;
    Edge& e = line_edge(d, 0, 0, 1, 0);
    // Gives the edge a source line that the error raised further down must report as its location.
    e.where.line = 3;
    e.add_pmaster(0);
    EXPECT_FALSE(e.is(edge_periodic));  // 0 changes nothing, not even the flag
    EXPECT_EQ(e.pmaster1, 0);
    e.add_pmaster(4);
    e.add_pmaster(4);
    EXPECT_TRUE(e.is(edge_periodic));
    EXPECT_EQ(e.pmaster1, 4);
    EXPECT_EQ(e.pmaster2, 0);
    // The first 6 takes the second slot. The repeat must pass although both slots are now full,
    // because a duplicate is recognised before the limit applies; a throw here would be outside
    // the try and fail the test.
    e.add_pmaster(6);
    e.add_pmaster(6);
    try {
        e.add_pmaster(8);
        ADD_FAILURE() << "no error";
    } catch (const RTException& x) {
        EXPECT_EQ(x.category, stop_parse);
        EXPECT_THAT(x.message.get(), HasSubstr("Too Many Periodic Images"));
        ASSERT_TRUE(x.location);
        EXPECT_EQ(x.location->line, 3);
    }
    // The refused third record has displaced neither of the first two.
    EXPECT_EQ(e.pmaster1, 4);
    EXPECT_EQ(e.pmaster2, 6);
}

TEST(Edge, UpdateBoxTakesInTheExtremePointsOnTheArc) {
    Domain d;
    // Half circle over the top: (0, 1) widens the box, (0, -1) does not.
    const Edge& half = arc_edge(d, 0, 0, 1, 1, 0, -1, 0);
    EXPECT_DOUBLE_EQ(half.box.xmin, -1);
    EXPECT_DOUBLE_EQ(half.box.xmax, 1);
    EXPECT_DOUBLE_EQ(half.box.ymin, 0);
    EXPECT_DOUBLE_EQ(half.box.ymax, 1);
    // An arc short of every extreme keeps the joints' box.
    const Edge& short_arc = arc_edge(d, 0, 0, 2, 2 * std::cos(0.2), 2 * std::sin(0.2),
                                     2 * std::cos(1.3), 2 * std::sin(1.3));
    // From 0.2 to 1.3 radians the arc stays inside the first quadrant (pi/2 is about 1.571), so x
    // only falls and y only rises: xmax comes from the start joint and ymax from the end joint.
    EXPECT_DOUBLE_EQ(short_arc.box.xmax, 2 * std::cos(0.2));
    EXPECT_DOUBLE_EQ(short_arc.box.ymax, 2 * std::sin(1.3));
    // Ellipse a = 2, b = 1 tilted by 45 degrees: the rightmost point lies at
    // t = atan(-1/2) and reaches x = cx + sqrt(a^2 cos^2 + b^2 sin^2).
    const Edge& tilted = erc_edge(d, 1, 0, 2, 1, pi / 4, -1.2, 0.5);
    // With a^2 = 4, b^2 = 1 and cos^2 = sin^2 = 1/2 the root is sqrt(2 + 0.5). Its angle, about
    // -0.464, lies within the sweep from -1.2 to 0.5.
    EXPECT_NEAR(tilted.box.xmax, 1 + std::sqrt(2.5), 1e-12);
    const DPoint3 P1 = d.joints[tilted.j1]->position, P2 = d.joints[tilted.j2]->position;
    // The ellipse's lowest point is at t of about -2.68, outside the sweep, so a joint sets ymin.
    EXPECT_DOUBLE_EQ(tilted.box.ymin, std::min(P1.y, P2.y));
}

TEST(Edge, FeatureScaleInterpolatesInsideTheTableAndHoldsTheLastSample) {
    Domain d;
    Edge& e = line_edge(d, 0, 0, 4, 0);
    e.fdist.create(3, 3);
    e.fscale.create(3, 3);
    e.fpoint.create(3, 3);
    const double D[] = {0, 1, 3}, S[] = {1, 2, 4};
    for (int k = 1; k <= 3; ++k) {
        e.fdist[k] = D[k - 1];
        e.fscale[k] = S[k - 1];
        // z is ten times the distance, so an interpolated point cannot be mistaken for a scale.
        e.fpoint[k] = {D[k - 1], 0, 10 * D[k - 1]};
    }
    struct Case {
        double d, scale;
    };
    // Distance 2 is halfway between samples 1 and 3, giving 2 + 0.5 * (4 - 2) = 3. A distance
    // before the table, -1, yields the last sample too, not the first.
    const Case cases[] = {{0, 1}, {0.5, 1.5}, {1, 2}, {2, 3}, {3, 4}, {5, 4}, {-1, 4}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(e.feature_scale(c.d), c.scale) << c.d;

    // At a point: the distance along the edge from j1.
    EXPECT_DOUBLE_EQ(e.feature_scale_at({2, 0}), 3);
    DPoint3 at;
    EXPECT_DOUBLE_EQ(e.feature_at({2, 0}, at), 3);
    EXPECT_DOUBLE_EQ(at.z, 20);
    EXPECT_DOUBLE_EQ(e.feature_at({9, 0}, at), 4);  // beyond the table: the last sample
    EXPECT_DOUBLE_EQ(at.z, 30);

    // A single sample leaves no interval to interpolate in, so its scale holds at every distance.
    e.fdist.resize(1, 1);
    e.fscale.resize(1, 1);
    for (double x : {-3.0, 0.0, 0.4, 8.0}) EXPECT_DOUBLE_EQ(e.feature_scale(x), 1) << x;
}

TEST(Edge, ShowFeaturetableWritesEveryRowToTheThreadsFile) {
    Domain d;
    Edge& e = line_edge(d, 0, 0, 4, 0);
    e.fdist.create(1, 1);
    e.fscale.create(1, 1);
    e.fpoint.create(1, 1);
    e.fscale[1] = 0.5;
    e.fpoint[1] = {1, 2, 0};
    ThreadContext* ctx = current_context();
    MemoryFile out;
    // show_featuretable takes no stream, so the thread's output is redirected for the call and put
    // back before anything is checked.
    FILE* previous = ctx->out;
    ctx->out = out.get();
    e.show_featuretable();
    ctx->out = previous;
    char row[200];
    // The D column expects 0 from fdist[1], which is created but not assigned above.
    std::snprintf(row, sizeof row, "%6d: (%10s,%10s,%10s) D=%s  S=%s\n", 1, number_text(1).c_str(),
                  number_text(2).c_str(), number_text(0).c_str(), number_text(0).c_str(),
                  number_text(0.5).c_str());
    EXPECT_EQ(out.text(), std::string("EDGE 1 FEATURE TABLE (1 points):\n") + row);
}

TEST(Edge, DrawMakesTwentyOnePiecesAndTheLabelAtTheMiddle) {
    Domain d;
    Edge& e = line_edge(d, 0, 0, 0, 2);
    RecordingDrawing drawing;
    e.draw(drawing, 7);
    ASSERT_EQ(drawing.lines.size(), 21u);
    // The divisor slightly above 20 keeps the last point, 20 * h = 1.999, inside the edge. Points
    // 0 to 20 make 21 pieces, the first of zero length.
    const double h = 2 / 20.01;
    EXPECT_EQ(drawing.lines[0].a.y, 0);  // from j1 to the point at 0
    EXPECT_EQ(drawing.lines[0].b.y, 0);
    for (size_t k = 1; k < drawing.lines.size(); ++k) {
        EXPECT_EQ(drawing.lines[k].a.y, drawing.lines[k - 1].b.y);
        EXPECT_NEAR(drawing.lines[k].b.y, k * h, 1e-15) << k;
    }
    EXPECT_LT(drawing.lines.back().b.y, 2);  // just short of the end joint
    ASSERT_EQ(drawing.texts.size(), 1u);
    EXPECT_EQ(drawing.texts[0].text, "e7");
    EXPECT_DOUBLE_EQ(drawing.texts[0].at.y, 1);

    RecordingDrawing unlabelled;
    e.draw(unlabelled, 0);
    EXPECT_EQ(unlabelled.lines.size(), 21u);
    EXPECT_TRUE(unlabelled.texts.empty());

    // An edge of zero length draws nothing, not even the label its number 3 would otherwise give.
    Edge& point = line_edge(d, 1, 1, 1, 1);
    RecordingDrawing nothing;
    point.draw(nothing, 3);
    EXPECT_TRUE(nothing.lines.empty());
    EXPECT_TRUE(nothing.texts.empty());
}

TEST(Edge, PrintEdgeWritesTheRecordOfEachState) {
    Domain d;
    d.dimension = 2;
    const std::string one = number_text(1), two = number_text(2);

    Edge& merged = line_edge(d, 0, 0, 1, 0);
    merged.flags = 0;
    merged.merge = 4;
    EXPECT_EQ(printed([&](FILE* f) { merged.print_edge(f, &d); }),
              "2D Edge    1 Joints(1 2)  MERGE 4 BCSET=0  type=line  base=(1) length=" + one +
                  " merge 4\n              Regions=() Faces=()\n");

    Edge& dead = line_edge(d, 0, 0, 2, 0);
    // Assigning the flags drops those line_edge set, which gives *DEAD*. The merged edge above has
    // no flags either, but shows MERGE in that place.
    dead.flags = edge_curve | edge_jump;
    dead.bloops.push2(1, -3);
    dead.layer = 2;
    EXPECT_EQ(printed([&](FILE* f) { dead.print_edge(f, &d); }),
              "2D Edge    2 Joints(3 4) *DEAD* BCSET=0  type=line  base=(2) bloops=(1,-3) "
              "layer=2 length=" +
                  two + " jump curve\n              Regions=() Faces=()\n");

    BStringVector vars;
    vars.append("u");
    vars.append("v");
    d.variable_names = &vars;
    Periodic& rec = *d.periodics[d.periodics.one_more()];
    // The key 3 is the number of the live edge below, so that edge must stay the third one made; 9
    // is the partner printed after pmaster.
    rec.edge_pairs.set(3, 9);
    rec.variable_map.create(2, 2);
    rec.variable_map[1] = 1;
    // Variable 2 maps to variable 1 with weight -1, printed as v:-u. Variable 1 maps to itself and
    // is left out.
    rec.variable_map[2] = 1;
    rec.weights.create(2, 2);
    rec.weights.fill(-1);
    Edge& live = line_edge(d, 0, 0, 1, 0);
    live.add_pmaster(1);
    live.pimage = 5;
    live.pimage2 = 2;
    live.flags |= edge_hour;
    live.names.append("left");
    live.names.append("wall");
    live.regions.push2(1, 2);
    live.faces.push(3);
    live.spaces.push(4);
    EXPECT_EQ(printed([&](FILE* f) { live.print_edge(f, &d); }),
              "2D Edge    3 Joints(5 6) BCSET=0  type=line  base=(3) length=" + one +
                  " interior pmaster->9(#1) v:-u pimage=5(2) hour name=\"left\",\"wall\"\n"
                  "              Regions=(1 2 ) Faces=(3 ) Spaces=(4 ) \n");

    // Printed without a domain, the record starts with 0D instead of 2D.
    Edge& feature = line_edge(d, 0, 0, 1, 0);
    feature.flags |= edge_feature;
    EXPECT_THAT(printed([&](FILE* f) { feature.print_edge(f, nullptr); }),
                HasSubstr("0D Edge    4 Joints(7 8) BCSET=0  type=line  base=(4) length=" + one +
                          " feature\n"));

    Edge& arc = arc_edge(d, 0, 0, 1, 1, 0, 0, 1);
    std::string text = printed([&](FILE* f) { arc.print_edge(f, &d); });
    EXPECT_THAT(text, HasSubstr(" Center=(0,0,0) rad=(1,1,0) ang=0 dang=1.5708 no tilt \n"));
    EXPECT_THAT(text, HasSubstr(" curve"));
    arc.arc.tilted = 1;
    // These are not the cosine and sine of one angle; the record shows the stored values as they
    // are.
    arc.arc.tilt_cos = 0.5;
    arc.arc.tilt_sin = 0.25;
    EXPECT_THAT(printed([&](FILE* f) { arc.print_edge(f, &d); }),
                HasSubstr("dang=1.5708 tilt=(0.5,0.25)\n"));

    Edge& vline = line_edge(d, 1, 1, 1, 1);
    vline.shape = edge_vline;
    vline.midpoint = {1, 1, 0.5};
    text = printed([&](FILE* f) { vline.print_edge(f, &d); });
    EXPECT_THAT(text, HasSubstr(" type=vline "));
    EXPECT_THAT(text, HasSubstr("Faces=() Midpoint(1,1,0.5)\n"));
    EXPECT_THAT(text, testing::Not(HasSubstr("Center")));

    const std::string list = printed([&](FILE* f) { d.edges.print(f, "EDGES", &d); });
    // rfind from position 0 tests the beginning of the text: the title, then edge 1, which is
    // listed although merged.
    EXPECT_EQ(list.rfind("EDGES\n2D Edge    1 ", 0), 0u);
    EXPECT_THAT(list, HasSubstr("\n2D Edge    6 "));
}
