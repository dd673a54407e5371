// The region of a point (overlapping squares, an excluded hole, regions that
// are never returned), the lookups by tag and name, region labels, region
// boxes and the debug dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "RegionFixtures.h"
#include "control/PDEData.h"
#include "expr/Tree.h"

using namespace domain_testing;

namespace {

/// Square 1 = [0,2]^2, square 2 = [1,3]^2 declared later, the excluded
/// square 3 = [0.4,0.8]^2 inside square 1 only.
class OverlappingSquares : public testing::Test {
protected:
    // Regions are numbered in the order of these calls. The order matters, because where squares 1
    // and 2 overlap the later one is expected to win.
    void SetUp() override {
        d.dimension = 2;
        rectangle_region(d, 0, 0, 2, 2);
        rectangle_region(d, 1, 1, 3, 3);
        rectangle_region(d, 0.4, 0.4, 0.8, 0.8, excludereg);
    }
    Domain d;
};

}  // namespace

TEST_F(OverlappingSquares, PointsGoToTheLaterRegionAndHolesToNone) {
    struct Case {
        double x, y;
        int region;
        const char* why;
    };
    // A side counts as part of its square, so (1.0, 1.5) already belongs to square 2. The hole is
    // the opposite: its inside ends the search with 0 even though square 1 covers it, while its
    // side leaves the point to square 1. The point (-1, 1) is level with the bottom side of square
    // 2, a delicate place for a test that counts crossings.
    const Case cases[] = {
        {0.2, 0.2, 1, "inside the first only"},
        {1.5, 1.5, 2, "inside both: the later one"},
        {2.5, 2.5, 2, "inside the second only"},
        {1.0, 1.5, 2, "on the later square's side, inside the first"},
        {1.5, 2.0, 2, "on the first square's side, inside the later"},
        {2.0, 0.5, 1, "on the first square's side only"},
        {0.0, 0.0, 1, "at a corner of the first"},
        {0.6, 0.6, 0, "strictly inside the excluded square"},
        {0.4, 0.6, 1, "on the excluded square's side: searched on"},
        {5.0, 5.0, 0, "outside every region"},
        {-1.0, 1.0, 0, "left of everything, level with edges"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.find_region({c.x, c.y, 0}), c.region) << c.why;
    }
}

TEST_F(OverlappingSquares, TestRegionAndTheExclusion) {
    // The result is 1 strictly inside, 0 on a side and -1 outside. Square 1 ends at x = 2, so at y
    // = 1 the points x = 2.0 and x = 2.5 give 0 and -1.
    EXPECT_EQ(d.test_region({0.5, 0.5, 0}, 1), 1);
    EXPECT_EQ(d.test_region({2.0, 1.0, 0}, 1), 0);
    EXPECT_EQ(d.test_region({2.5, 1.0, 0}, 1), -1);
    // The same three values, measured against the excluded square, which spans 0.4 to 0.8.
    EXPECT_EQ(d.exclude_point({0.6, 0.6, 0}), 1);
    EXPECT_EQ(d.exclude_point({0.8, 0.6, 0}), 0);
    EXPECT_EQ(d.exclude_point({1.6, 0.6, 0}), -1);
    // The near search tries the neighbours when the point itself is in a hole.
    EXPECT_EQ(d.find_region({0.6, 0.6, 0}, 0.5, 0.5), 1);
}

TEST_F(OverlappingSquares, OtherKindsAndEmptyRegionsAreNeverReturned) {
    for (int kind : {featurereg, voidreg, pinchedreg}) {
        Domain k;
        rectangle_region(k, 0, 0, 2, 2);
        // The larger square is declared later and covers the first one completely, so an ordinary
        // region here would win at (1, 1). At (2.5, 2.5) it is the only region present, and the
        // answer must still be 0.
        rectangle_region(k, -1, -1, 3, 3, kind);
        EXPECT_EQ(k.find_region({1, 1, 0}), 1) << region_kind_name(kind);
        EXPECT_EQ(k.find_region({2.5, 2.5, 0}), 0) << region_kind_name(kind);
    }
    // A region without loops, added last. It must not hide region 2, which really holds the point.
    const int empty = d.regions.add(includereg, 0, 1);
    d.bound_regions();
    EXPECT_EQ(d.test_region({1.5, 1.5, 0}, empty), -1);
    EXPECT_EQ(d.find_region({1.5, 1.5, 0}), 2);
    // With its minimum above its maximum the box contains no point.
    EXPECT_GT(d.regions[empty]->box.xmin, d.regions[empty]->box.xmax) << "an empty box";
}

TEST_F(OverlappingSquares, BoxesAreTheLoopsWidenedByAThousandth) {
    const DRect3& b = d.regions[2]->box;
    // The margin is a thousandth of the size of the square: 2 * 0.001 = 0.002 on every side.
    EXPECT_DOUBLE_EQ(b.xmin, 1 - 0.002);
    EXPECT_DOUBLE_EQ(b.xmax, 3 + 0.002);
    EXPECT_DOUBLE_EQ(b.ymin, 1 - 0.002);
    EXPECT_DOUBLE_EQ(b.ymax, 3 + 0.002);
}

TEST(DomainLookups, TagsComeBeforeBasesBeforePlainNumbers) {
    Domain d;
    for (int k = 1; k <= 5; ++k) d.regions.add(includereg, 0, 1);
    // The values are chosen to collide. Tag 5 on region 1 competes with the plain number of region
    // 5, and 8 is both the base of region 4 and the tag of region 5.
    d.regions[1]->tag = 5;
    d.regions[2]->base = 7;
    d.regions[3]->kind = excludereg;
    // Region 3 can be reached through this base although it is excluded; its kind only rules out
    // the lookup by plain number.
    d.regions[3]->base = 9;
    d.regions[4]->base = 8;
    d.regions[5]->tag = 8;
    d.regions[5]->base = 1;
    struct Case {
        int n, region;
    };
    // 8: region 5's tag before region 4's base; 1: regions 1 and 5 have base
    // 1, the first wins; 4: no tag or base 4, region 4 is includereg; 3: no
    // tag or base 3 and region 3 is not includereg; 0 is never a tag.
    const Case cases[] = {{5, 1}, {7, 2}, {8, 5}, {1, 1}, {9, 3}, {4, 4}, {3, 0}, {6, 0}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(d.find_region_tag(c.n), c.region) << c.n;
}

TEST(DomainLookups, NamesOfRegionsLayersAndSurfaces) {
    Domain d;
    d.regions.add(includereg, 0, 1);
    d.regions.add(includereg, 0, 1);
    d.regionnames.resize(2, 2);
    // Names come from two places, the domain's list indexed by region number and the region's own
    // name. One region is named in each way, so the lookup has to consult both.
    d.regionnames[2].assign("core");
    d.regions[1]->name.assign("shell");
    d.layernames.append("");
    d.layernames.append("top");
    d.sheetnames.append("bottom");
    EXPECT_EQ(d.find_region_name("core"), 2);
    EXPECT_EQ(d.find_region_name("shell"), 1);
    EXPECT_EQ(d.find_region_name(""), 0);
    EXPECT_EQ(d.find_region_name("Core"), 0) << "exact comparison";
    // The result is the position in the list, counting the unnamed first layer.
    EXPECT_EQ(d.find_layer_name("top"), 2);
    EXPECT_EQ(d.find_layer_name(""), 0) << "empty entries are skipped";
    EXPECT_EQ(d.find_sheet_name("bottom"), 1);
    // "top" is the name of a layer, and surfaces are looked up in a list of their own.
    EXPECT_EQ(d.find_sheet_name("top"), 0);
}

TEST(DomainLookups, FaceReferenceKeepsItsSign) {
    Domain d;
    d.regions.add(includereg, 0, 1);
    d.regions.add(includereg, 0, 1);
    d.regions[1]->faces.push2(1, 2);
    // The sign is stored with the reference. The lookup compares without it but returns the entry
    // as it stands, so asking for 3 yields -3, and a face in no list yields 0.
    d.regions[2]->faces.push(-3);
    EXPECT_EQ(d.get_face_reference(2), 2);
    EXPECT_EQ(d.get_face_reference(3), -3);
    EXPECT_EQ(d.get_face_reference(4), 0);
}

TEST(DomainLabels, TwoAndThreeDimensionalLabels) {
    Domain d;
    for (int k = 1; k <= 3; ++k) d.regions.add(includereg, 0, 1);
    // A tag replaces the number in the label, so region 1 is shown as 5. Region 3 has no tag and
    // shows its own number.
    d.regions[1]->tag = 5;
    d.regions[1]->name.assign("a");
    d.regions[2]->base = 0;
    d.layernames.append("");
    d.layernames.append("top");
    struct Case {
        int dimension, region, layer;
        const char* label;
    };
    // In 2-D the layer is left out. Layer 7 lies beyond the two names in the list and is printed
    // as a bare number.
    const Case cases[] = {
        {2, 1, 1, " Region 5('a')"},     {2, 3, 1, " Region 3"},
        {3, 3, 1, "Layer 1   Region 3"}, {3, 1, 2, "Layer 2('top') Region 5('a')"},
        {3, 3, 7, "Layer 7   Region 3"},
    };
    for (const Case& c : cases) {
        d.dimension = static_cast<uint8_t>(c.dimension);
        BString label;
        d.region_label(label, c.region, c.layer);
        EXPECT_STREQ(label.c_str(), c.label);
    }
    d.dimension = 3;
    // region_label_of() is given no layer, so it has to take it from the region itself.
    d.regions[2]->layer = 2;
    BString own;
    d.region_label_of(own, 2);
    EXPECT_STREQ(own.c_str(), "Layer 2('top') Region 2");
}

TEST(DomainPrint, HeaderBoundsAndExtrusionNames) {
    Domain d;
    d.dimension = 3;
    d.zperiodic = 1;
    rectangle_region(d, 0, 0, 2, 1);
    d.sheetnames.append("bot");
    d.sheetnames.append("topmost");
    d.layernames.append("middle");
    // Surface 1 gets an expression and surface 2 none, which covers both forms of the surface
    // line. The null entry ends right after the name.
    d.sheetfuns.push(new Tree(0.0));
    d.sheetfuns.push(nullptr);
    const std::string text = printed([&](FILE* f) { d.print_domain(f, "A", "B"); });
    char header[256];
    // The header contains the address of the domain, so the expected text can only be put together
    // at run time.
    std::snprintf(
        header, sizeof header,
        "A B 3D DOMAIN @%p has     1 Regions,     1 Loops,     0 Faces,     4 Edges,     4 "
        "Joints, 0 Periodics, ZPeriodic \n",
        static_cast<void*>(&d));
    const std::string expected =
        std::string(header) +
        "Bounds (0,0,0) (2,1,0)\n\n"
        "Extrusion Surface 1 bot     " +
        printed([&](FILE* f) { Tree::pretty_print(d.sheetfuns.items[1], f, ": ", "\n"); }) +
        "          Layer     middle \n"
        "Extrusion Surface 2 topmost \n"
        "\n"
        "3D Region    1";
    // Only the start of the dump is compared word for word. Of the rest, the test asks just that
    // the loops appear.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_THAT(text, testing::HasSubstr("Loop"));

    // Coded scripts show the names but never the expressions.
    PDEData problem;
    problem.coded_text = true;
    // owner is the address of a pointer to the problem, so a local pointer has to stand between
    // them.
    PDEData* slot = &problem;
    d.owner = &slot;
    const std::string coded = printed([&](FILE* f) { d.print_domain(f, "", ""); });
    // The line break directly after the padded name shows that no expression was printed.
    EXPECT_THAT(coded, testing::HasSubstr("Extrusion Surface 1 bot     \n"));
    // problem and slot were declared after the domain and are destroyed before it, so the domain
    // must let go of them first.
    d.owner = nullptr;
}

TEST(DomainPrint, ConflictErrorNamesTheVariable) {
    EXPECT_EQ(error_of([] { Domain::bc_conflict(3, TextLoc()); }),
              "Domain Boundary Condition Conflict!\nMore than one definition of the BC\nfor "
              "variable 3 at a point or on a boundary.");
}

TEST(DomainCopies, ShortCopyTakesTheSettingsAndTolerancesButNoList) {
    Domain a;
    // Gives the source bounds, tolerances and filled lists, so that the copy can be seen to take
    // the first two and leave the lists behind.
    rectangle_region(a, 0, 0, 4, 1);
    a.dimension = 2;
    a.min_spacing = 0.1;
    a.max_cell = 0.5;
    a.aspect = 3;
    a.regular_mesh = 1;
    a.curved_surface = 1;
    a.feature_induction = 0;
    a.zperiodic = 1;
    Domain b;
    b.sheetnames.append("s1");
    b.sheetnames.append("s2");
    b.short_copy(a);
    EXPECT_EQ(b.dimension, 2);
    EXPECT_EQ(b.min_spacing, 0.1);
    EXPECT_EQ(b.max_cell, 0.5);
    EXPECT_EQ(b.aspect, 3);
    // Both flags are 1 in the source, so the sum is 2 only if both were copied.
    EXPECT_EQ(b.regular_mesh + b.curved_surface, 2);
    EXPECT_EQ(b.feature_induction, 0);
    EXPECT_EQ(b.zperiodic, 1);
    EXPECT_EQ(b.tolerance.bounds.max.x, 4);
    EXPECT_EQ(b.tolerance.fuzz, a.tolerance.fuzz);
    // The source has no surface names, so a count of 2 can only come from the names already in the
    // target.
    EXPECT_EQ(b.surface_count, 2) << "its own surface names";
    EXPECT_EQ(b.edges.count + b.joints.count + b.regions.count, 0);
}
