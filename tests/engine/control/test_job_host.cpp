// The host services a problem offers the lower layers: answered by the job
// that runs it (looked up at each call, so a job attached later is seen), or
// as a problem without a job answers: no log, no name, nothing to stop, and
// what a script sets of its job left to the problem's stand-in.

#include "JobTesting.h"

#include "host/RunHost.h"
#include "runtime/BStringVector.h"

namespace {

class JobHostTest : public ::testing::Test {
protected:
    ~JobHostTest() override { delete problem; }
    TempFolder folder;
    IdleJob idle;
    PDEData* problem = nullptr;
};

TEST_F(JobHostTest, AProblemWithoutAJobAnswersAsNoJob) {
    PDEData p;
    RunHost& host = p.run_host();
    EXPECT_FALSE(host.has_run_log());
    host.write_log("lost\n", true);
    EXPECT_EQ(host.job_name(), nullptr);
    EXPECT_FALSE(host.batch_child());
    EXPECT_EQ(host.memory_kib(), 0);
    EXPECT_EQ(host.stop_word(), nullptr);
    EXPECT_EQ(host.batch_entries(), nullptr);
    host.set_worker_count(7);
    host.set_batch_delay(9);
    EXPECT_EQ(p.job_standin.threads, 1);
    EXPECT_EQ(p.job_standin.delay, 1);
    // The evaluation state alone (no problem around it) has the empty host.
    EvaluationState state;
    EXPECT_EQ(&state.run_host(), &no_run_host());
}

TEST_F(JobHostTest, TheJobOfTheProblemAnswers) {
    problem = new PDEData(idle.job, "heat", "d/", 1, true);
    RunHost& host = problem->run_host();
    EXPECT_TRUE(host.has_run_log());
    host.write_log("one line\n", false);
    host.write_log("and more\n", true);
    EXPECT_EQ(idle.logged(), "one line\nand more\n");
    EXPECT_STREQ(host.job_name(), "heat");
    EXPECT_EQ(host.stop_word(), &idle.job->control_word);
    ASSERT_EQ(host.batch_entries(), &idle.job->batch_entries);
    idle.job->batch_delay = 5;
    idle.job->terminate_batch = 1;
    host.reset_batch();
    EXPECT_EQ(idle.job->batch_delay, 1);
    EXPECT_EQ(idle.job->terminate_batch, 0);
    host.set_batch_delay(4);
    host.mark_batch_list();
    host.set_worker_count(3);
    EXPECT_EQ(idle.job->batch_delay, 4);
    EXPECT_EQ(idle.job->batch_list, 1);
    EXPECT_EQ(idle.job->worker_count, 3);
    idle.job->batch_child = 1;
    EXPECT_TRUE(host.batch_child());
    idle.job->batch_child = 0;
}

TEST_F(JobHostTest, AJobAttachedAfterConstructionIsSeen) {
    PDEData p;
    EXPECT_EQ(p.run_host().job_name(), nullptr);
    p.job = idle.job;
    EXPECT_STREQ(p.run_host().job_name(), "heat");
    EXPECT_EQ(p.run_host().stop_word(), &idle.job->control_word);
    p.job = nullptr;
    EXPECT_EQ(p.run_host().stop_word(), nullptr);
}

}  // namespace
