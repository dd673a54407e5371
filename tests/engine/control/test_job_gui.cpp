// The job thread in the GUI form: runs that go back to idle, a job run
// twice, errors that keep the job or close it, and the debug file at
// destruction. The test's main thread plays the GUI thread.

#include "JobTesting.h"

#include "runtime/RTException.h"

namespace {

std::atomic<int> g_closed{0};

class JobGuiTest : public ::testing::Test {
protected:
    JobGuiTest() {
        g_closed = 0;
        TaskList::set_side(task_closejob, [](TaskRecord&) { ++g_closed; });
        write_file("d/heat.pde", "");
        job = new PDEThread("d/heat.pde", false, &record);
    }
    ~JobGuiTest() override {
        if (job) finish();
        TaskList::set_side(task_closejob, nullptr);
    }
    /// Starts a run and drains until the job idles again.
    void run_to_idle() {
        const size_t before = stages.calls().size();
        job->state = PDENamed;
        job->go.post("test");
        drain_until([] { task_list().run_all(0); },
                    [&] { return stages.calls().size() > before && job->state == PDEIdle; });
    }
    /// Asks the idle job to close and drains until the page removal ran.
    void close() {
        job->control_word = control_close;
        job->go.post("test");
        drain_until([] { task_list().run_all(0); }, [] { return g_closed.load() > 0; });
    }
    void finish() {
        if (g_closed == 0) close();
        delete job;
        job = nullptr;
    }
    int error_boxes() {
        int n = 0;
        for (const auto& c : dialogs.calls()) n += c.kind == dialog_error;
        return n;
    }
    TempFolder folder;
    DialogRecorder dialogs;
    RecordingStages stages;
    PageItem record;
    PDEThread* job = nullptr;
    const std::string debug_path = "d/heat_output/heat_debug.txt";
};

TEST_F(JobGuiTest, AJobRunTwiceStartsFreshFilesAndAFreshProblem) {
    std::vector<PDEData*> problems;
    int slot_follows = 0;
    stages.hook = [&](const std::string& name, PDEData& p) {
        if (name == "parse") {
            problems.push_back(&p);
            slot_follows += p.job->script_slot == p.script_run() && p.script_run();
        }
        return -1;
    };
    run_to_idle();
    EXPECT_EQ(job->plot_file.state, BFile::writing);
    run_to_idle();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(job->problem, problems[1]);
    EXPECT_EQ(slot_follows, 2);
    EXPECT_EQ(job->plot_file.state, BFile::writing);
    const std::string log = read_file("d/heat_output/heat_log.txt");
    // The run log is truncated at each run; the idle run ends with its timing line.
    EXPECT_EQ(log.find("PDEParsed"), std::string::npos);
    EXPECT_NE(log.find("\n Problem Time:"), std::string::npos) << log;
    close();
    EXPECT_TRUE(fs::exists("d/heat_output/heat.pg8"));
}

TEST_F(JobGuiTest, TheSecondSystemErrorClosesWithoutABox) {
    stages.hook = [](const std::string& name, PDEData&) -> int {
        if (name == "runjob") throw RTException("disk full", sys_err);
        return -1;
    };
    run_to_idle();
    EXPECT_EQ(error_boxes(), 1);
    EXPECT_EQ(job->system_errors, 1);
    job->state = PDENamed;
    job->go.post("test");
    drain_until([] { task_list().run_all(0); }, [] { return g_closed.load() > 0; });
    EXPECT_EQ(error_boxes(), 1);
    EXPECT_EQ(job->system_errors, 2);
}

TEST_F(JobGuiTest, AParseErrorGoesBackToTheEditor) {
    stages.hook = [](const std::string& name, PDEData&) -> int {
        if (name == "parse") throw RTException("bad line", stop_parse);
        return -1;
    };
    run_to_idle();
    EXPECT_EQ(job->state, PDEIdle);
    EXPECT_EQ(stages.calls(), std::vector<std::string>{"parse"});
    EXPECT_EQ(job->problem->AUTOTRANSFER, 0);
}

TEST_F(JobGuiTest, AnEmptyDebugFileIsRemovedAndAWrittenOneStays) {
    close();
    ASSERT_TRUE(fs::exists(debug_path));
    // The state loop's first line fills the file; emptied, it goes with the job.
    fs::resize_file(debug_path, 0);
    finish();
    EXPECT_FALSE(fs::exists(debug_path));
    job = new PDEThread("d/heat.pde", false, &record);
    g_closed = 0;
    finish();
    EXPECT_TRUE(fs::exists(debug_path));
}

TEST_F(JobGuiTest, ControlWordFourWrittenDuringAPauseFinishesTheRun) {
    stages.hook = [&](const std::string& name, PDEData& p) {
        if (name == "analyze") p.job->control_word = control_paused;
        return -1;
    };
    const size_t before = stages.calls().size();
    job->state = PDENamed;
    job->go.post("test");
    drain_until([] { task_list().run_all(0); }, [&] { return stages.calls().size() > before + 2; });
    job->control_word = control_finish;
    drain_until([] { task_list().run_all(0); }, [&] { return job->state == PDEIdle; });
    const std::vector<std::string> calls = {"parse", "gridgen", "analyze", "restart"};
    EXPECT_EQ(stages.calls(), calls);
}

}  // namespace
