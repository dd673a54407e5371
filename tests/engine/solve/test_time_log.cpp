// The step and retry lines a time run writes to the job log.

#include "../control/JobTesting.h"

#include <cmath>
#include <regex>

#include "../solve/MatrixTesting.h"
#include "solve/TimeSolve.h"

namespace {

/// An idle job with its run log in a temporary file.
class TimeLog : public ::testing::Test {
protected:
    TimeLog() { problem = new PDEData(job, "heat", "d/", 1, true); }
    ~TimeLog() override { delete problem; }
    std::string logged() { return idle.logged(); }
    TempFolder folder;
    DialogRecorder dialogs;
    IdleJob idle;
    PDEThread* job = idle.job;
    PDEData* problem = nullptr;
};

TEST_F(TimeLog, TheStepLineCarriesTheSolverCountsAndTheMemory) {
    PDEData& p = *problem;
    TimeSolve ts(p, nullptr);
    p.cycle = 12;
    p.time_run.T0 = 0.75;
    p.time_run.dt = 0.125;
    p.time_error_record = MaxErr{'G', 1, 0, 1};
    p.cg_label.assign("CG");
    p.cg_counts = {{3, 2}, {7}};
    ts.log_step();
    const std::string text = logged();
    // The elapsed-time prefix, the line, the counts, the memory, one line end.
    const std::regex line(
        R"( \+[^|]*\| [^|]*\| Step 12 Time=.*0\.75.* Dt=.*0\.125.* Nodes=0 Cells=0 DOF=0 RMS ERR=.* MAX ERR=.* TIME ERR\(G1\)=.* CG=\(3,2\)\(7\) MEM\(KiB\)=\d+\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(TimeLog, TheRetryLineNamesBothSteps) {
    TimeSolve ts(*problem, nullptr);
    ts.log_retry(0.5, 0.05);
    BString a, b;
    const std::string expected = "STEP FAILED at Dt=" + std::string(a.from_double(0.5).c_str()) +
                                 ". RETRY at Dt=" + b.from_double(0.05).c_str() + "\n";
    const std::string text = logged();
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    EXPECT_EQ(text.rfind(" +", 0), 0u);
}

TEST_F(TimeLog, AFailedSolveIsLoggedAndRecordedForThePanel) {
    PDEData& p = *problem;
    TimeSolve ts(p, nullptr);
    CGStrategy strategy(nullptr, nullptr, nullptr);
    strategy.directblimit = 0;  // the iterative solver even for four rows
    load_chain(p.master, strategy, 4);
    p.master.r[2] = std::nan("");
    const int r = ts.tsolve(2);
    EXPECT_LT(r, 0);
    EXPECT_EQ(p.time_run.set_status[2], r);
    EXPECT_TRUE(p.time_run.solver_failed);
    EXPECT_EQ(p.time_run.failure_status, r);
    ASSERT_EQ(p.cg_counts.size(), 2u);
    EXPECT_EQ(p.cg_counts[1].size(), 1u);
    const std::string expected = std::string("***** ") + SparseCG::status_name(r) + "\n";
    const std::string text = logged();
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    // A good solve keeps the flag for the panel and records its status.
    load_chain(p.master, strategy, 4);
    EXPECT_EQ(ts.tsolve(1), 0);
    EXPECT_EQ(p.time_run.set_status[1], 0);
    EXPECT_TRUE(p.time_run.solver_failed);
    EXPECT_NEAR(p.master.x[p.master.row_of(1, 2)], chain_solution(4, 2), 1e-10);
}

}  // namespace
