// The -U rewrite of a script's tabs into blanks, and the temporary it goes
// through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EditPage.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "PageStack.h"
#include "TabExpansion.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that line ends are compared byte for byte. A file that cannot be opened gives
// an empty string, the same as an empty file, so the tests check existence separately.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // code under test finds the whole file on disk. An older file of the same name is cut to the
    // new bytes.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// An extension is replaced only when its dot lies after the last slash and is not the first
// character of the name. In "run.1/heat" the only dot belongs to the folder, so ".xtab" is
// appended; cutting at it would give "run.xtab", in another folder.
TEST(TabExpansion, TheTemporaryIsCutOnlyWithinTheFileName) {
    const struct {
        const char* path;
        const char* temporary;
    } rows[] = {
        {"scripts/heat.pde", "scripts/heat.xtab"},
        {"heat", "heat.xtab"},
        {"run.1/heat", "run.1/heat.xtab"},
        {"run.1/heat.pde", "run.1/heat.xtab"},
        {"a.b.pde", "a.b.xtab"},
        {".hidden", ".hidden.xtab"},
        {"dir/.hidden", "dir/.hidden.xtab"},
        {"old.xtab", "old.xtab.xtab"},
    };
    for (const auto& row : rows) EXPECT_EQ(tab_expansion_name(row.path), row.temporary) << row.path;
}

TEST(TabExpansion, TabsBecomeBlanksToTheNextStopAndEveryLineEnds) {
    const struct {
        const char* name;
        // A tab gives width - column % width blanks, with columns counted from 0. After "ab" at
        // width 4 that is 4 - 2 = 2 blanks; after "abcd" it is 4 - 0 = 4, so a tab at a stop still
        // moves on by a whole width.
        int width;
        std::string before, after;
    } rows[] = {
        {"to_the_next_stop", 4, "ab\tc\n", "ab  c\n"},
        {"at_a_stop_a_whole_width", 4, "abcd\te\n", "abcd    e\n"},
        {"at_column_0", 4, "\tx\n", "    x\n"},
        {"two_in_a_row", 4, "a\t\tb\n", "a       b\n"},
        {"one_before_a_stop_gives_one", 4, "abc\td\n", "abc d\n"},
        {"columns_restart_each_line", 4, "abc\n\tz\n", "abc\n    z\n"},
        {"width_1", 1, "a\tb\n", "a b\n"},
        {"width_8", 8, "ab\tc\n", "ab      c\n"},
        {"no_tabs_unchanged", 4, "TITLE 'x'\nEND\n", "TITLE 'x'\nEND\n"},
        {"last_line_gains_a_newline", 4, "a\n\tb", "a\n    b\n"},
        {"empty_file_stays_empty", 4, "", ""},
        {"blank_lines_kept", 4, "\n\n", "\n\n"},
        // A two-byte character is one column.
        {"utf8_counts_characters", 4, "\xC3\xA4\tx\n", "\xC3\xA4   x\n"},
        {"long_line_whole", 4, std::string(100000, 'q') + "\tz\n",
         std::string(100000, 'q') + "    z\n"},
    };
    const fs::path folder = fs::current_path() / "tabs";
    fs::create_directories(folder);
    for (const auto& row : rows) {
        // Each row uses the same script name. A temporary left behind by one row would also stand
        // in the way of the next, since an existing file of that name makes the expansion refuse.
        const fs::path path = folder / "heat.pde";
        write_bytes(path, row.before);
        EXPECT_TRUE(expand_tabs(path.string(), row.width)) << row.name;
        EXPECT_EQ(read_bytes(path), row.after) << row.name;
        EXPECT_FALSE(fs::exists(folder / "heat.xtab")) << row.name;
    }
}

TEST(TabExpansion, AFileThatCannotBeReadOrReplacedIsLeftAlone) {
    const fs::path folder = fs::current_path() / "alone";
    fs::create_directories(folder);
    // Missing.
    EXPECT_FALSE(expand_tabs((folder / "none.pde").string(), 4));
    // A refused script must not leave a temporary behind, nor may the missing script itself be
    // created.
    EXPECT_FALSE(fs::exists(folder / "none.xtab"));
    EXPECT_FALSE(fs::exists(folder / "none.pde"));
    // A folder by the script's name: opens, but cannot be read as a file.
    fs::create_directory(folder / "dir.pde");
    EXPECT_FALSE(expand_tabs((folder / "dir.pde").string(), 4));
    EXPECT_TRUE(fs::is_directory(folder / "dir.pde"));
    EXPECT_FALSE(fs::exists(folder / "dir.xtab"));
    // The temporary cannot be made (its name is a folder): the script stays.
    write_bytes(folder / "kept.pde", "a\tb\n");
    fs::create_directory(folder / "kept.xtab");
    EXPECT_FALSE(expand_tabs((folder / "kept.pde").string(), 4));
    // The return value alone would not show a script that was emptied or half written before the
    // failure, so the bytes are compared too.
    EXPECT_EQ(read_bytes(folder / "kept.pde"), "a\tb\n");
    // A file of the temporary's name is there: neither it nor the script changes.
    write_bytes(folder / "mine.pde", "a\tb\n");
    write_bytes(folder / "mine.xtab", "the user's own notes\n");
    EXPECT_FALSE(expand_tabs((folder / "mine.pde").string(), 4));
    EXPECT_EQ(read_bytes(folder / "mine.pde"), "a\tb\n");
    EXPECT_EQ(read_bytes(folder / "mine.xtab"), "the user's own notes\n");
    // Unreadable by permission (not for a privileged user, who reads anyway).
    if (geteuid() != 0) {
        write_bytes(folder / "locked.pde", "a\tb\n");
        fs::permissions(folder / "locked.pde", fs::perms::none);
        EXPECT_FALSE(expand_tabs((folder / "locked.pde").string(), 4));
        // The permission is given back before the bytes are compared, because read_bytes could not
        // open the file otherwise.
        fs::permissions(folder / "locked.pde", fs::perms::owner_all);
        EXPECT_EQ(read_bytes(folder / "locked.pde"), "a\tb\n");
        EXPECT_FALSE(fs::exists(folder / "locked.xtab"));
    }
}

TEST(TabExpansion, WithAWidthSetAScriptOpensAndStaysExpanded) {
    global_data().keep_running = true;
    const fs::path folder = fs::current_path() / "scripts";
    fs::create_directories(folder);
    const fs::path path = folder / "heat.pde";
    write_bytes(path, "TITLE 'tabs'\nVARIABLES\n\tu\nEND");
    // The width is global and is in force only while the script is opened. It goes back to 0
    // before the first assertion, so an early return from the test cannot leave expansion switched
    // on for later tests.
    global_data().tab_width = 4;
    PageItem* job =
        gui_windows().notebook->GUIcreatejob(path.string().c_str(), job_script, false, false);
    global_data().tab_width = 0;
    ASSERT_NE(job, nullptr);
    // The tab stands at column 0, so it becomes four blanks, and the last line, written without a
    // line end, gains one. The editor's text and the file on disk must both match this.
    const std::string expanded = "TITLE 'tabs'\nVARIABLES\n    u\nEND\n";
    EXPECT_EQ(static_cast<EditPage*>(job->editor_page)->GetText().utf8_string(), expanded);
    EXPECT_EQ(read_bytes(path), expanded);
    EXPECT_FALSE(fs::exists(folder / "heat.xtab"));
    static_cast<EditPage*>(job->editor_page)->SetSavePoint();
    // The count is taken before the close, and the GUI is then served until it falls, as the page
    // need not be gone when closefile returns.
    const size_t pages = gui_windows().notebook->GetPageCount();
    gui_windows().notebook->closefile(job, true);
    EXPECT_TRUE(run_until([&] { return gui_windows().notebook->GetPageCount() < pages; }));
}
