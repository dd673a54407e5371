// REGULAR_MESH over table surfaces: the grid lines of the common grid and
// every sheet resampled on it as a table of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "VolumeFixture.h"
#include "control/DataTables.h"
#include "expr/Tree.h"
#include "expr/Parameter.h"

using domain_testing::rectangle_region;
using domain_testing::Volume;

TEST(GridLines, GapsAreFilledAndCloseLinesDropped) {
    struct Case {
        std::vector<double> table;
        std::vector<double> expected;
    } cases[] = {
        {{}, {0, 0.2, 0.4, 0.6, 0.8, 1}},
        {{0.5, 0.505}, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {{0.05, 0.1}, {0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {{0.995}, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
    };
    const double spacing[] = {0.2, 0.1, 0.1, 0.1};
    int c = 0;
    for (const Case& k : cases) {
        const std::vector<double> lines = DomainSpec::grid_lines(0, 1, spacing[c++], k.table);
        ASSERT_EQ(lines.size(), k.expected.size()) << c;
        // The fill divides each gap evenly: equal to the lines up to rounding.
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_NEAR(lines[i], k.expected[i], 0.011) << c;
        EXPECT_EQ(lines.back(), 1) << "the last line stays";
    }
    const std::vector<double> near = DomainSpec::grid_lines(0, 1, 0.1, {0.5, 0.505});
    EXPECT_NE(std::find(near.begin(), near.end(), 0.5), near.end());
    EXPECT_EQ(std::find(near.begin(), near.end(), 0.505), near.end());
}

namespace {

class TableSheets : public Volume {
protected:
    void SetUp() override {
        Volume::SetUp();
        problem_->tables = &tables;
        problem_->definitions = &definitions;
        problem_->job_name.assign("demo");
    }
    void TearDown() override {
        problem_->tables = nullptr;
        problem_->definitions = nullptr;
        Volume::TearDown();
    }
    TableList tables;
    Parameter definitions;
};

}  // namespace

TEST_F(TableSheets, EverySheetBecomesATableOnTheCommonGrid) {
    DialogRecorder dialogs;
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 3);
    surfaces({"z", "z - 0.5*x", "z - 0.5*x - 1e-9"});
    build();
    problem_->NGRID = 10;
    problem_->NGRIDX = 4;
    spec->table_sheets(ev());
    ASSERT_EQ(tables.count(), 3);
    EXPECT_STREQ(tables.get(2)->name.c_str(), "demo_sheet2.tbl");
    const Table& t2 = *tables.get(2);
    EXPECT_EQ(t2.coordinates[0].size(), 11u) << "the larger of NGRID and NGRIDX";
    EXPECT_EQ(t2.coordinates[1].size(), 11u);
    for (int k = 1; k <= 3; ++k) {
        const Tree* F = sheet(k).surface_of(1);
        ASSERT_NE(F, nullptr);
        EXPECT_EQ(F->op, TreeOp::subop);
        EXPECT_EQ(F->left->op, TreeOp::coordop);
        EXPECT_EQ(F->right->op, TreeOp::tableval);
        EXPECT_EQ(sheet(k).regular_mesh, 1);
    }
    // Heights interpolate the sheet's own surface; exact on this grid.
    EXPECT_NEAR(-sheet(2).surface_value(1, {0.3, 0.5, 0}, ev()), 0.15, 1e-12);
    // Sheet 3 lies within the merge distance of sheet 2: it takes its heights.
    EXPECT_EQ(tables.get(3)->data, t2.data);
    EXPECT_TRUE(dialogs.calls().empty());

    // A spline table gives no lines and says so.
    Table spline;
    spline.spline = 1;
    spline.coordinates[0] = {0.55};
    spec->sheet_domains[1]->surface_source_table = &spline;
    spec->table_sheets(ev());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].message, "NOT A LINEAR TABLE!");
    EXPECT_EQ(tables.get(4)->coordinates[0].size(), 11u);
}
