// The problem object's own services over an idle job: the poll, the pause
// question, run-log lines, the table-range error, fonts, the largest-error
// record, the batch console's interrupt question and grid ticks.

#include "JobTesting.h"

#include <stdio_ext.h>
#include <unistd.h>

#include "../solve/StatusRecording.h"
#include "control/DataTables.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "runtime/RTException.h"

namespace {

// Calls the services of one problem object directly, over a job that is idle, and compares
// results, run-log text, dialogs and status rows. A test first calls make(), which builds the
// problem on the idle job; category_of then turns a thrown stop into its number, and logged()
// gives the run log so far. Program kind, link tables and standard input belong to the whole
// process, so what a test changes there is set back by the test or by the fixture's destructor.
class ProblemTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the problem is deleted while its job and
    // log still exist. The program kind is set back here because tests switch it to batch and may
    // leave by a failed assertion.
    ~ProblemTest() override {
        set_program_kind(ProgramKind::gui);
        delete problem;
    }
    // Keeps the new problem in the fixture, which deletes just the last one; a test that calls
    // this twice must delete the first itself.
    PDEData& make(bool dialogs_off = false) {
        problem = new PDEData(job, "heat", "d/", 1, dialogs_off);
        return *problem;
    }
    std::string logged() { return idle.logged(); }
    // Gives 0 when nothing was thrown, so a table can list "no stop" as category 0. Only
    // RTException is caught; any other type goes on to the test framework.
    static int category_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const RTException& e) {
            return e.category;
        }
        return 0;
    }
    TempFolder folder;
    DialogRecorder dialogs;
    IdleJob idle;
    // This and the job and log_file members below take their values from idle, so they must stay
    // declared after it: members are initialised in order of declaration.
    PageItem& record = idle.record;
    PDEThread* job = idle.job;
    PDEData* problem = nullptr;
    FILE* log_file = idle.log_file;
};

TEST_F(ProblemTest, ConstructionLinksTheJobAndNamesTheCoordinates) {
    PDEData& p = make();
    EXPECT_EQ(job->problem, &p);
    // The link runs both ways: the job points at the problem, and the handle is the address of
    // that pointer in the job, not a copy of it.
    EXPECT_EQ(p.handle, &job->problem);
    EXPECT_EQ(p.stage, 1);
    EXPECT_EQ(p.digits, 8);
    // The list counts from 1: the space coordinates come first, time stands at 6, and slot 4
    // between them is empty.
    EXPECT_STREQ(p.coordinate_list[1].c_str(), "X");
    EXPECT_STREQ(p.coordinate_list[3].c_str(), "Z");
    EXPECT_STREQ(p.coordinate_list[6].c_str(), "T");
    EXPECT_EQ(p.coordinate_list[4].length, 0);
}

TEST_F(ProblemTest, ANewRunEmptiesTheFourStatusPlotsAndLinksItsMatrix) {
    StatusPlotRecorder plots;
    const StatusPlotId ids[] = {StatusPlotId::nodes, StatusPlotId::errors,
                                StatusPlotId::convergence, StatusPlotId::steps};
    PDEData earlier;
    // Gives every plot three traces through another problem. The count belongs to the plot, so it
    // must still be 3 when it is asked for through the new problem.
    for (StatusPlotId id : ids) plots.setup_log(earlier, id, 3);
    // Drops the set-up calls just recorded, so that what follows shows only what the constructor
    // of the new problem does.
    plots.forget();
    PDEData& p = make();
    for (StatusPlotId id : ids) {
        EXPECT_EQ(plots.calls(id), std::vector<std::string>{"clear"});
        EXPECT_EQ(plots.traces(p, id), 3) << "the trace count stays for the next set-up";
    }
    EXPECT_EQ(p.master.Tmx.problem, &p) << "the sparse solver reports to this run";
    // The batch program has no plots to empty.
    delete problem;
    // Nulled at once, so the fixture's destructor cannot delete it a second time if the next
    // construction throws.
    problem = nullptr;
    plots.forget();
    // Must come before make(), since it is the constructor that empties the plots.
    set_program_kind(ProgramKind::batch);
    make();
    EXPECT_TRUE(plots.empty());
}

TEST_F(ProblemTest, TheTimeRowsAreAppendedOnceAndThenRefreshedEachSecond) {
    PDEData& p = make();
    const int before = SidePanel::count();
    job->run_start = GlobalData::now_ms() - 61000;  // a run a minute old
    // Row 0 asks for new rows. The 61 seconds set above show as 1:01, padded on the left to eight
    // characters, and status_row keeps the first of the two rows for later refreshes.
    p.time_status(0, false);
    ASSERT_EQ(SidePanel::count(), before + 2);
    EXPECT_EQ(p.status_row, before + 1);
    EXPECT_STREQ(SidePanel::label(before + 1), "Elapsed Time");
    EXPECT_STREQ(SidePanel::value(before + 1), "    1:01");
    EXPECT_STREQ(SidePanel::label(before + 2), "CPU Time");
    EXPECT_EQ(std::string(SidePanel::value(before + 2)).size(), 8u) << "minutes:seconds";
    // Within the same second a refresh writes nothing; a second later it
    // rewrites both values in place, labels kept.
    SidePanel::report_value(p.status_row, "mark");
    p.time_status(p.status_row, false);
    EXPECT_STREQ(SidePanel::value(p.status_row), "mark");
    // Now 3661 seconds, which is 1:01:01; with hours the text still fills eight characters.
    job->run_start -= 3600000;  // an hour more
    p.time_status(p.status_row, false);
    EXPECT_EQ(SidePanel::count(), before + 2);
    EXPECT_STREQ(SidePanel::label(p.status_row), "Elapsed Time");
    EXPECT_STREQ(SidePanel::value(p.status_row), " 1:01:01");
    // The batch program has no pad.
    set_program_kind(ProgramKind::batch);
    // In the GUI a row of 0 would append two rows, so an unchanged count shows that nothing was
    // written.
    p.time_status(0, false);
    EXPECT_EQ(SidePanel::count(), before + 2);
}

TEST_F(ProblemTest, ThePollTurnsCloseAndFinishIntoStops) {
    PDEData& p = make();
    // Each row has the word before the poll, the stop it raises and the word after it. Close and
    // finish are acknowledged, and an acknowledged word raises nothing, so one request stops the
    // run once; an interrupt puts the word back to control_run.
    const struct {
        int word;
        int category;
        int after;
    } cases[] = {{control_close, stop_close, control_acknowledged},
                 {control_finish, stop_now, control_acknowledged},
                 {control_run, 0, control_run},
                 {control_acknowledged, 0, control_acknowledged},
                 {control_interrupt, stop_exec, control_run}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        job->control_word = c.word;
        EXPECT_EQ(category_of([&] { p.test_interrupt(); }), c.category);
        EXPECT_EQ(job->control_word.load(), c.after);
    }
}

TEST_F(ProblemTest, APauseWithoutQuestionsEndsTheRunUnlessItMayContinue) {
    PDEData& p = make(true);
    // With true the run may go on: the call returns and leaves no line in the log.
    p.pause_quit("Step error is very large.", true);
    EXPECT_EQ(logged(), "");
    try {
        p.pause_quit("Step error is very large.", false);
        ADD_FAILURE() << "no stop";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_STREQ(e.message.get(), "Step error is very large.");
    }
    EXPECT_NE(logged().find("| Step error is very large."), std::string::npos);
    EXPECT_TRUE(dialogs.calls().empty());
    // With questions the GUI's question is asked, titled with the job's name.
    PDEData asking(job, "heat", "d/", 1, false);
    asking.pause_quit("Look", false);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title, "heat");
    // The constructor of the second problem pointed the job at itself. The link goes back to the
    // fixture's problem before that local object is destroyed, or the job would keep a dangling
    // pointer.
    job->problem = problem;
}

TEST_F(ProblemTest, RunLogLinesAndTimingLines) {
    PDEData& p = make();
    // The line break inside the message becomes a space in the log, so one message stays one line.
    p.log("two\nlines");
    job->log_times("Problem");
    const std::string text = logged();
    EXPECT_NE(text.find("| two lines\n"), std::string::npos) << text;
    // With a start of 0, rfind can match only at the beginning, so this tests that the log starts
    // with the time column.
    EXPECT_EQ(text.rfind(" +", 0), 0u);
    const size_t at = text.find("\n Problem Time:");
    ASSERT_NE(at, std::string::npos) << text;
    // The search starts at the timing line, and the last digit of the seconds is left open, so up
    // to nine seconds may have passed.
    EXPECT_NE(text.find("  Elapsed Time:00:00:0", at), std::string::npos) << text;
}

TEST_F(ProblemTest, ATableMissOnAWorkerIsReportedOnceAtItsLookup) {
    PDEData& p = make();
    Table table;
    table.name.assign("T");
    // The dimension decides how many coordinates the message shows: the point is given as 1, 2, 0
    // and printed as (1,2).
    table.dimension = 2;
    // The worker only records the miss and does not throw; the error is raised by
    // check_table_error on the thread that calls it. The lambda holds references to locals, so the
    // worker must be waited for before they go.
    BodyThread worker([&] { p.set_table_error(1, DPoint3{1, 2, 0}, &table, nullptr); });
    ASSERT_EQ(worker.start(), 0);
    worker.wait();
    try {
        p.check_table_error();
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
    }
    const std::string text = logged();
    EXPECT_NE(text.find("| Bad TABLE reference \nin file T\n\nPoint (1,2) is outside defined table "
                        "range.\n\n"),
              std::string::npos)
        << text;
    p.check_table_error();  // Reported once.
    EXPECT_EQ(logged(), text);
}

TEST_F(ProblemTest, FontNamesMatchInAnyCase) {
    PDEData& p = make();
    const struct {
        const char* name;
        int font;
    } cases[] = {{"helvetica", 0}, {"SERIF", 1}, {"Courier", 2},
                 {"Wingdings", 2}, {"times", 1}, {"sanserif", 0}};
    for (const auto& c : cases) {
        p.namedfont(c.name);
        EXPECT_EQ(p.font, c.font) << c.name;
    }
}

TEST_F(ProblemTest, TheLargestErrorRecordKeepsOnlyLargerMagnitudes) {
    MaxErr record;
    // The size is kept without its sign: -3.0 is stored as 3.0. The next update with 3.0 is
    // therefore equal, not larger, and is refused, and a refused update leaves letter, entity and
    // variable as they were.
    EXPECT_TRUE(record.update('c', 4, 2, false, -3.0));
    EXPECT_FALSE(record.update('g', 9, 1, false, 3.0));
    EXPECT_FALSE(record.update('g', 9, 1, false, 1.0));
    EXPECT_EQ(record.letter, 'c');
    EXPECT_EQ(record.entity, 4);
    EXPECT_EQ(record.variable, 2);
    EXPECT_DOUBLE_EQ(record.magnitude, 3.0);
    EXPECT_TRUE(record.update('g', 0, 1, false, 5.0));
    EXPECT_EQ(record.letter, 'g');
}

TEST_F(ProblemTest, GlobalSlotsAreFoundByIdAndAbsentOnesAreZero) {
    PDEData& p = make();
    EXPECT_EQ(p.global_slot(7), 0);
    // Entry 0 is filler: the count of 3 covers entries 1 to 3. The id 7 stands there twice, with
    // slots 3 and 5, and the first one wins.
    p.global_ids = {0, 7, 9, 7};
    p.global_slots = {0, 3, 4, 5};
    p.global_count = 3;
    EXPECT_EQ(p.global_slot(7), 3);
    EXPECT_EQ(p.global_slot(9), 4);
    EXPECT_EQ(p.global_slot(8), 0);
}

TEST_F(ProblemTest, TheBatchConsoleAsksBeforeItEndsTheRun) {
    PDEData& p = make();
    set_program_kind(ProgramKind::batch);
    // One interrupt test with `input` waiting on standard input: its category
    // and what it printed. Whatever it did not read is left unread.
    const auto ask = [&](const char* input, std::string& printed) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], input, std::strlen(input)),
                  static_cast<ssize_t>(std::strlen(input)));
        // With the write end closed the reader meets the end of the file after the input; left
        // open, a read beyond it would block.
        close(fds[1]);
        // A copy of the real standard input, kept so that descriptor 0 can be restored after the
        // poll.
        const int saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        // What an earlier case left in the stream's buffer is not this one's.
        __fpurge(stdin);
        std::clearerr(stdin);
        int category = 0;
        StdoutCapture out;
        BodyThread asker([&] { category = category_of([&] { p.test_interrupt(); }); });
        EXPECT_EQ(asker.start(), 0);
        // The poll runs on its own thread while this one works off the task queue, so a poll that
        // waits for a queued task is not left hanging.
        drain_until([] { task_list().run_all(0); }, [&] { return asker.finished.load(); });
        asker.wait();
        printed = out.text();
        dup2(saved, 0);
        close(saved);
        // The end-of-file mark stays on the stream even after the descriptor is replaced, so it is
        // cleared for the next reader.
        std::clearerr(stdin);
        return category;
    };
    // The first key, q in either case, opens the question and the next ones answer it. In "qxn"
    // the x is no answer and n declines, so the run goes on; in "qyn" y ends the run and n answers
    // the second question, about the batch list.
    const struct {
        const char* input;
        int category;
        const char* log;
        bool child;  ///< A child of a batch list is also asked about the list.
    } cases[] = {{"QY\n", stop_close, "| User Interrupt\n", false},
                 {"qxn\n", 0, nullptr, false},
                 {"", 0, nullptr, false},
                 {"qyn\n", stop_close, "| User Interrupt\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        job->batch_child = c.child ? 1 : 0;
        // Each case looks for its key at once, not after the 20 ms between looks.
        job->last_key_test = PDEThread::no_key_test;
        std::string printed;
        EXPECT_EQ(ask(c.input, printed), c.category);
        if (c.log) {
            EXPECT_NE(logged().find(c.log), std::string::npos);
            EXPECT_NE(printed.find("\nTerminate heat (Y/N)?"), std::string::npos) << printed;
            EXPECT_EQ(printed.find("\nTerminate Batch run (Y/N)?") != std::string::npos, c.child)
                << printed;
        }
    }
    // Within 20 ms of the last look the key waits for the next one.
    job->batch_child = 0;
    // A last look set a minute ahead keeps the poll inside the 20 ms however slow the machine is.
    // The same "QY" that ended the run above is then not read at all.
    job->last_key_test = GlobalData::now_ms() + 60000;
    std::string printed;
    EXPECT_EQ(ask("QY\n", printed), 0) << printed;
    EXPECT_EQ(printed.find("Terminate"), std::string::npos) << printed;
    job->batch_child = 0;
    // The console has no status pad: the time rows are left alone.
    p.status_row = 0;
    p.time_status(0, false);
    EXPECT_EQ(p.status_row, 0);
}

TEST_F(ProblemTest, TheFiftiethGridLineEndsAConsoleRowOfDots) {
    PDEData& p = make();
    set_program_kind(ProgramKind::batch);
    StdoutCapture out;
    for (int k = 0; k < 50; ++k) p.log_gridstep();
    const std::string printed = out.text();
    // The line break and the count come with the fiftieth dot and not with the next step, so the
    // output ends in "(50)" with no dot after it.
    EXPECT_EQ(printed, std::string(50, '.') + "\n(50)");
    EXPECT_NE(logged().find("| GRID 0 Nodes=0 Cells=0 DOF=0 RMS ERR="), std::string::npos);
}

}  // namespace

#include "control/RunLinks.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RuntimeSettings.h"
#include "script/ScriptRun.h"
#include "expr/EvaluatorHooks.h"
#include "expr/MeshRunLink.h"

namespace {

TEST_F(ProblemTest, ThePrintersReadTheProblemsNames) {
    PDEData& p = make();
    // An empty list is reported as null, not as a list without entries; once filled it counts from
    // 1.
    EXPECT_EQ(p.variable_names(), nullptr);
    p.variable_name_list.append("U");
    ASSERT_NE(p.variable_names(), nullptr);
    EXPECT_STREQ((*p.variable_names())[1].c_str(), "U");
    p.func_names.append("F");
    // Functions are looked up by this number, not by their place in the list: 12 finds F, although
    // it is the first and only entry.
    p.func_params.push_back(12);
    p.func_arg_names.resize(1);
    p.func_arg_names[0].emplace_back("A");
    p.func_arg_names[0].emplace_back("B");
    ASSERT_NE(p.function_name(12), nullptr);
    EXPECT_STREQ(p.function_name(12)->c_str(), "F");
    EXPECT_EQ(p.function_name(3), nullptr);
    EXPECT_STREQ(p.argument_name(12, 2)->c_str(), "B");
    // Arguments count from 1, so with two of them both 3 and 0 are out of range and give null.
    EXPECT_EQ(p.argument_name(12, 3), nullptr);
    EXPECT_EQ(p.argument_name(12, 0), nullptr);
}

TEST_F(ProblemTest, TheLinkEntriesServeTheJobsProblem) {
    PDEData& p = make();
    install_run_links();
    MeshRunLink& link = mesh_run_link();
    EXPECT_EQ(link.stop_word(p), &job->control_word);
    p.grid_number = 4;
    EXPECT_EQ(link.regrid_cycle(p), 4);
    EXPECT_EQ(link.domain_spec(p), &p.script_run()->domain_spec());
    // Without the flag the text goes in as it is. With it the line gets the time column and a bar,
    // so " +" from the timed line follows directly after "plain".
    link.job_log(p, "plain\n", false);
    link.job_log(p, "timed\n", true);
    EXPECT_NE(logged().find("plain\n +"), std::string::npos);
    EXPECT_NE(logged().find("| timed\n"), std::string::npos);
    // The evaluator's pause question is the problem's.
    evaluator_hooks().pause_quit(p, "Look", 1);
    EXPECT_EQ(dialogs.calls().size(), 1u);
    // The links are process-wide; emptied here, they do not reach into later tests.
    mesh_run_link() = MeshRunLink{};
    evaluator_hooks().pause_quit = nullptr;
}

TEST_F(ProblemTest, DebugFlagsComeFromTheProblemOfTheThreadsPool) {
    PDEData& p = make();
    install_debug_flag_link();
    EXPECT_EQ(debug_flag("FRONTMESH"), 0);
    p.add_debug(BString("FRONTMESH"), 0, 3);
    p.add_debug(BString("frontmesh"), 0, 2);  // a later entry wins, any case
    EXPECT_EQ(debug_flag("FRONTMESH"), 2);
    EXPECT_EQ(debug_flag("TREES"), 0);
    runtime_settings().debug_flag_of = nullptr;
}

TEST_F(ProblemTest, ScriptNamedFilesAreLookedForBesideTheScript) {
    write_file("d/heat_output/in_out.xfr", "");
    write_file("d/beside.xfr", "");
    write_file("d/sub/deep.xfr", "");
    write_file("other/there.xfr", "");
    // A bare name is looked for in the output folder and beside the script; a name with a folder
    // is tried as given and below the script's folder. A miss still fills the path, with the place
    // beside the script. Each file exists in one place only, so the rows do not show which place
    // wins when there are two.
    const struct {
        const char* name;
        const char* path;
        bool found;
    } cases[] = {{"in_out.xfr", "d/heat_output/in_out.xfr", true},
                 {"beside.xfr", "d/beside.xfr", true},
                 {"missing.xfr", "d/missing.xfr", false},
                 {"other/there.xfr", "other/there.xfr", true},
                 {"sub/deep.xfr", "d/sub/deep.xfr", true},
                 {"nowhere/x.xfr", "d/nowhere/x.xfr", false}};
    for (const auto& c : cases) {
        BString path;
        EXPECT_EQ(job->resolve_file_name(c.name, path), c.found) << c.name;
        EXPECT_STREQ(path.c_str(), c.path) << c.name;
    }
}

}  // namespace

#include <cstring>

#include "expr/Evaluator.h"
#include "expr/Tree.h"

namespace {

TEST_F(ProblemTest, AGroupHeaderCarriesTheRunFiguresInNativeOrder) {
    PDEData& p = make();
    BFile file;
    ASSERT_TRUE(file.create(32768, "group.pg8"));
    p.plot_file = &file;
    p.rms_error = 0.25;
    p.current_time = 1.5;
    p.cycle = 7;
    p.grid_number = 3;
    p.stage = 2;
    job->last_shown_elapsed = 1234;
    p.put_group(5);  // No stages: the stage field is 0.
    // With a stage count set, the second header carries the stage number 2 where the first has 0.
    p.stage_count = 4;
    p.put_group(1);
    // The file is closed for writing before it is read back, so both headers are complete on disk.
    file.close_write();
    const std::string bytes = read_file("group.pg8");
    ASSERT_EQ(bytes.size(), 2u * 40u);
    auto i32 = [&](size_t at) {
        int32_t v;
        // Copied out byte by byte, because the string's data need not be aligned for the wider
        // types; this reads the number in the machine's own byte order.
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    };
    auto i16 = [&](size_t at) {
        int16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    EXPECT_EQ(i32(0), 0);
    EXPECT_EQ(i32(4), 0);
    // A header is 40 bytes: the error stands at 8, the time at 16, the cycle at 24, the elapsed
    // time at 28, then four short numbers from 32, with stage, grid number and the argument of
    // put_group first.
    EXPECT_EQ(f64(8), 0.25);
    EXPECT_EQ(f64(16), 1.5);
    EXPECT_EQ(i32(24), 7);
    EXPECT_EQ(i32(28), 1234);
    EXPECT_EQ(i16(32), 0);
    EXPECT_EQ(i16(34), 3);
    EXPECT_EQ(i16(36), 5);
    EXPECT_EQ(i16(38), 0);
    // The second header starts at byte 40, so its stage is at 72 and its group number at 76.
    EXPECT_EQ(i16(40 + 32), 2);
    EXPECT_EQ(i16(40 + 36), 1);
}

// Eight digits are eight characters of the number text after its sign
// column, as every printer counts them; nothing is trimmed.
TEST_F(ProblemTest, ValuesPrintWithTheProblemsDigits) {
    PDEData& p = make();
    BorrowedEvaluator ev(thread_index());
    Tree* real = new Tree(TextLoc(), 1.0 / 3.0);
    BString text;
    p.format_value(real, *ev, text);
    EXPECT_STREQ(text.c_str(), " 0.333333");
    Tree* complex = new Tree(TreeOp::complexval);
    complex->left = new Tree(TextLoc(), 2.0 / 3.0);
    complex->right = new Tree(TextLoc(), -0.125);
    complex->valclass = ValueClass::Complex;
    p.format_value(complex, *ev, text);
    // Each part has its own sign column, blank for 0.666667 and taken by the minus for -0.125,
    // whose zeros are kept to fill the eight characters.
    EXPECT_STREQ(text.c_str(), "( 0.666667,-0.125000)");
    Free_Tree(&real);
    Free_Tree(&complex);
}

}  // namespace
