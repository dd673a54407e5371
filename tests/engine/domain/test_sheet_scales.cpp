// What the sheets of an extrusion agree on before meshing: the regions that
// face volume, the grading of edge scales between sheets and the pairing of
// aligned edges with the sheet below.
#include <gtest/gtest.h>

#include <string>

#include "../control/ControlTesting.h"
#include "VolumeFixture.h"

using domain_testing::rectangle_region;
using domain_testing::Volume;

namespace {

/// Samples (x, 0, 0) with their spacings along an edge of the domain.
void profile(Edge& E, std::initializer_list<std::pair<double, double>> samples) {
    // The three arrays run in parallel and count from 1, so they are emptied and refilled
    // together. The x of a sample doubles as its distance along the edge, which fits an edge
    // running along the x axis from the origin.
    E.fpoint.length = 0;
    E.fscale.length = 0;
    E.fdist.length = 0;
    for (auto [x, s] : samples) {
        E.fpoint.push({x, 0, 0});
        E.fscale.push(s);
        E.fdist.push(x);
    }
}

}  // namespace

TEST_F(Volume, RegionsFacingNoVolumeBecomeVoid) {
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    in_all_layers(1, 2);
    in_all_layers(2, 2);
    surfaces({"z", "z - 1"});
    prepare();
    // Region 1 is void in layer 1, the only layer between the two surfaces, so only region 2 is
    // left to count on sheet 1.
    spec->void_regions[1] = {1};
    T->short_copy(*spec);
    spec->build_3d_domain(*T);
    EXPECT_EQ(spec->surface_density(1), 1);
    const int r1 = 1, r2 = 2;
    EXPECT_EQ(sheet(1).regions[r1]->kind, voidreg) << "its face bounds only a void region";
    EXPECT_EQ(sheet(1).regions[r2]->kind, includereg);

    // A sheet of such regions only counts none.
    spec->void_regions[1] = {1, 2};
    T = std::make_unique<Domain>(&slot_, nullptr);
    // The first pass left region 1 of sheet 1 as voidreg. Resetting the kinds on both sheets makes
    // sure that a voidreg found below comes from the second pass.
    for (int k = 1; k <= 2; ++k) {
        for (int r = 1; r <= sheet(k).regions.count; ++r) sheet(k).regions[r]->kind = includereg;
    }
    T->short_copy(*spec);
    spec->build_3d_domain(*T);
    EXPECT_EQ(spec->surface_density(2), 0);
    EXPECT_EQ(sheet(2).regions[1]->kind, voidreg);
    EXPECT_EQ(sheet(2).regions[2]->kind, voidreg);
}

TEST_F(Volume, EdgeScalesGradeFromTheNeighbouringSheet) {
    Domain A_domain(&slot_, nullptr), B_domain(&slot_, nullptr);
    Edge& A = domain_testing::line_edge(A_domain, 0, 0, 4, 0);
    Edge& B = domain_testing::line_edge(B_domain, 0, 0, 4, 0);
    // The base list is emptied first so that the pushed number becomes base[1], the entry that
    // decides whether two edges share their first base edge.
    A.base.length = 0;
    A.base.push(7);
    B.base.length = 0;
    B.base.push(8);  // another first base edge: samples only
    profile(A, {{0, 1}, {2, 1}});
    profile(B, {{4, 0.1}});
    // Each sample of A is offered the distance to a sample of B times 0.3, plus the spacing there,
    // and keeps its own spacing when that is smaller. The sample at x = 0 is offered 4 x 0.3 + 0.1
    // = 1.3 and stays at 1.
    DomainSpec::infer_edge_scale(A, B, 0.3);
    EXPECT_DOUBLE_EQ(A.fscale[2], 0.7) << "2 x 0.3 + 0.1";
    EXPECT_DOUBLE_EQ(A.fscale[1], 1) << "4 x 0.3 + 0.1 is larger";

    // Edges of one first base edge also grade against B's nearest point,
    // here between two far samples of B.
    B.base[1] = 7;
    // Both samples of B lie 2 away, so they alone would give 2 x 0.3 + 0.1 = 0.7. Only the point
    // of B at x = 2, at distance 0, can bring the result down to 0.1.
    profile(A, {{2, 1}});
    profile(B, {{0, 0.1}, {4, 0.1}});
    DomainSpec::infer_edge_scale(A, B, 0.3);
    EXPECT_DOUBLE_EQ(A.fscale[1], 0.1) << "B's spacing right at A's sample";
}

TEST_F(Volume, PartnerEdgesAlsoTakeEachOthersScalesUngraded) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z", "z - 1"});
    build();
    problem_->GROW2D = 100;  // grading from far samples changes nothing
    Edge& A = *sheet(1).edges[1];
    Edge& B = *sheet(2).edges[1];
    // Every edge first gets one sample at x = 5, 4.5 away from the samples at 0.5 used below.
    // Their offer of 4.5 x 100 + 1 is far above 1, so only A and B affect each other.
    for (int k = 1; k <= 2; ++k) {
        for (int e = 1; e <= sheet(k).edges.count; ++e) profile(*sheet(k).edges[e], {{5, 1}});
    }
    profile(A, {{0.5, 1}});
    profile(B, {{0.5, 0.2}});
    spec->mix_edge_scale(1);
    EXPECT_DOUBLE_EQ(A.fscale[1], 0.2) << "the same point: distance 0";
    B.fscale[1] = 0.05;
    // Grading only ever lowers a spacing, so A goes back to 1 before each further pass; otherwise
    // the earlier result would hide the new one.
    A.fscale[1] = 1;
    sheet(2).edges[1]->base[1] = 99;  // no longer the same first base edge
    spec->mix_edge_scale(1);
    EXPECT_DOUBLE_EQ(A.fscale[1], 0.05) << "still graded by its sample";
    A.fscale[1] = 1;
    // A shift of 0.001 now costs 0.001 x 100 = 0.1, so B's sample offers about 0.15 instead of
    // 0.05.
    B.fpoint[1] = {0.5, 0.001, 0};
    spec->mix_edge_scale(1);
    EXPECT_GT(A.fscale[1], 0.05);
    // The number is an edge index in the sheet below, so this makes A the partner of B. The
    // shifted sample stays, which leaves the ungraded pass as the only way to reach 0.05.
    B.unified = 1;
    A.fscale[1] = 1;
    spec->mix_edge_scale(1);
    EXPECT_DOUBLE_EQ(A.fscale[1], 0.05) << "the partner adds the ungraded pass";
}

TEST_F(Volume, AlignedRegionsPairTheirEdgesWithTheSheetBelow) {
    DialogRecorder dialogs;
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z", "z - 1"});
    spec->align_regions.resize(3);
    spec->align_regions[1] = {1};
    build();
    ASSERT_EQ(sheet(2).sheet_aligned.length, 1);
    spec->surface_domain(2);
    for (int e = 1; e <= sheet(2).edges.count; ++e) {
        const Edge& E = *sheet(2).edges[e];
        ASSERT_GT(E.unified, 0) << e;
        // A positive `unified` indexes the edges of sheet 1, and both partners must come from the
        // same first base edge.
        const Edge& L = *sheet(1).edges[E.unified];
        EXPECT_EQ(L.base[1], E.base[1]);
        EXPECT_EQ(E.merged_region, 0) << "aligned only";
    }
    EXPECT_EQ(sheet(2).regions[1]->partner, 1);
    EXPECT_TRUE(dialogs.calls().empty());

    // An edge with no edge below: the report, then no partner.
    Domain& Q = sheet(2);
    // The pairs found by the first call are cleared, so a zero at the end shows that the second
    // call found no partner.
    for (int e = 1; e <= Q.edges.count; ++e) Q.edges[e]->unified = 0;
    // The corners have x = 0 or 1, so the shifted one lands at 0.5 or 1.5 and meets none of them.
    // Two sides of the rectangle end there, hence two reports.
    Q.joints[Q.edges[1]->j1]->position.x += 0.5;  // matches no joint below
    spec->surface_domain(2);
    ASSERT_EQ(dialogs.calls().size(), 2u) << "both edges at the joint";
    const Edge& E = *Q.edges[1];
    char expected[300];
    // Built after the shift, so the text carries the moved coordinates. The edge is named by its
    // last base number, not by its index in the sheet.
    std::snprintf(expected, sizeof expected,
                  "Can't Align Edge %d in Layer 1\n(%g,%g) to (%g,%g)\nClick 'Domain' to examine "
                  "boundaries.",
                  E.base[E.base.length], Q.joints[E.j1]->position.x, Q.joints[E.j1]->position.y,
                  Q.joints[E.j2]->position.x, Q.joints[E.j2]->position.y);
    EXPECT_EQ(dialogs.calls()[0].message, expected);
    EXPECT_EQ(E.unified, 0);
}

TEST_F(Volume, EdgesOfAMergedRegionRecordIt) {
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    in_all_layers(1, 2);
    in_all_layers(2, 2);
    surfaces({"z", "z - 1"});
    spec->merged_regions.resize(3);
    spec->merged_regions[1] = {1};  // region 1 pinched in layer 1
    spec->merge_given = true;
    build();
    Domain& Q = sheet(2);
    ASSERT_EQ(Q.sheet_merged.length, 1);
    const int merged = Q.sheet_merged[1];
    spec->surface_domain(2);
    int paired = 0;
    for (int e = 1; e <= Q.edges.count; ++e) {
        const Edge& E = *Q.edges[e];
        // The merged region may lie on either side of an edge, as the direction of the edge
        // decides which, so both sides are tested.
        const bool beside = E.left_region == merged || E.right_region == merged;
        EXPECT_EQ(E.unified > 0, beside) << e;
        if (beside) {
            EXPECT_EQ(E.merged_region, merged) << e;
            ++paired;
        }
    }
    // The four sides of the merged rectangle. The count also keeps the loop from passing when no
    // edge borders the region.
    EXPECT_EQ(paired, 4);
    EXPECT_EQ(Q.regions[merged]->partner, spec->match_region(sheet(1).regions, *Q.regions[merged]));
}
