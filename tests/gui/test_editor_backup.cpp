// The ".bak" copy a script gets when it opens: an exact copy, none while
// AUTOBACKUP is off, and a failed copy that neither stops the job nor
// spoils the backup made before.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EditPage.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"

namespace fs = std::filesystem;

namespace {

PageStack& book() {
    return *gui_windows().notebook;
}

std::string here(const std::string& name) {
    return (fs::current_path() / name).string();
}

std::string write_bytes(const std::string& name, const std::string& bytes) {
    std::ofstream(here(name), std::ios::binary) << bytes;
    return here(name);
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void close_all() {
    for (PageItem* p = PageItem::chain_head(); p; p = PageItem::chain_head()) {
        const size_t pages = book().GetPageCount();
        if (auto* edit = static_cast<EditPage*>(p->editor_page)) edit->SetSavePoint();
        book().closefile(p, true);
        ASSERT_TRUE(run_until([&] { return book().GetPageCount() < pages; }));
    }
}

/// Files in the test's folder whose name starts with the prefix.
int files_starting(const std::string& prefix) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

// Non-ASCII text, a tab and a last line without newline: the copy must not
// be re-encoded or re-ended.
const std::string script_bytes =
    "TITLE 'W\xC3\xA4rme \xE2\x80\x93 Test'\nVARIABLES\n\tu\nEQUATIONS\n  div(grad(u)) = 0\nEND";

}  // namespace

TEST(EditorBackup, OpeningAScriptCopiesItByteForByteOnlyWhileAutobackupIsOn) {
    global_data().keep_running = true;
    Config& prefs = *global_data().preferences;
    const bool was = prefs.auto_backup;

    prefs.auto_backup = true;
    const std::string path = write_bytes("a.pde", script_bytes);
    ASSERT_NE(book().GUIcreatejob(path.c_str(), job_script, false, false), nullptr);
    EXPECT_EQ(read_bytes(path + ".bak"), script_bytes);
    EXPECT_EQ(files_starting("a.pde.bak."), 0) << "no temporary is left";
    close_all();

    prefs.auto_backup = false;
    const std::string other = write_bytes("b.pde", script_bytes);
    ASSERT_NE(book().GUIcreatejob(other.c_str(), job_script, false, false), nullptr);
    EXPECT_FALSE(fs::exists(other + ".bak"));
    close_all();
    prefs.auto_backup = was;
}

TEST(EditorBackup, AFailedCopyReturnsFalseAndKeepsTheEarlierBackupWhole) {
    global_data().keep_running = true;
    Config& prefs = *global_data().preferences;
    const bool was = prefs.auto_backup;
    prefs.auto_backup = true;

    // The write itself fails part-way: a file-size limit below the text's
    // length (the limit binds even a privileged user).
    const std::string path = write_bytes("c.pde", script_bytes);
    const std::string earlier = "the backup of yesterday\n";
    write_bytes("c.pde.bak", earlier);
    auto* edit = new EditPage(gui_windows().main_window);
    ASSERT_TRUE(edit->load(path));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool copied = edit->backup(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(copied);
    EXPECT_EQ(read_bytes(path + ".bak"), earlier);
    EXPECT_EQ(files_starting("c.pde.bak."), 0) << "the partial temporary is removed";
    // Without the limit the same editor replaces it.
    EXPECT_TRUE(edit->backup(path));
    EXPECT_EQ(read_bytes(path + ".bak"), script_bytes);
    edit->Destroy();

    // The rename fails (the ".bak" name is taken by a folder): the job
    // opens all the same and the folder is untouched.
    const std::string blocked = write_bytes("d.pde", script_bytes);
    fs::create_directory(blocked + ".bak");
    write_bytes("d.pde.bak/keep", "kept\n");
    PageItem* job = book().GUIcreatejob(blocked.c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(static_cast<EditPage*>(job->editor_page)->GetText().utf8_string(), script_bytes);
    EXPECT_EQ(read_bytes(blocked + ".bak/keep"), "kept\n");
    EXPECT_EQ(files_starting("d.pde.bak."), 0);
    close_all();
    prefs.auto_backup = was;
}
