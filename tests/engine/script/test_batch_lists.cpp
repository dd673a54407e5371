// BATCH lists read from whole scripts: where each listed name is found, the
// question about a missing file, DELAY, REPEAT loops in a list and the
// side-panel lines shown while the list is checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "ScriptReading.h"
#include "host/Dialog.h"

namespace {

namespace fs = std::filesystem;

// Parses whole BATCH scripts against a scratch directory that holds a.pde, b.pde and dir/c.pde,
// then compares the stored list with the paths expected there. SetUp points run.directory at that
// directory before a script is read, so relative names are looked up beside the list. The dialog
// recorder keeps the questions asked and supplies their answers, and thus decides whether a
// missing file stops the parse. Results are read from the job settings, the stage delay and the
// side panel.
class BatchLists : public ScriptReading {
protected:
    fs::path folder;
    JobSettings& job = run.pde.job_standin;
    DialogRecorder dialogs;

    void SetUp() override {
        char pattern[] = "/tmp/batch_lists_XXXXXX";
        // mkdtemp overwrites the X characters in place, so pattern has to be a writable array and
        // holds the real name only after this call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        run.directory = folder.string() + "/";
        touch("a.pde");
        touch("b.pde");
        // fopen creates no directories, so dir has to exist before dir/c.pde is touched.
        fs::create_directory(folder / "dir");
        touch("dir/c.pde");
    }
    void TearDown() override { fs::remove_all(folder); }

    // A failed ASSERT leaves only this helper; the caller carries on, with the failure recorded.
    void touch(const std::string& name) {
        FILE* f = std::fopen((folder / name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::string in_folder(const char* name) const { return (folder / name).string(); }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        // The batch list counts from 1, so its last entry is at count itself.
        for (int k = 1; k <= job.batch_list.count; ++k) out.emplace_back(job.batch_list[k].c_str());
        return out;
    }
};

TEST_F(BatchLists, NamesAreFoundBesideTheList) {
    // Both fields start with values a new list must replace: the delay of 9 becomes 1 and
    // end_batch is cleared.
    job.delay = 9;
    job.end_batch = true;
    const int before = SidePanel::count();
    // A blank or a comma separates names. 'a' gains .pde, while dir\c.txt has its backslash turned
    // and its ending replaced, giving dir/c.pde.
    accept("BATCH 'a' 'b.pde', 'dir\\c.txt'\nEND\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{in_folder("a.pde"), in_folder("b.pde"),
                                                   in_folder("dir/c.pde")}));
    EXPECT_TRUE(job.is_batch_list);
    EXPECT_EQ(job.delay, 1);
    EXPECT_FALSE(job.end_batch.load());
    EXPECT_TRUE(dialogs.calls().empty());
    // The header and the checking line were added, then blanked.
    ASSERT_EQ(SidePanel::count(), before + 2);
    for (int line = before + 1; line <= before + 2; ++line) {
        EXPECT_STREQ(SidePanel::label(line), "");
        EXPECT_STREQ(SidePanel::value(line), "");
    }
}

TEST_F(BatchLists, SidePanelShowsTheFileUnderTest) {
    dialogs.yes = false;  // "Edit" at the missing file stops the parse there
    const int before = SidePanel::count();
    const RTException e = refuse("BATCH 'a' 'gone'\n");
    EXPECT_EQ(e.category, stop_quit);
    EXPECT_STREQ(SidePanel::label(before + 1), "Check File:");
    EXPECT_STREQ(SidePanel::label(before + 2), "gone.pde");
    EXPECT_FALSE(job.is_batch_list);
    // The name accepted before the stop stays in the list, although the job was not yet marked as
    // a batch.
    EXPECT_EQ(entries(), (std::vector<std::string>{in_folder("a.pde")}));
}

TEST_F(BatchLists, NameFoundOnlyAsWrittenIsKeptAsWritten) {
    // An absolute name does not lie beside the list, so it is taken as written.
    const fs::path other = folder / "dir" / "elsewhere";
    touch("dir/elsewhere.pde");
    accept("BATCH '" + other.string() + ".old'\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{other.string() + ".pde"}));
}

TEST_F(BatchLists, MissingFileIsAskedAboutAndDropped) {
    accept("BATCH 'a' 'missing' 'b'\n");
    // With the recorder's default answer the parse goes on: 'missing' leaves no gap, and b.pde
    // becomes entry 2.
    EXPECT_EQ(entries(), (std::vector<std::string>{in_folder("a.pde"), in_folder("b.pde")}));
    const std::vector<DialogRecorder::Call> calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "pause_quit");
    EXPECT_EQ(calls[0].title, "script");
    EXPECT_EQ(calls[0].message, "Missing File:\nmissing.pde");
    EXPECT_TRUE(job.is_batch_list);
}

TEST_F(BatchLists, NameMustBeAString) {
    const RTException e = refuse("BATCH 'a'\n  b\n");
    EXPECT_EQ(message_of(e), "Batch file name must be a string");
    ASSERT_TRUE(e.location);
    // The unquoted b stands after two blanks on the second line, hence column 3.
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(e.location->column, 3);
}

TEST_F(BatchLists, DelayIsWholeSecondsAndAtLeastOne) {
    struct Case {
        const char* value;
        int seconds;
    } cases[] = {{"2.7", 2}, {"0", 1}, {"-3", 1}, {"= 2 * 2", 4}};
    // Fractions are cut, not rounded, so 2.7 gives 2; 0 and -3 are raised to 1. The equals sign is
    // optional and the value may be an expression.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        accept(std::string("BATCH 'a' DELAY ") + c.value + "\n");
        EXPECT_EQ(job.delay, c.seconds);
        EXPECT_EQ(run.pde.stage_delay, c.seconds);
    }
}

TEST_F(BatchLists, DelayInSelectSetsTheStageDelay) {
    accept("SELECT\n  DELAY = 3.9\nEND\n");
    EXPECT_EQ(run.pde.stage_delay, 3);
    EXPECT_EQ(job.delay, 3);
    EXPECT_FALSE(job.is_batch_list);
}

TEST_F(BatchLists, RepeatedNamesAreCheckedEachTime) {
    accept("BATCH\n  REPEAT i = 1 TO 3\n    'a'\n  ENDREPEAT\n  'b'\nEND\n");
    // Duplicates are kept: three passes of the loop give three entries for a.pde, and b.pde
    // follows as the fourth.
    EXPECT_EQ(entries(), (std::vector<std::string>{in_folder("a.pde"), in_folder("a.pde"),
                                                   in_folder("a.pde"), in_folder("b.pde")}));
}

TEST_F(BatchLists, EmptyListIsABatchList) {
    accept("BATCH END\n");
    EXPECT_EQ(job.batch_list.count, 0);
    EXPECT_TRUE(job.is_batch_list);
}

TEST_F(BatchLists, ListMayHoldSelectItems) {
    accept("BATCH 'a'\nSELECT\n  NGRID = 4\n'b'\nEND\n");
    EXPECT_EQ(run.pde.NGRID, 4);
    // The SELECT item does not close the list, so 'b' after it is still taken as a name.
    EXPECT_EQ(entries(), (std::vector<std::string>{in_folder("a.pde"), in_folder("b.pde")}));
}

}  // namespace
