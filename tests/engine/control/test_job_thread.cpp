// The job thread in the batch form: the files of a run, the walk through the
// states with recording stages, and the turning of errors into states.

#include "JobTesting.h"

#include <gtest/gtest-spi.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/RTException.h"

namespace {

// Runs whole batch jobs on small scripts in a temporary folder and checks what each leaves behind:
// its files, the states named in the run log and the order of the stage calls. A test writes the
// script, sets a hook on the recording stages if it needs one, and calls run_batch_job; only then
// are the log and the recorded calls read. The hook is the way into the running job: by stage name
// it can set the control word or throw, while a return of -1 lets the ordinary walk go on.
class JobThreadTest : public ::testing::Test {
protected:
    void SetUp() override { process_switches().timing = true; }
    // Members are built from the top down and destroyed from the bottom up, so the folder is there
    // before the recorders and outlasts them.
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    RecordingStages stages;
    // Knows only the consolidated layout of d/heat.pde; a test with another script path or without
    // consolidation must read its log by its own path.
    std::string log_text() { return read_file(folder.path + "/d/heat_output/heat_log.txt"); }
};

// States and calls are not one to one: nine states give eight calls, as PDENamed calls no stage.
// From there each state has one: PDEDefined parses, PDEParsed makes the grid, and so on to
// PDEClose, which closes.
TEST_F(JobThreadTest, ConsolidatedRunWritesItsFilesAndWalksEveryState) {
    write_file("d/heat.pde", "TITLE 'heat'\n");
    run_batch_job("d/heat.pde");
    const std::string out = folder.path + "/d/heat_output/";
    EXPECT_TRUE(fs::exists(out + "heat.pg8"));
    const std::string debug = read_file(out + "heat_debug.txt");
    const std::string rule(64, '=');
    EXPECT_NE(debug.find("START THREAD"), std::string::npos);
    // The banner shows the script path as it was given, since it already has a folder; a bare name
    // gets the current folder put before it, as the next test shows.
    EXPECT_NE(
        debug.find("\n" + rule + "\n===  " + global_data().long_title.c_str() +
                   "  Finite element solution of partial differential equations\n===  d/heat.pde "),
        std::string::npos)
        << debug;
    const std::string log = log_text();
    // Position 0 and not merely found: the title has to be the first thing in the log.
    EXPECT_EQ(log.find(std::string(global_data().long_title.c_str()) + "  Time:"), 0u) << log;
    EXPECT_NE(log.find("\nFormat:\n +   wall | charged | \n +  clock |   CPU   | ...progress "
                       "data...).\n"),
              std::string::npos);
    const std::vector<std::string> expected = {"PDENamed",    "PDEDefined",  "PDEParsed",
                                               "PDEGridded",  "PDEAnalyzed", "PDESolved",
                                               "PDEEndStage", "PDEDone",     "PDEClose"};
    EXPECT_EQ(logged_states(log), expected) << log;
    EXPECT_NE(log.find("\n Stop Time:"), std::string::npos);
    const std::vector<std::string> calls = {"parse",      "gridgen",   "analyze", "runjob",
                                            "finalplots", "nextstage", "restart", "close"};
    EXPECT_EQ(stages.calls(), calls);
    EXPECT_EQ(stages.restart_file, "heat_restart.xfr");
    EXPECT_TRUE(stages.workers_at_grid);
}

TEST_F(JobThreadTest, WithoutConsolidationTheFilesStandBesideTheScript) {
    // Has to be set before the run starts, because the run places its files by it.
    global_data().no_consolidated_output = true;
    write_file("heat.pde", "");
    run_batch_job("heat.pde");
    EXPECT_FALSE(fs::exists("heat_output"));
    EXPECT_TRUE(fs::exists("heat_log.txt"));
    EXPECT_TRUE(fs::exists("heat.pg8"));
    // A bare name resolves against the current folder.
    const std::string debug = read_file("heat_debug.txt");
    EXPECT_NE(debug.find("===  " + folder.path + "/heat.pde "), std::string::npos) << debug;
}

TEST_F(JobThreadTest, FinishNowAtTheTopOfAPassSkipsTheStatesWork) {
    write_file("d/heat.pde", "");
    // The word changes while runjob is at work and the stage still returns normally, so the
    // request is first met on the next pass. The job then goes from PDEAnalyzed to PDEDone:
    // PDESolved is not logged and finalplots and nextstage are not called, but restart and close
    // still are.
    stages.hook = [](const std::string& name, PDEData& p) {
        if (name == "runjob") p.job->control_word = control_finish;
        return -1;
    };
    run_batch_job("d/heat.pde");
    const std::vector<std::string> calls = {"parse",  "gridgen", "analyze",
                                            "runjob", "restart", "close"};
    EXPECT_EQ(stages.calls(), calls);
    const std::vector<std::string> states = {"PDENamed",    "PDEDefined", "PDEParsed", "PDEGridded",
                                             "PDEAnalyzed", "PDEDone",    "PDEClose"};
    EXPECT_EQ(logged_states(log_text()), states);
}

TEST_F(JobThreadTest, AJobThatOutlivesTheWaitIsStoppedAndJoined) {
    write_file("d/heat.pde", "");
    // Static: the failure check below may not name the test's locals.
    static std::atomic<bool> stopped;
    // A static keeps its value when the test is repeated in one process, so a true left by an
    // earlier round would hide a solve that was not stopped.
    stopped = false;
    // A solve that never ends by itself, polling for a stop as the solvers do.
    stages.hook = [](const std::string& name, PDEData& p) -> int {
        if (name != "runjob") return -1;
        try {
            for (;;) {
                p.test_interrupt();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (...) {
            // Records the stop and passes it on. The rethrow is needed twice over: the job thread
            // must see the stop to reach its close stage, and falling out of the handler would
            // leave a lambda that returns int without a value.
            stopped = true;
            throw;
        }
    };
    const int before = PDEThread::live_jobs().load();
    // The limit of one second runs out on purpose. The failure that run_batch_job then reports is
    // the expected result, and the macro keeps it from failing this test.
    EXPECT_NONFATAL_FAILURE(run_batch_job("d/heat.pde", 1), "the queue was not drained in time");
    EXPECT_TRUE(stopped.load());
    // Compared with the count taken before the run, not with zero, so the check is only about this
    // job.
    EXPECT_EQ(PDEThread::live_jobs().load(), before);
    const std::vector<std::string> calls = stages.calls();
    // Stops the test here if nothing was recorded, as back() of an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "close");
}

TEST_F(JobThreadTest, UnbuiltStageEndsTheRunWithItsName) {
    set_control_stages(nullptr);
    write_file("d/heat.pde", "");
    run_batch_job("d/heat.pde");
    const std::string log = log_text();
    EXPECT_NE(log.find("Control::do_parse not built"), std::string::npos) << log;
    // Puts the fixture's recorder back in place of the null set above.
    set_control_stages(&stages);
}

// One error thrown from the runjob stage and what must follow. The states listed are those after
// PDEAnalyzed, and restart tells whether the restart stage is still called: PDEDone can be logged
// without it, as for category 1, while a thrown integer passes through PDEDone and does call it.
struct ErrorCase {
    const char* name;
    std::function<void()> raise;
    std::vector<std::string> states_after_runjob;
    bool restart;
    const char* log_text;  ///< Expected in the run log; null: nothing.
};

TEST_F(JobThreadTest, EachErrorCategoryBecomesItsState) {
    const std::vector<ErrorCase> cases = {
        {"category 1",
         [] { throw RTException("boom", stop_exec); },
         {"PDEDone", "PDEClose"},
         false,
         "| ***** boom \n"},
        {"category 2",
         [] { throw RTException("disk", sys_err); },
         {"PDEDone", "PDEClose"},
         false,
         "| disk"},
        {"category 100",
         [] { throw RTException("bad line", stop_parse); },
         {"PDEClose"},
         false,
         nullptr},
        {"category 101", [] { throw RTException(stop_close); }, {"PDEClose"}, false, nullptr},
        {"category 108",
         [] { throw RTException(stop_now); },
         {"PDEDone", "PDEClose"},
         false,
         "|  User Interrupt\n"},
        {"category 255",
         [] { throw RTException(stop_quit); },
         {"PDEDone", "PDEClose"},
         false,
         "|  User Interrupt\n"},
        {"integer", [] { throw 7; }, {"PDEDone", "PDEClose"}, true, nullptr},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("d/heat.pde", "");
        // A new recorder for each row, so the counts of calls start at zero; constructing it is
        // enough to put it in use.
        RecordingStages local;
        local.hook = [&](const std::string& name, PDEData&) {
            if (name == "runjob") c.raise();
            return -1;
        };
        dialogs.clear();
        StdoutCapture out;
        run_batch_job("d/heat.pde");
        const std::string printed = out.text();
        std::vector<std::string> states = {"PDENamed", "PDEDefined", "PDEParsed", "PDEGridded",
                                           "PDEAnalyzed"};
        // The first five states are common to all rows, because the error comes in the fifth,
        // PDEAnalyzed. Category 100 adds one state and makes six, category 1 adds two and makes
        // seven.
        states.insert(states.end(), c.states_after_runjob.begin(), c.states_after_runjob.end());
        const std::string log = log_text();
        EXPECT_EQ(logged_states(log), states) << log;
        const auto calls = local.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart"), c.restart ? 1 : 0);
        if (c.log_text) {
            EXPECT_NE(log.find(c.log_text), std::string::npos) << log;
        }
        if (std::string(c.name) == "category 100") {
            EXPECT_NE(printed.find("***** bad line\n\n"), std::string::npos) << printed;
        }
        if (std::string(c.name) == "category 1") {
            EXPECT_NE(printed.find("***** boom\n"), std::string::npos) << printed;
        }
        if (std::string(c.name) == "category 108") {
            bool shown = false;
            for (const auto& call : dialogs.calls()) {
                // Gathered with |= because the interrupt message may stand anywhere among the
                // recorded dialogs.
                shown |= call.title == "Interrupt" && call.message == "Program Stopped by User!";
            }
            EXPECT_TRUE(shown);
        }
        if (std::string(c.name) == "integer") {
            const std::string debug = read_file(folder.path + "/d/heat_output/heat_debug.txt");
            EXPECT_NE(debug.find("PDEThread has caught an INT=7 exception.\nProblem will "
                                 "terminate.\n"),
                      std::string::npos);
        }
    }
}

// The same kind of stop, stop_exec, passes through PDEDone in an ordinary run. A silent run goes
// from the failing PDEParsed directly to PDEClose and shows no dialog.
TEST_F(JobThreadTest, SilentRunClosesAtOnceAfterAStopWithMessage) {
    global_data().silent = true;
    write_file("d/heat.pde", "");
    stages.hook = [](const std::string& name, PDEData&) -> int {
        if (name == "gridgen") throw RTException("no mesh", stop_exec);
        return -1;
    };
    run_batch_job("d/heat.pde");
    const std::vector<std::string> states = {"PDENamed", "PDEDefined", "PDEParsed", "PDEClose"};
    EXPECT_EQ(logged_states(log_text()), states);
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(JobThreadTest, ErrorsInTheCloseStageAndUnknownErrorsStillEndTheJob) {
    // Before the mend these hung the batch program: no finished task arrived.
    write_file("d/heat.pde", "");
    stages.hook = [](const std::string& name, PDEData&) -> int {
        if (name == "close") throw RTException("close failed", stop_exec);
        if (name == "runjob") throw std::string("odd");
        return -1;
    };
    run_batch_job("d/heat.pde");
    const auto calls = stages.calls();
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
    // An error of unknown type skips the restart stage, unlike a thrown integer, which still
    // reaches it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart"), 0);
}

// However the job thread's loop ends, the main thread gets the job's close:
// here an error of no known kind leaves the close stage itself, which ended
// the loop with nothing queued and the program waiting for ever.
TEST_F(JobThreadTest, ALoopThatEndsInsideTheCloseStageStillReleasesTheMainThread) {
    write_file("d/heat.pde", "");
    stages.hook = [](const std::string& name, PDEData&) -> int {
        if (name == "close") throw std::string("odd");
        return -1;
    };
    const auto start = std::chrono::steady_clock::now();
    run_batch_job("d/heat.pde", 30);
    // The wait ended by the job's own close, not by the stop after the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(stages.calls().back(), "close");
}

TEST_F(JobThreadTest, FolderThatCannotHoldTheDebugFileFailsTheJob) {
    write_file("d/heat.pde", "");
    // A plain file that holds the folder's name keeps the folder from being made, so the debug
    // file inside it cannot be opened.
    write_file("d/heat_output", "a file where the folder should be");
    PageItem record;
    // Built directly, without run_batch_job: the constructor reports the failure through the
    // failed flag and one dialog, not by an exception.
    PDEThread job("d/heat.pde", false, &record);
    EXPECT_TRUE(job.failed);
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "Error");
    EXPECT_EQ(calls[0].message, std::string("Failed to open file ") +
                                    "d/heat_output/heat_debug.txt!\n\nFolder is not writable or "
                                    "file is locked. Exiting.");
}

TEST_F(JobThreadTest, RunLogRefusalsAreStopsWithTheirMessages) {
    write_file("d/heat.pde", "");
    {
        PDEThread::injected_log_errno() = EACCES;
        run_batch_job("d/heat.pde");
        // Cleared before the second run, which has to fail by its own cause and not by the
        // injected one.
        PDEThread::injected_log_errno() = 0;
        bool shown = false;
        for (const auto& call : dialogs.calls()) {
            shown |= call.message.find(
                         "Problem folder is not writable.\n Copy your script to a "
                         "writable folder") != std::string::npos;
        }
        EXPECT_TRUE(shown);
    }
    dialogs.clear();
    // A folder at the log's own path cannot be opened as a file for writing, which gives the
    // second message without an injected error.
    fs::create_directories("d/heat_output/heat_log.txt");
    run_batch_job("d/heat.pde");
    bool shown = false;
    for (const auto& call : dialogs.calls()) {
        shown |= call.message.find(std::string("Can't Open Log File ") +
                                   "d/heat_output/heat_log.txt") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    // The recorder was not cleared between the two runs, so this covers both: neither got as far
    // as parsing.
    EXPECT_TRUE(stages.calls().empty());
}

}  // namespace
