// A new stage applies the table modifiers whose arguments depend on the
// stage again; tables with fixed modifiers keep their working copies.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../script/ScriptReading.h"
#include "control/DataTables.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "runtime/ThreadContext.h"

namespace {

class TableStages : public ScriptReading {
protected:
    std::filesystem::path folder;
    EvaluatorPool pool;
    EvaluatorPool* saved_pool = nullptr;

    TableStages() {
        char pattern[] = "/tmp/vantrel_stages_XXXXXX";
        folder = mkdtemp(pattern);
        run.directory = folder.string() + "/";
        saved_pool = current_context()->evaluator_pool;
        current_context()->evaluator_pool = &pool;
    }
    ~TableStages() override {
        current_context()->evaluator_pool = saved_pool;
        std::filesystem::remove_all(folder);
    }
    static std::vector<double> working(const Table& t) {
        return std::vector<double>(t.linear.F1.data + 1, t.linear.F1.data + 1 + t.linear.F1.length);
    }
};

TEST_F(TableStages, StagedSmoothingFollowsTheStage) {
    std::ofstream(folder / "t.tbl") << "x 5 0 1 2 3 4 data 0 4 0 4 0\n";
    accept(
        "DEFINITIONS\n  w = STAGED(0, 0.5)\n  f = SMOOTH(w) TABLE('t.tbl')\n"
        "  g = SMOOTH(0.5) TABLE('t.tbl')\nEND\n");
    ASSERT_EQ(run.tables.count(), 2);
    Table& f = *run.tables.get(1);
    Table& g = *run.tables.get(2);
    ASSERT_EQ(f.stage, 1);
    ASSERT_EQ(g.stage, 0);
    const std::vector<double> fixed = working(g);
    ASSERT_NE(fixed, g.data);

    run.pde.definitions = &run.table;
    PDEData* slot_pde = &run.pde;
    pool.attach(&slot_pde);
    BorrowedEvaluator ev(current_context()->index);

    // Stage 1: the width is 0, so the working copy is the data as read.
    run.pde.stage = 1;
    run.tables.finish(*ev);
    EXPECT_EQ(working(f), f.data);
    // Stage 2: smoothed; the end points stay, the zig-zag flattens toward
    // its mean, and the data as read are untouched.
    run.pde.stage = 2;
    run.tables.finish(*ev);
    const std::vector<double> s = working(f);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[4], 0);
    EXPECT_GT(s[2], 0.5);
    EXPECT_LT(s[1], 4 - 0.5);
    EXPECT_EQ(f.data, (std::vector<double>{0, 4, 0, 4, 0}));
    // The same width as the fixed table gives the same copy.
    EXPECT_EQ(s, fixed);
    EXPECT_EQ(working(g), fixed);
}

}  // namespace
