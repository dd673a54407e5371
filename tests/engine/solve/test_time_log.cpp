// The step and retry lines a time run writes to the job log.

#include "../control/JobTesting.h"

#include <regex>

#include "solve/TimeSolve.h"

namespace {

std::atomic<int> g_closed{0};

/// An idle job with its run log in a temporary file.
class TimeLog : public ::testing::Test {
protected:
    TimeLog() {
        TaskList::set_side(task_closejob, [](TaskRecord&) { ++g_closed; });
        write_file("d/heat.pde", "");
        job = new PDEThread("d/heat.pde", false, &record);
        log_file = std::tmpfile();
        job->run_log = log_file;
        job->run_start = GlobalData::now_ms();
        problem = new PDEData(job, "heat", "d/", 1, true);
    }
    ~TimeLog() override {
        delete problem;
        job->problem = nullptr;
        g_closed = 0;
        job->control_word = control_close;
        job->go.post("test");
        drain_until([] { task_list().run_all(0); }, [] { return g_closed.load() > 0; });
        delete job;
        TaskList::set_side(task_closejob, nullptr);
    }
    std::string logged() {
        std::fflush(log_file);
        std::rewind(log_file);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, log_file)) > 0) text.append(buffer, n);
        return text;
    }
    TempFolder folder;
    DialogRecorder dialogs;
    PageItem record;
    PDEThread* job = nullptr;
    PDEData* problem = nullptr;
    FILE* log_file = nullptr;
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

}  // namespace
