// The 3-D domain of an extrusion: sheets finished with their heights,
// stacked into one boundary representation with merged joints and edges,
// every layer closed by vertical edges, sidewalls and bricks, and the maps
// from sheet and layer entities to 3-D ones.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../control/ControlTesting.h"
#include "VolumeFixture.h"

using namespace eval_testing;
using domain_testing::error_of;
using domain_testing::joint;
using domain_testing::rectangle_region;

using domain_testing::Volume;

// One unit square in both layers of a three-sheet stack gives counts that can be worked out by
// hand: 4 corners on 3 sheets make 12 joints, and 4 x 3 = 12 sheet edges plus 4 x 2 = 8 vertical
// edges make 20. The 8 walls come from 4 sides in 2 layers, and a brick has 4 walls, a bottom and
// a top, so 6 faces.
TEST_F(Volume, ThreeFlatSheetsMakeTwoBricksWithWallsAndVerticalEdges) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 3);
    // A surface is written as an expression that is zero on it, so these three lie at heights 0, 1
    // and 2. The height checks below rely on sheet k lying at k - 1.
    surfaces({"z", "z - 1", "z - 2"});
    build();
    EXPECT_EQ(T->joints.count, 12);
    EXPECT_EQ(T->edges.count, 20);
    EXPECT_EQ(count_shape(edge_vline), 8);
    EXPECT_EQ(count_kind(face_surface), 3);
    EXPECT_EQ(count_kind(face_sidewall), 8);
    for (int f = 1; f <= T->faces.count; ++f) {
        const Face& F = *T->faces[f];
        EXPECT_TRUE(F.alive) << f;
        if (F.kind != face_sidewall) continue;
        ASSERT_EQ(F.loops.length, 1) << f;
        EXPECT_EQ(T->loops[F.loops[1]]->edges.length, 4) << "lower, up, upper, down";
    }
    ASSERT_EQ(T->regions.count, 2);
    for (int r = 1; r <= 2; ++r) {
        const Region& R = *T->regions[r];
        EXPECT_EQ(R.layer, r);
        EXPECT_EQ(R.base, 1);
        ASSERT_EQ(R.faces.length, 6) << r;
        // Layer r lies between sheets r and r + 1, so the brick's bottom face is looked up on
        // sheet r and its top on sheet r + 1. The inner face of sheet 2 is thus the top of brick 1
        // and the bottom of brick 2, with opposite signs in the two face lists.
        const int bottom = spec->sheetfacemap.at(r, 1), top = spec->sheetfacemap.at(r + 1, 1);
        EXPECT_GT(R.faces.find(-bottom), 0) << "the bottom face negated";
        EXPECT_GT(R.faces.find(top), 0) << "the top face positive";
        EXPECT_EQ(T->faces[bottom]->rreg, r) << "the region above its bottom face";
        EXPECT_EQ(T->faces[top]->lreg, r) << "the region below its top face";
        EXPECT_EQ(spec->layeregmap.at(r, 1), r);
    }
    // Heights, and the maps tie every sheet joint to a 3-D joint at it.
    for (int k = 1; k <= 3; ++k) {
        for (int j = 1; j <= sheet(k).joints.count; ++j) {
            const Joint& J = *sheet(k).joints[j];
            EXPECT_DOUBLE_EQ(J.position.z, k - 1);
            const int n = spec->sheetjointmap.at(k, j);
            ASSERT_GT(n, 0);
            EXPECT_EQ(T->joints[n]->position.z, k - 1);
            EXPECT_GT(T->joints[n]->sheets.find(k), 0);
            EXPECT_TRUE(T->joints[n]->alive);
        }
    }
    // Each wall's loop closes: consecutive signed edges meet end to start.
    for (int l = 1; l <= T->loops.count; ++l) {
        const LVector& es = T->loops[l]->edges;
        for (int q = 1; q <= es.length; ++q) {
            const Edge& a = *T->edges[std::abs(es[q])];
            // The lists count from 1, so q % length + 1 steps to the next edge and wraps at the
            // end: in a loop of 4, q = 3 gives 4 and q = 4 gives 1. The sign gives the direction,
            // so a negative number means the edge is walked from j2 to j1.
            const Edge& b = *T->edges[std::abs(es[q % es.length + 1])];
            const int end = es[q] > 0 ? a.j2 : a.j1;
            const int start = es[q % es.length + 1] > 0 ? b.j1 : b.j2;
            EXPECT_EQ(end, start) << "loop " << l << " at " << q;
        }
    }
    for (int L = 1; L <= 2; ++L) {
        // With nothing merged, a vertical edge must stand on each layer joint and a wall on each
        // layer edge. The wall number is held twice, in the layer's vface and in edgefacemap, and
        // both must agree.
        for (int j = 1; j <= layer(L).joints.count; ++j) EXPECT_GT(layer(L).vedge[j], 0);
        for (int e = 1; e <= layer(L).edges.count; ++e) {
            EXPECT_EQ(layer(L).vface[e], spec->edgefacemap.at(L, e));
            EXPECT_GT(spec->edgefacemap.at(L, e), 0);
        }
    }
}

// The top lies at height x + 1e-4, so along x = 0 the sheets are 1e-4 apart. Sharing that one edge
// removes 2 of the 8 joints, which leaves 6, along with two vertical edges and one wall. The brick
// then has 5 faces: two surfaces and three walls.
TEST_F(Volume, ADeclaredMergedSegmentIsOneEdgeWithoutAWall) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    // The top meets the bottom along x = 0 only nearly; the merge declared
    // on that segment joins them anyway.
    surfaces({"z", "z - x - 1e-4"});
    const int side = spec_edge(0, 0, 0, 1);
    ASSERT_GT(side, 0);
    // Both bmerge and layeredgebc are indexed by layer and then by script edge, counting from 1.
    // Each therefore gets one spare row and one spare column, and row 1 is the only layer of this
    // stack.
    spec->bmerge.assign(2, std::vector<uint8_t>(spec->edges.count + 1, 0));
    spec->bmerge[1][side] = 1;
    spec->merge_given = true;
    NVector tags;
    tags.create(2, 2);
    tags[1] = 0;
    tags[2] = 7;
    const int set = bcs.tags.find_or_add(tags);
    spec->layeredgebc.assign(2, std::vector<int32_t>(spec->edges.count + 1, 0));
    spec->layeredgebc[1][side] = set;
    problem_->variable_count = 2;
    build();

    // Sheets and layers number their own edges, so the script's number cannot be used in them
    // directly. The base list of a derived edge leads back to the script edge, and derived_edge
    // searches by it.
    const int lower = derived_edge(sheet(1), side), upper = derived_edge(sheet(2), side);
    const int shared = spec->sheetedgemap.at(1, lower);
    EXPECT_EQ(spec->sheetedgemap.at(2, upper), shared);
    EXPECT_EQ(sheet(2).edges[upper]->merge, shared) << "the upper edge's merge reference";
    EXPECT_EQ(T->edges[shared]->bcset, set) << "the layer edge's conditions";
    EXPECT_EQ(count_shape(edge_vline), 2) << "none over the merged joints";
    EXPECT_EQ(count_kind(face_sidewall), 3);
    const int wall = derived_edge(layer(1), side);
    EXPECT_EQ(spec->edgefacemap.at(1, wall), 0);
    for (int j : {layer(1).edges[wall]->j1, layer(1).edges[wall]->j2}) {
        EXPECT_EQ(layer(1).vedge[j], 0);
    }
    EXPECT_EQ(T->joints.count, 6);
    // The walls beside it skip the missing vertical edge.
    for (int f = 1; f <= T->faces.count; ++f) {
        if (T->faces[f]->kind != face_sidewall) continue;
        const int n = T->loops[T->faces[f]->loops[1]]->edges.length;
        // The walls along y = 0 and y = 1 each touch the merged side at one end and close with
        // three edges. The wall along x = 1 touches it nowhere and keeps four.
        EXPECT_TRUE(n == 3 || n == 4) << n;
    }
    ASSERT_EQ(T->regions.count, 1);
    EXPECT_EQ(T->regions[1]->faces.length, 5);
}

// The counts follow from what is shared. For z - x one side is common, so there are 8 - 2 = 6
// joints and 4 + 4 - 1 sheet edges plus 2 vertical ones, 9 in all. With the sheets merged
// everywhere only 4 joints and 4 edges are left, and with them apart there are 8 joints and 8 + 4
// = 12 edges.
TEST_F(Volume, SurfacesThatAgreeAlongASegmentShareItWithoutADeclaration) {
    struct Case {
        const char* top;
        int joints, edges;
    } cases[] = {
        {"z - x", 6, 9},       // different trees, equal along x = 0 at every sample
        {"z - 1e-9*x", 4, 4},  // within the merge distance everywhere
        {"z - 1 - x", 8, 12},  // apart everywhere
    };
    for (const Case& c : cases) {
        // Construction fills both domains, so each case starts from new ones. The run keeps a raw
        // pointer to the script domain, and the assignment destroys the old one, so the pointer
        // has to be set again before the next step uses it.
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        problem_->spec_domain = spec.get();
        T = std::make_unique<Domain>(&slot_, nullptr);
        rectangle_region(*spec, 0, 0, 1, 1);
        in_all_layers(1, 2);
        surfaces({"z", c.top});
        build();
        EXPECT_EQ(T->joints.count, c.joints) << c.top;
        EXPECT_EQ(T->edges.count, c.edges) << c.top;
    }
}

// Two joints merge when they differ by less than the tolerance on each axis taken alone. Where the
// three tolerances are equal, 0.9 on each axis is a distance of about 1.56 tolerances, which a
// test by distance would refuse. A shift of 1.1 on z alone keeps one pair apart, so 3 shared
// joints and 2 single ones make 5.
TEST_F(Volume, JointsMergeInsideThePerAxisBox) {
    struct Case {
        double dx, dy, dz;
        int joints;
    } cases[] = {{0.9, 0.9, 0.9, 4}, {0, 0, 1.1, 5}};
    for (const Case& c : cases) {
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        problem_->spec_domain = spec.get();
        T = std::make_unique<Domain>(&slot_, nullptr);
        rectangle_region(*spec, 0, 0, 1, 1);
        in_all_layers(1, 2);
        surfaces({"z", "z"});
        // The steps of build() are run separately here because the joint must be moved between
        // them: after the sheets have their heights and the tolerances are set, but before
        // stacking compares the joints of the two sheets.
        prepare();
        Joint& J = *sheet(2).joints[1];
        J.position.x += c.dx * spec->tolerance.xtol;
        J.position.y += c.dy * spec->tolerance.ytol;
        J.position.z += c.dz * spec->tolerance.ztol;
        T->short_copy(*spec);
        spec->build_3d_domain(*T);
        EXPECT_EQ(T->joints.count, c.joints) << c.dx;
    }
}

namespace {

// The hook is a plain function pointer and can carry no state, so the count of calls is kept in a
// static member.
struct MarkView {
    static inline int shown = 0;
    static void show(PDEData&, const char*, int, int, const DPoint3*) { ++shown; }
};

}  // namespace

TEST_F(Volume, AJointBetweenMergedAndUnmergedRegionsTakesTheMergedSurface) {
    DialogRecorder dialogs;
    problem_->show_domain_mark = &MarkView::show;
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    in_all_layers(1, 3);
    in_all_layers(2, 3);
    surfaces({"z", "z - 1", "z - 2"});
    spec->merged_regions.resize(4);
    // With region 1 pinched in layer 2, sheet 3 has to follow sheet 2 over it, at height 1, while
    // over region 2 it stays at height 2. The two joints at x = 1 belong to both regions, and the
    // test settles which height they get.
    spec->merged_regions[2] = {1};  // region 1 pinched in layer 2
    const int S = 3;
    // The same steps as in prepare(), in the same order, but the update of the bounds is held back
    // until just before the second continuity check below.
    spec->void_regions.resize(S + 1);
    spec->align_regions.resize(S + 1);
    spec->sheet_funs();
    for (int k = 1; k <= S; ++k) spec->domain_inclusions(k, ev());
    for (int k = 1; k <= S; ++k) spec->domain_surface(k, ev());
    Domain& Q = sheet(3);
    int middle = 0;
    for (int j = 1; j <= Q.joints.count; ++j) {
        const Joint& J = *Q.joints[j];
        if (J.position.x == 1) {
            EXPECT_EQ(J.position.z, 1) << "the merged region's surface";
            // The defining region is numbered within the sheet, so its base is read to compare it
            // with the script's region 1.
            EXPECT_EQ(Q.regions[J.defining_region]->base, 1);
            ++middle;
        }
        if (J.position.x == 2) {
            EXPECT_EQ(J.position.z, 2);
        }
    }
    EXPECT_EQ(middle, 2);
    EXPECT_EQ(Q.sheet_merged.length, 1);
    EXPECT_EQ(Q.regions[Q.sheet_merged[1]]->base, 1);
    EXPECT_EQ(sheet(2).sheet_merged.length, 0) << "nothing merged in layer 1";

    // The edge between the two regions is reported once, at its midpoint.
    int reports = 0;
    for (const auto& call : dialogs.calls()) {
        // Requiring the match at position 0 ties the test to the start of the message. The text
        // compared stops at "Z=", which leaves the reported heights open.
        if (call.message.find("Surface 3 is discontinuous at (1,0.5) Z=") == 0) ++reports;
        EXPECT_EQ(call.message.find("Surface 1 "), std::string::npos);
        EXPECT_EQ(call.message.find("Surface 2 "), std::string::npos);
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(MarkView::shown, reports);
    // The joints that took the merged surface are not reported again.
    dialogs.clear();
    spec->tolerance.bounds.update();
    spec->sheet_continuity(ev());
    EXPECT_TRUE(dialogs.calls().empty());
}

// The first surface lies at height 1 and the second at 0, so the stack is upside down over the
// whole square. The recorder's answer decides what follows the report: construction goes on by
// default, and with yes set to false the build throws.
TEST_F(Volume, AnUpperSheetBelowTheLowerOneIsReportedAndMayGoOn) {
    DialogRecorder dialogs;
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z - 1", "z"});
    build();
    ASSERT_FALSE(dialogs.calls().empty());
    EXPECT_EQ(dialogs.calls()[0].message.rfind("Surfaces 1 and 2 are crossed at (", 0), 0u);
    EXPECT_EQ(count_shape(edge_vline), 4) << "construction went on";

    // A run that may not continue stops at the first report.
    dialogs.yes = false;
    spec = std::make_unique<DomainSpec>(&slot_, nullptr);
    problem_->spec_domain = spec.get();
    T = std::make_unique<Domain>(&slot_, nullptr);
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z - 1", "z"});
    EXPECT_THROW(build(), RTException);
}

TEST_F(Volume, VoidRegionsAndFixedPointsWithAHeight) {
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    in_all_layers(1, 2);
    in_all_layers(2, 2);
    const int fixed = joint(*spec, 5, 5, 5);
    spec->joints[fixed]->flags |= joint_fixpoint3;
    surfaces({"z", "z - 1"});
    prepare();
    // The void list is filled after prepare(), which gives it its size, and before the stacking
    // reads it. The void still becomes a numbered region of the 3-D domain, so two regions are
    // expected, and its faces are listed in it with the usual signs.
    spec->void_regions[1] = {1};
    T->short_copy(*spec);
    spec->build_3d_domain(*T);
    ASSERT_EQ(T->regions.count, 2);
    const Region& V = *T->regions[spec->layeregmap.at(1, 1)];
    EXPECT_EQ(V.kind, voidreg);
    EXPECT_EQ(V.layervoid, 1);
    const int bottom = spec->sheetfacemap.at(1, 1), top = spec->sheetfacemap.at(2, 1);
    EXPECT_GT(V.faces.find(-bottom), 0);
    EXPECT_GT(V.faces.find(top), 0);
    EXPECT_EQ(T->faces[bottom]->rreg, 0) << "a void region is no side region";
    EXPECT_EQ(T->faces[top]->lreg, 0);
    EXPECT_FALSE(T->faces[bottom]->alive) << "no included region on either side";
    EXPECT_TRUE(T->faces[spec->sheetfacemap.at(1, 2)]->alive);

    // The fixed point lies on no sheet and is expected as the last joint of the 3-D domain,
    // keeping its own height of 5 and its flag.
    const Joint& F = *T->joints[T->joints.count];
    EXPECT_EQ(F.position.z, 5);
    EXPECT_NE(F.flags & joint_fixpoint3, 0u);
    EXPECT_EQ(F.regions.length, 0);
    EXPECT_TRUE(F.alive) << "live without a region around it";
}

TEST_F(Volume, ConstructionErrors) {
    DialogRecorder dialogs;
    // z-periodic stacks need the same regions at the top and the bottom.
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 2, 0, 3, 1);
    in_all_layers(1, 2);
    spec->layermap.resize(3);
    spec->sheetmap.resize(3);
    // Each row has one entry more than the two sheets because layers and sheets count from 1.
    // Region 2 lies in no layer and only on sheet 2, so the top has a region that the bottom
    // lacks.
    spec->layermap[2].assign(3, false);
    spec->sheetmap[2].assign(3, false);
    spec->sheetmap[2][2] = true;  // region 2 on the top surface only
    surfaces({"z", "z - 1"});
    spec->zperiodic = spec->periodics.one_more();
    prepare();
    T->short_copy(*spec);
    const std::string periodic = error_of([&] { spec->build_3d_domain(*T); });
    EXPECT_NE(periodic.find("Periodic top and bottom surface meshes don't match!\nTry a larger "
                            "NGRID."),
              std::string::npos)
        << periodic;

    // A layer edge with no sheet edge under it.
    spec = std::make_unique<DomainSpec>(&slot_, nullptr);
    problem_->spec_domain = spec.get();
    T = std::make_unique<Domain>(&slot_, nullptr);
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z", "z - 1"});
    prepare();
    // The edge is switched off after prepare() has finished the sheets, so the layer still has an
    // edge at this place while sheet 1 offers no live one to start the wall's loop from.
    sheet(1).edges[2]->flags &= ~edge_alive;
    T->short_copy(*spec);
    dialogs.clear();
    const std::string tracing = error_of([&] { spec->build_3d_domain(*T); });
    // The message names the layer's own edge number. It is found by going from the sheet edge to
    // its script edge and from there to the layer edge derived from it.
    const int segment = derived_edge(layer(1), sheet(1).edges[2]->base[1]);
    const std::string expected =
        "Failed Tracing Boundary of Sidewall\non Layer 1 Surface 1 Segment " +
        std::to_string(segment) + "\n";
    EXPECT_NE(tracing.find(expected), std::string::npos) << tracing;
    ASSERT_FALSE(dialogs.calls().empty());
    EXPECT_EQ(dialogs.calls().back().message, expected);
    EXPECT_NE(out_.text().find(expected), std::string::npos) << "the domain dump's title";

    // A wall of two loops.
    spec = std::make_unique<DomainSpec>(&slot_, nullptr);
    problem_->spec_domain = spec.get();
    T = std::make_unique<Domain>(&slot_, nullptr);
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z", "z - 1"});
    build();
    // A second loop number is pushed onto a finished wall by hand, and find_bricks then meets a
    // face whose loop count is not one.
    T->faces[spec->edgefacemap.at(1, 1)]->loops.push(1);
    EXPECT_NE(error_of([&] { spec->find_bricks(1); }).find("Multi-loop Sidewall"),
              std::string::npos);

    // A joint listing a region the domain does not have.
    LVector list;
    // The scan passes over 0, which stands for no region, and fails at 9 because the domain has
    // only one region. The kind "Joint" and the number 3 appear in the message just as they are
    // passed in.
    list.push(0);
    list.push(9);
    TextLoc where;
    where.line = 4;
    const std::string illegal = error_of([&] { spec->test_reglist(*T, list, "Joint", 3, where); });
    EXPECT_NE(illegal.find("Joint 3 has referenced an illegal Region number.\nThis may indicate "
                           "improper overlaying of regions."),
              std::string::npos)
        << illegal;
    list.length = 0;
    list.push(1);
    list.push(9);
    EXPECT_TRUE(spec->test_reglist(*T, list, "Joint", 3, where)) << "the scan stops at region 1";
}

// The largest number an entry can hold is 65535. In 16 bits, 65536 would wrap to 0 and 70000 to
// 4464, which would silently point to the wrong entity, so set() has to raise an error and leave
// the entry as it was.
TEST(EntityMaps, RefuseNumbersBeyondTheirWidth) {
    EntityMap map;
    map.reset(2);
    map.size_row(2, 3);
    map.set(2, 3, 65535);
    EXPECT_EQ(map.at(2, 3), 65535);
    EXPECT_EQ(map.at(1, 1), 0) << "outside the row";
    EXPECT_EQ(map.at(3, 1), 0) << "outside the map";
    for (int value : {65536, 70000}) {
        EXPECT_NE(
            error_of([&] { map.set(2, 1, value); }).find("3D domain too large for the layer maps"),
            std::string::npos)
            << value;
        EXPECT_EQ(map.at(2, 1), 0) << "nothing wrapped is stored";
    }
}
