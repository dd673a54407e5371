// The refinement driver on the square grid and a line: the cap of the
// measure, the thresholds, the live-cell limit, the passes, the timing lines
// and the gauge, and uniform refinement by whole passes.

#include "DriverTesting.h"

#include <regex>

using namespace driver_testing;

namespace {

class RefineDriver : public RefineFixture {};

TEST_F(RefineDriver, AnEmptyMeshReturnsZeroTouchingOnlyTheGauge) {
    mesh->set_basis(2, 1, 0);
    EXPECT_EQ(refine(100, true, 0.5, 0.01), 0);
    EXPECT_EQ(mesh->ncells, 0);
    EXPECT_EQ(gauge.calls,
              (std::vector<std::string>{"update 0", "start Refine Mesh 0", "update 0", "idle"}));
}

TEST_F(RefineDriver, TheMeasureIsCappedAndTheThresholdIsStrict) {
    square(4);
    const double t = 0.5;
    // Read with cell limit 0: nothing splits, so the cap shows as it is.
    mesh->measure[3] = 1000 * t;
    mesh->cellflags[4] |= CellFlags::SPLITTED | CellFlags::MERGED;
    EXPECT_EQ(refine(0, true, t, 0.01), 0);
    EXPECT_NEAR(mesh->measure[3], 16.16 * t, 1e-12);
    EXPECT_EQ(mesh->cellflags[4] & (CellFlags::SPLITTED | CellFlags::MERGED), 0);
    EXPECT_EQ(mesh->ncells, 18);
    // A cell at exactly the threshold stays; one just above is split.
    set_measures(0);
    mesh->measure[5] = t;
    EXPECT_EQ(refine(100, true, t, 0.01), 0);
    EXPECT_EQ(live_cells(), 18);
    mesh->measure[5] = t * (1 + 1e-12);
    EXPECT_EQ(refine(100, true, t, 0.01), 1);
    EXPECT_EQ(live_cells(), 20);
}

TEST_F(RefineDriver, UniformMeasuresHalveEveryCellInOnePass) {
    square(4);
    process_switches().timing = true;
    set_measures(1);
    // Nine diagonals, each bisecting the two triangles that share it.
    EXPECT_EQ(refine(1000, false, 0.5, 0.01), 9);
    EXPECT_EQ(live_cells(), 36);
    for (int c = 1; c <= mesh->ncells; ++c) EXPECT_DOUBLE_EQ(size(c), 0.25) << c;
    // The second pass finds every measure a quarter and splits nothing.
    const std::string text = out_.text();
    const std::regex split_line("Timing: Split ms=[0-9]+\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), split_line),
                            std::sregex_iterator()),
              2)
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Timing: Merge ms=[0-9]+\n")));
    EXPECT_TRUE(std::regex_search(text, std::regex("Timing: Refine ms=[0-9]+\n$")));
    EXPECT_EQ(gauge.calls[1], "start Refine Mesh 18");
    // A second call with the measure reset: a quarter of each original cell.
    set_measures(1);
    EXPECT_EQ(refine(1000, false, 0.5, 0.01), 24);
    EXPECT_EQ(live_cells(), 72);
    for (int c = 1; c <= mesh->ncells; ++c) EXPECT_DOUBLE_EQ(size(c), 0.125) << c;
    EXPECT_EQ(mesh->check_mesh("REFINED", 319, 0), nullptr);
}

TEST_F(RefineDriver, WithoutMergesNothingIsJoinedAndOverTheLimitOnlyMergesHappen) {
    square(4);
    set_measures(1);
    ASSERT_EQ(refine(1000, false, 0.5, 0.01), 9);
    set_measures(0);
    EXPECT_EQ(refine(1000, false, 0.5, 0.01), 0);
    EXPECT_EQ(live_cells(), 36);
    // Live cells above the limit: the split walk stops at once, but the
    // eight diagonals whose four cells are all below the threshold merge.
    mesh->measure[1] = 1;
    EXPECT_EQ(refine(0, true, 0.5, 0.01), 16);
    EXPECT_EQ(live_cells(), 20);
    EXPECT_EQ(mesh->ncells, 20) << "the dead cells are compressed away";
}

TEST_F(RefineDriver, AReconnectingRegionIsSplitButNeverMerged) {
    square(4);
    set_measures(1);
    ASSERT_EQ(refine(1000, false, 0.5, 0.01), 9);
    problem_->anyreconnect = {0, 1};
    set_measures(0);
    EXPECT_EQ(refine(1000, true, 0.5, 0.01), 0);
    EXPECT_EQ(live_cells(), 36);
    set_measures(1);
    EXPECT_GT(refine(1000, true, 0.5, 0.01), 0);
    problem_->anyreconnect.clear();
}

TEST_F(RefineDriver, ALineIsHalvedAndJoinedAgain) {
    line(4);
    const std::vector<DPoint3> before = positions();
    set_measures(1);
    EXPECT_EQ(refine(1000, false, 0.5, 0.01), 4);
    EXPECT_EQ(live_cells(), 8);
    for (int c = 1; c <= mesh->ncells; ++c) EXPECT_DOUBLE_EQ(size(c), 0.5) << c;
    set_measures(0);
    EXPECT_EQ(refine(1000, true, 0.5, 0.01), 4);
    EXPECT_EQ(mesh->ncells, 4);
    EXPECT_EQ(mesh->nnodes, 5);
    const std::vector<DPoint3> after = positions();
    ASSERT_EQ(after.size(), before.size());
    for (size_t k = 0; k < after.size(); ++k) EXPECT_TRUE(same_point(after[k], before[k], 0)) << k;
    for (int c = 1; c <= 4; ++c) {
        EXPECT_TRUE(mesh->cellflags[c] & CellFlags::MERGED) << c;
        EXPECT_EQ(mesh->nodix(c, 1), c);
        EXPECT_EQ(mesh->nodix(c, 2), c + 1);
    }
    EXPECT_EQ(mesh->nabor(1, 1), 2);
    EXPECT_EQ(mesh->nabor(2, 2), 1);
}

TEST_F(RefineDriver, TheGaugeStepsAboutTwentyTimesAndTheJobIsServedEvery256Positions) {
    line(600);
    set_measures(1);
    static int served;
    served = 0;
    problem_->service_point = [](PDEData&) { ++served; };
    EXPECT_EQ(refine(100000, false, 0.5, 0.01), 600);
    problem_->service_point = nullptr;
    // Positions 512 and 256 of the first pass; the second stops at once.
    EXPECT_EQ(served, 2);
    // 600 candidates: steps of 600 / 20 + 1 = 31, nineteen of them.
    int steps = 0;
    for (const std::string& call : gauge.calls) {
        if (call.rfind("increment", 0) == 0) {
            EXPECT_EQ(call, "increment 31");
            ++steps;
        }
    }
    EXPECT_EQ(steps, 19);
    EXPECT_EQ(gauge.calls[1], "start Refine Mesh 600");
    EXPECT_EQ(gauge.calls[2 + 19], "update 600");
}

}  // namespace
