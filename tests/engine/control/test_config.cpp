// The preferences file: defaults written, values read back, the reading rules
// of each key, and corrupt files reported and rewritten without a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ControlTesting.h"
#include "LogCapture.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "runtime/ThreadContext.h"

namespace fs = std::filesystem;

namespace {

// What write_config puts out for a record at its defaults, compared with the whole file, so the
// order of sections counts too. Sections for the folder, the editor font and colours and the two
// notices are absent because they are written when set.
const std::string defaults_text =
    "[CONSOLIDATE_OUTPUT] 1\n[THREADS] 4\n[DEFAULTORDER] 3\n[REMEMBERWINDOW] 1\n"
    "[WINDOW] 0 0 200 200\n[AUTOLOADMESH] 1\n[AUTOTRANSFER] 1\n[AUTOBACKUP] 1\n"
    "[RECENTFILES] 20\n";

/// HOME in a fresh temporary folder, the thread's output in memory and the
/// log captured, for the lifetime of the fixture.
class ConfigTest : public testing::Test {
protected:
    // HOME is redirected before the record is initialised or read, so the reads and writes of a
    // test land in the temporary folder and leave the real preferences alone.
    void SetUp() override {
        char pattern[] = "/tmp/vantrel_config_XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array
        // and is copied to home_ afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // The flag keeps an unset HOME apart from an empty one, so that TearDown can restore
        // either.
        const char* old = std::getenv("HOME");
        had_home_ = old != nullptr;
        if (old) old_home_ = old;
        setenv("HOME", home_.c_str(), 1);
        ctx_ = current_context();
        old_out_ = ctx_->out;
        // Messages for the thread's output go to memory, where tests can search them beside the
        // log.
        ctx_->out = out_.get();
        global_data().no_preferences_file = false;
        // The batch kind keeps a corrupt file from raising a dialog; the one test that wants the
        // box switches to the GUI itself.
        set_program_kind(ProgramKind::batch);
        config_.init();
    }
    // The thread's output is put back here, while out_ still exists, since the context would
    // otherwise point at a stream of a destroyed fixture. The folder goes last, after the record
    // is released.
    void TearDown() override {
        config_.release();
        ctx_->out = old_out_;
        global_data().no_preferences_file = false;
        if (had_home_) {
            setenv("HOME", old_home_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        fs::remove_all(home_);
    }

    std::string folder() const { return home_ + "/Vantrel8user"; }
    std::string path() const { return folder() + "/vantrel8.ini"; }
    // Replaces the preferences file, creating its folder if needed. The stream is a temporary, so
    // it is closed and its text is on disk before the next statement reads it.
    void put(const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(path(), std::ios::binary) << text;
    }
    // The file's exact bytes, or an empty string when it cannot be opened.
    std::string file() const {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /// Reads a file of the given text into a fresh record.
    void read(const std::string& text) {
        put(text);
        config_.init();
        config_.read_config();
    }

    std::string home_;
    Config config_;
    LogCapture log_;
    MemoryFile out_;
    ThreadContext* ctx_ = nullptr;
    FILE* old_out_ = nullptr;
    bool had_home_ = false;
    std::string old_home_;
};

TEST_F(ConfigTest, MissingFileLeavesDefaultsAndWritesThem) {
    // A value other than the default shows that reading a missing file sets the defaults again
    // rather than leaving the record as it was.
    config_.threads = 9;
    config_.read_config();
    EXPECT_EQ(config_.threads, 4);
    EXPECT_EQ(std::string(config_.file_path.c_str()), path());
    const std::string line = "Can't Open " + path() + "\n";
    EXPECT_NE(log_.text().find(line), std::string::npos);
    EXPECT_NE(out_.text().find(line), std::string::npos);

    config_.write_config();
    EXPECT_EQ(file(), defaults_text);

    config_.threads = 8;
    config_.write_config();
    EXPECT_NE(file().find("[THREADS] 8\n"), std::string::npos);
    // The record is initialised again so that the 8 has to come from the file and not from memory.
    config_.init();
    config_.read_config();
    EXPECT_EQ(config_.threads, 8);
}

TEST_F(ConfigTest, EveryKeyReadsBackAfterAWrite) {
    config_.read_config();
    config_.atan2_noticed = config_.transfer_mesh_time_noticed = true;
    config_.consolidate_output = config_.remember_window = false;
    config_.auto_load_mesh = config_.auto_transfer = config_.auto_backup = false;
    // A negative thread count passes through the file unchanged in both directions, unlike the
    // window numbers, which are raised to their bounds.
    config_.threads = -3;
    config_.default_order = 5;
    config_.window_x = 10;
    config_.window_y = 20;
    config_.window_width = 640;
    config_.window_height = 480;
    config_.folder.assign("/data/my scripts/");
    config_.edit_font_set = true;
    config_.edit_font_size = 12;
    config_.edit_font_weight = 700;
    config_.edit_font_italic = 1;
    config_.edit_font_face.assign("DejaVu Sans Mono");
    config_.edit_colours_set = true;
    // Gives the 15 colour bytes the distinct values 1 to 15, so a swapped row or channel would
    // show. The last one, c = 4 and b = 2, is 3 * 4 + 2 + 1 = 15.
    for (int c = 0; c < 5; ++c) {
        for (int b = 0; b < 3; ++b)
            config_.edit_colours[c][b] = static_cast<uint8_t>(3 * c + b + 1);
    }
    // Added oldest first. The file keeps that order, while recent() counts from the newest, so
    // recent(1) is three.pde and recent(3) is one.pde.
    for (const char* name : {"/a/one.pde", "/b/two.pde", "/c/three.pde"}) {
        config_.recent_files.add(BString(name), true);
    }
    config_.write_config();
    // The number after [RECENTFILES] stays 20 with three entries below it, so it is not a count of
    // the names that follow.
    EXPECT_EQ(file(),
              "[ATAN2]\n[TRANSFERMESHTIME]\n[CONSOLIDATE_OUTPUT] 0\n"
              "[EDITFONT] 12 700 1 \"DejaVu Sans Mono\"\n"
              "[EDITCOLORS]\n  1 2 3\n  4 5 6\n  7 8 9\n  10 11 12\n  13 14 15\n"
              "[THREADS] -3\n[DEFAULTORDER] 5\n[REMEMBERWINDOW] 0\n[WINDOW] 10 20 640 480\n"
              "[DIR] \"/data/my scripts/\"\n[AUTOLOADMESH] 0\n[AUTOTRANSFER] 0\n"
              "[AUTOBACKUP] 0\n[RECENTFILES] 20\n\"/a/one.pde\"\n\"/b/two.pde\"\n"
              "\"/c/three.pde\"\n");

    // A second record reads the file, so no value can be left over from the one that wrote it. The
    // fixture does not know of it, hence its own release below.
    Config again;
    again.init();
    again.read_config();
    EXPECT_TRUE(again.atan2_noticed && again.transfer_mesh_time_noticed);
    EXPECT_FALSE(again.consolidate_output || again.remember_window || again.auto_load_mesh ||
                 again.auto_transfer || again.auto_backup);
    EXPECT_EQ(again.threads, -3);
    EXPECT_EQ(again.default_order, 5);
    EXPECT_EQ(again.window_width, 640);
    EXPECT_STREQ(again.folder.c_str(), "/data/my scripts/");
    EXPECT_TRUE(again.edit_font_set);
    EXPECT_STREQ(again.edit_font_face.c_str(), "DejaVu Sans Mono");
    EXPECT_EQ(again.edit_font_weight, 700);
    EXPECT_EQ(again.edit_font_italic, 1);
    EXPECT_EQ(again.edit_colours[4][2], 15);
    ASSERT_EQ(again.recent_files.entries.count, 3);
    EXPECT_STREQ(again.recent_files.recent(1).c_str(), "/c/three.pde");
    EXPECT_STREQ(again.recent_files.recent(3).c_str(), "/a/one.pde");
    again.release();
    EXPECT_EQ(log_.text().find("Corrupt"), std::string::npos);
}

TEST_F(ConfigTest, ReadingRules) {
    struct Case {
        const char* text;
        // Expected values after the read. A file without [WINDOW] leaves width and height at 0;
        // the minimum of 200 then appears when the record is written.
        int threads, x, y, width, height;
        bool backup;
    };
    // The rows show that key names ignore case and inner blanks, that 8.9 is cut to 8, that
    // unknown sections are skipped with their values, and that the last of repeated keys wins. In
    // the window row, x = -5 becomes 0 and width 100 becomes 200, while 10 and 900 are within
    // bounds and stay.
    const Case cases[] = {
        {"[threads] 8", 8, 0, 0, 0, 0, true},
        {"[THREADS] 8.9", 8, 0, 0, 0, 0, true},
        {"[THREADS] -2", -2, 0, 0, 0, 0, true},
        {"  [ Threads ]\n\n 6\t", 6, 0, 0, 0, 0, true},
        {"[WINDOW] -5 10 100 900", 4, 0, 10, 200, 900, true},
        {"[FOO] 3 'x'\n[THREADS] 7", 7, 0, 0, 0, 0, true},
        {"[COLORS] 3 1 2 3 4 5 6 [THREADS] 5", 5, 0, 0, 0, 0, true},
        {"[AUTOBACKUP] 0", 4, 0, 0, 0, 0, false},
        {"[AUTOBACKUP] 5", 4, 0, 0, 0, 0, true},
        {"[THREADS] 1 [THREADS] 2", 2, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read(c.text);
        EXPECT_EQ(log_.text().find("Corrupt"), std::string::npos);
        EXPECT_EQ(config_.threads, c.threads);
        EXPECT_EQ(config_.window_x, c.x);
        EXPECT_EQ(config_.window_y, c.y);
        EXPECT_EQ(config_.window_width, c.width);
        EXPECT_EQ(config_.window_height, c.height);
        EXPECT_EQ(config_.auto_backup, c.backup);
    }
    // Any nonzero number reads as true, and the flag is written back as 1, so the 5 is not
    // preserved.
    read("[AUTOBACKUP] 5");
    config_.write_config();
    EXPECT_NE(file().find("[AUTOBACKUP] 1\n"), std::string::npos);

    // A window stored below its bounds is raised when written too.
    config_.window_x = -7;
    // The height of 50 comes out as 200 and the x of -7 as 0. The width, which the file just read
    // did not give, is also written as 200.
    config_.window_height = 50;
    config_.write_config();
    EXPECT_NE(file().find("[WINDOW] 0 0 200 200\n"), std::string::npos);
}

TEST_F(ConfigTest, EditorFontNeedsASize) {
    // The fields are size, weight, italic and face. A size of 0 drops the whole section, face
    // included, so the next write gives the plain defaults.
    read("[EDITFONT] 0 1 400 \"Mono\"");
    EXPECT_FALSE(config_.edit_font_set);
    EXPECT_TRUE(config_.edit_font_face.empty());
    config_.write_config();
    EXPECT_EQ(file(), defaults_text);

    // With a size the section is taken; the face may stand in single quotes as well as double
    // ones.
    read("[EDITFONT] 11 1 400 'Mono'");
    EXPECT_TRUE(config_.edit_font_set);
    EXPECT_EQ(config_.edit_font_size, 11);
    EXPECT_STREQ(config_.edit_font_face.c_str(), "Mono");
}

/// Records what the preferences hand to the editor, and reports a font of
/// its own when asked.
class FontRecorder : public EditorFontFront {
public:
    // The recorder is the editor front for as long as it lives, so it must be created before the
    // read that hands it the font and still exist at the write that asks for one.
    FontRecorder() { set_editor_font_front(this); }
    ~FontRecorder() override { set_editor_font_front(nullptr); }
    void set_font_spec(const BString& f, int s, int w, int i) override {
        face = f.c_str();
        size = s;
        weight = w;
        italic = i;
    }
    // Returns values unlike those in the test's file, so the written line shows which source was
    // used.
    bool current_font(BString& f, int& s, int& w, int& i) override {
        f.assign("Editor Face");
        s = 14;
        w = 300;
        i = 1;
        return true;
    }
    std::string face;
    int size = 0, weight = 0, italic = 0;
};

// Reading passes the stored font to the editor, and writing asks the editor for its current one.
// So Courier at size 10 goes in, and Editor Face at size 14 is what reaches the file.
TEST_F(ConfigTest, EditorFontGoesToAndComesFromTheEditor) {
    FontRecorder editor;
    read("[EDITFONT] 10 700 1 \"Courier\"");
    EXPECT_EQ(editor.face, "Courier");
    EXPECT_EQ(editor.size, 10);
    EXPECT_EQ(editor.weight, 700);
    EXPECT_EQ(editor.italic, 1);
    config_.write_config();
    EXPECT_NE(file().find("[EDITFONT] 14 300 1 \"Editor Face\"\n"), std::string::npos);
}

TEST_F(ConfigTest, RecentFilesKeepTheNewestTwentyOldestFirst) {
    std::string text = "[RECENTFILES] 3\n";
    // The 3 in the heading does not limit the list: all 22 names are taken, and the second section
    // adds to them. That makes 23 entries, of which the oldest three, f1 to f3, fall out.
    for (int k = 1; k <= 22; ++k) text += "\"/f" + std::to_string(k) + ".pde\"\n";
    text += "[RECENTFILES] 20 \"/f20.pde\"";  // equal entries are not searched for
    read(text);
    ASSERT_EQ(config_.recent_files.entries.count, 20);
    EXPECT_STREQ(config_.recent_files.recent(1).c_str(), "/f20.pde");
    EXPECT_STREQ(config_.recent_files.recent(2).c_str(), "/f22.pde");
    EXPECT_STREQ(config_.recent_files.recent(20).c_str(), "/f4.pde");
    config_.write_config();
    std::string expected = "[RECENTFILES] 20\n";
    // The 20 survivors, oldest first: f4 to f22 are 19 names, and the repeated f20 is the last.
    for (int k = 4; k <= 22; ++k) expected += "\"/f" + std::to_string(k) + ".pde\"\n";
    expected += "\"/f20.pde\"\n";
    EXPECT_NE(file().find(expected), std::string::npos);
}

// A text is written in whichever kind of quote it does not contain. One holding both kinds, or a
// newline, could not be read back, so it is left out of the file instead of making the next read
// report corruption.
TEST_F(ConfigTest, QuotesInTextsSurviveTheNextStart) {
    config_.read_config();
    config_.folder.assign("/data/\"quoted\"/");
    config_.edit_font_set = true;
    config_.edit_font_size = 9;
    config_.edit_font_face.assign("Bob's \"Mono\"");  // both kinds: cannot be written
    config_.recent_files.add(BString("/x/it's.pde"), true);
    config_.recent_files.add(BString("/x/say \"hi\".pde"), true);
    config_.recent_files.add(BString("/x/line\nbreak.pde"), true);
    config_.write_config();
    const std::string text = file();
    EXPECT_NE(text.find("[DIR] '/data/\"quoted\"/'\n"), std::string::npos);
    // The unwritable face takes its whole section with it, size included.
    EXPECT_EQ(text.find("EDITFONT"), std::string::npos);
    EXPECT_EQ(text.find("break"), std::string::npos);

    config_.init();
    config_.read_config();
    EXPECT_EQ(log_.text().find("Corrupt"), std::string::npos);
    EXPECT_STREQ(config_.folder.c_str(), "/data/\"quoted\"/");
    // Of the three names added, the one with the newline was dropped at the write, and the other
    // two keep their order.
    ASSERT_EQ(config_.recent_files.entries.count, 2);
    EXPECT_STREQ(config_.recent_files.recent(1).c_str(), "/x/say \"hi\".pde");
    EXPECT_STREQ(config_.recent_files.recent(2).c_str(), "/x/it's.pde");
}

TEST_F(ConfigTest, CorruptFilesAreReportedAndRewritten) {
    struct Case {
        std::string name;
        std::string text;
        const char* code;  ///< nullptr: any code, as long as it is reported
        int threads;
    };
    // Starts at 1 because a NUL would end the text for the reader and hide the bytes after it.
    std::string binary;
    for (int c = 1; c < 256; ++c) binary += static_cast<char>(c);
    // A stray character is reported by its own code in hex, 40 for @ and e9 for the high byte; the
    // other failures with a fixed code give ffff. Sections read before the fault keep their
    // values, which is why two rows expect 6 threads rather than the default 4.
    const Case cases[] = {
        {"punctuation", "@", "40", 4},
        {"misplaced keyword", "[THREADS] DIR", "ffff", 4},
        {"empty file", "", "ffff", 4},
        {"only blanks", " \n\t ", "ffff", 4},
        {"after good sections", "[THREADS] 6\n[DEFAULTORDER] 2\n@", "40", 6},
        {"text left open", "[DIR] \"/tmp", "ffff", 4},
        {"text broken by a newline", "[DIR] \"/t\nmp\"", "ffff", 4},
        {"missing value", "[THREADS]", "ffff", 4},
        {"keyword needs no value", "[ATAN2] 1", "ffff", 4},
        {"binary bytes", binary, nullptr, 4},
        {"high byte", "[THREADS] 6 \xe9", "e9", 6},
        {"text too long", "[DIR] \"" + std::string(70000, 'a') + "\"", "ffff", 4},
        {"name too long", "[" + std::string(70000, 'A') + "]", "ffff", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a report from an earlier row cannot satisfy this
        // one.
        LogCapture log;
        read(c.text);
        const std::string log_text = log.text();
        const std::string head = "Preference File \"" + path() + "\" is Corrupt (err=";
        const size_t at = log_text.find(head);
        ASSERT_NE(at, std::string::npos) << log_text;
        if (c.code) {
            EXPECT_NE(log_text.find(head + c.code + ").\nIt will be discarded."), std::string::npos)
                << log_text;
        }
        EXPECT_NE(out_.text().find(head), std::string::npos);
        EXPECT_EQ(config_.threads, c.threads);

        // Rewritten from the record: the next read is clean.
        LogCapture again;
        // No write_config is called here: the corrupt read has already replaced the file itself.
        // The values that survived must come back from that new file.
        config_.init();
        config_.read_config();
        EXPECT_EQ(again.text().find("Corrupt"), std::string::npos) << file();
        EXPECT_EQ(config_.threads, c.threads);
    }
    // Both good sections ahead of the fault are kept, in the record and in the rewritten file.
    read("[THREADS] 6\n[DEFAULTORDER] 2\n@");
    EXPECT_EQ(config_.default_order, 2);
    EXPECT_NE(file().find("[THREADS] 6\n[DEFAULTORDER] 2\n"), std::string::npos);
}

TEST_F(ConfigTest, CorruptFileAsksInTheGuiOnly) {
    DialogRecorder dialogs;
    read("@");
    EXPECT_TRUE(dialogs.calls().empty());  // the batch program shows no box

    // The program kind is global to the process, so it is put back to batch at the end of the
    // test.
    set_program_kind(ProgramKind::gui);
    read("[THREADS] DIR");
    // One call in total shows that the earlier batch read added none.
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "Error");
    EXPECT_EQ(calls[0].kind, dialog_warning);
    EXPECT_EQ(calls[0].message,
              "Preference File \"" + path() + "\" is Corrupt (err=ffff).\nIt will be discarded.");
    set_program_kind(ProgramKind::batch);
}

// Repeated sections are legal however many there are, and the last wins: k = 9999 gives 9999 % 50
// = 49.
TEST_F(ConfigTest, LargeFilesDoNotCrash) {
    std::string text;
    for (int k = 0; k < 10000; ++k) text += "[THREADS] " + std::to_string(k % 50) + "\n";
    read(text);
    EXPECT_EQ(config_.threads, 9999 % 50);

    // A NUL ends the text the reader sees.
    read(std::string("[THREADS] 6\n", 12) + std::string(1, '\0') + "@@@");
    EXPECT_EQ(config_.threads, 6);
}

// Reading treats a folder at the path like a missing file and reports it in the log. A failed
// write does raise a box, even in the batch program, and leaves both the record and the folder as
// they were.
TEST_F(ConfigTest, AFolderInTheFilesPlace) {
    DialogRecorder dialogs;
    fs::create_directories(path());
    config_.read_config();
    EXPECT_NE(log_.text().find("Can't Open " + path() + "\n"), std::string::npos);
    config_.threads = 7;
    config_.write_config();
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "Create failed: " + path() + "\n");
    EXPECT_EQ(calls[0].title, "");
    EXPECT_EQ(config_.threads, 7);
    EXPECT_TRUE(fs::is_directory(path()));
}

// With the switch on, a read does not even restore the defaults: threads stays 5, where a missing
// file would give 4 and this file 9. The write leaves the file's text untouched.
TEST_F(ConfigTest, NoPreferencesSwitchNeitherReadsNorWrites) {
    put("[THREADS] 9");
    global_data().no_preferences_file = true;
    config_.threads = 5;
    config_.read_config();
    EXPECT_EQ(config_.threads, 5);
    config_.write_config();
    EXPECT_EQ(file(), "[THREADS] 9");
    EXPECT_EQ(log_.text().find("Can't Open"), std::string::npos);
}

// A reset turns off the font flag and restores the numbers, but the folder text stays. The emptied
// list must still accept new names, which the last two lines check.
TEST_F(ConfigTest, ResetKeepsTextsAndEmptiesTheRecentFiles) {
    config_.folder.assign("/kept/");
    config_.threads = 12;
    config_.edit_font_set = true;
    config_.recent_files.add(BString("/a.pde"), true);
    config_.reset();
    EXPECT_EQ(config_.threads, 4);
    EXPECT_FALSE(config_.edit_font_set);
    EXPECT_STREQ(config_.folder.c_str(), "/kept/");
    EXPECT_EQ(config_.recent_files.entries.count, 0);
    config_.recent_files.add(BString("/b.pde"), true);
    EXPECT_STREQ(config_.recent_files.recent(1).c_str(), "/b.pde");
}

}  // namespace
