// The notebook's file commands in the test's own program: a new script from
// the template, opening by extension, dropped files, DXF and OBJ imports,
// saving, and the save check the script reader makes before it reads a file
// open in an editor. File dialogs and boxes are answered by the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EditPage.h"
#include "FileKinds.h"
#include "GuiTesting.h"
#include "ViewPage.h"
#include "GuiWindows.h"
#include "PDEPage.h"
#include "PageStack.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/ThreadContext.h"

namespace fs = std::filesystem;

namespace {

// Drives the notebook's file commands against real files in the current folder. FileDialogHook
// supplies paths for the file dialogs and records what each offered, while answering and
// message_box_hook let the tests see the boxes. Some commands are called directly and some are
// pushed as tasks; tasks, runs and closing finish in the event loop, so the tests wait with
// run_until before they check the job chain and the files on disk. The tests share one notebook
// and count its jobs, so a test that leaves jobs ends with close_jobs.
PageStack& book() {
    return *gui_windows().notebook;
}

Config& prefs() {
    return *global_data().preferences;
}

std::string here(const std::string& name) {
    return (fs::current_path() / name).string();
}

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// path is returned. The parent folder must exist already. Binary mode keeps the line ends as
// given.
std::string write_file(const std::string& name, const std::string& text) {
    std::ofstream(here(name), std::ios::binary) << text;
    return here(name);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int jobs() {
    int n = 0;
    for (PageItem* p = PageItem::chain_head(); p; p = p->next) ++n;
    return n;
}

// Gives null for a null item and for one without an editor page. The cast is not checked at run
// time.
EditPage* editor(PageItem* item) {
    return item ? static_cast<EditPage*>(item->editor_page) : nullptr;
}

// Takes the head anew on each pass, since closing changes the chain. The save point clears the
// modified mark, so no unsaved text is left to ask about. closefile completes in the event loop,
// hence the wait for the count to drop; after 20 seconds without that the function gives up
// instead of looping for good.
void close_jobs() {
    while (PageItem* p = PageItem::chain_head()) {
        if (EditPage* edit = editor(p)) edit->SetSavePoint();
        const int before = jobs();
        book().closefile(p, true);
        if (!run_until([&] { return jobs() < before; }, 20000)) return;
    }
}

// Compared with the written file byte for byte, so a change to the program's template has to be
// made here too. The run test also relies on START(0,0) being in it.
const char* const template_text =
    "{ Fill in the following sections (removing comment marks ! if necessary),\n"
    "  and delete those that are unused.}\n"
    "TITLE 'New Problem'     { the problem identification }\n"
    "COORDINATES cartesian2  { coordinate system, 1D,2D,3D, etc }\n"
    "VARIABLES        { system variables }\n"
    "  u              { choose your own names }\n"
    "! SELECT         { method controls }\n"
    "! DEFINITIONS    { parameter definitions }\n"
    "! INITIAL VALUES\n"
    "EQUATIONS        { PDE's, one for each variable }\n"
    "  div(grad(u))=0 { one possibility }\n"
    "! CONSTRAINTS    { Integral constraints }\n"
    "BOUNDARIES       { The domain definition }\n"
    "  REGION 1       { For each material region }\n"
    "    START(0,0)   { Walk the domain boundary }\n"
    "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "! TIME 0 TO 1    { if time dependent }\n"
    "MONITORS         { show progress }\n"
    "PLOTS            { save result displays }\n"
    "  CONTOUR(u)\n"
    "END\n";

/// A drawing of one closed square on layer WALL, as DXF group-code text.
std::string square_drawing() {
    // DXF alternates a group code line with a value line. The layer table announces two entries
    // and the loop below writes two, 0 and WALL.
    std::string t = "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n 70\n2\n";
    for (const char* layer : {"0", "WALL"})
        t += std::string("  0\nLAYER\n  2\n") + layer + "\n 70\n0\n 62\n7\n";
    t += "  0\nENDTAB\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
    // The fifth point repeats the first, so four lines from p[k] to p[k + 1] close the square.
    // Codes 10 and 20 hold a line's start, 11 and 21 its end.
    const double p[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (int k = 0; k < 4; ++k) {
        t += "  0\nLINE\n  8\nWALL\n 10\n" + std::to_string(p[k][0]) + "\n 20\n" +
             std::to_string(p[k][1]) + "\n 30\n0\n 11\n" + std::to_string(p[k + 1][0]) +
             "\n 21\n" + std::to_string(p[k + 1][1]) + "\n 31\n0\n";
    }
    return t + "  0\nENDSEC\n  0\nEOF\n";
}

}  // namespace

TEST(FileCommands, NewScriptWritesTheTemplateAndRunSavesTheTypedChange) {
    global_data().keep_running = true;
    FileDialogHook dialogs;
    fs::create_directories("made");
    const std::string path = here("made/x.pde");
    dialogs.answers.push_back(path);
    book().newfile();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Create New File");
    EXPECT_EQ(dialogs.shown[0].wildcard, "Scripts(*.pde)|*.pde");
    EXPECT_TRUE(dialogs.shown[0].style & wxFD_SAVE);
    EXPECT_TRUE(dialogs.shown[0].style & wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(read_text(path), template_text);
    EXPECT_EQ(std::string(prefs().folder.c_str()), here("made/"));
    PageItem* job = book().find_item(path.c_str());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind, job_script);
    EXPECT_EQ(book().selected_item(), job);

    // A change typed into the template; Run (task 7) saves it first.
    EditPage* edit = editor(job);
    ASSERT_NE(edit, nullptr);
    // START(0,0) has 10 characters, so the insertion point lies just behind the closing bracket
    // and the boundary condition joins that line.
    const int at = edit->FindText(0, edit->GetTextLength(), "START(0,0)") + 10;
    edit->InsertText(at, " VALUE(u)=1");
    EXPECT_TRUE(edit->modified());
    task_list().push(task_runjob, job, 0, nullptr, 0, nullptr, nullptr, thread_index());
    // The run is followed in two steps: mode 6 first, then mode 10 with the job's state at
    // PDEIdle. The saved script and the output file are checked after both.
    ASSERT_TRUE(run_until([&] { return job->mode == 6; }, 20000)) << job->mode;
    ASSERT_TRUE(run_until(
        [&] { return job->mode == 10 && job->job->state.load() == PDEIdle; }, 60000));
    EXPECT_NE(read_text(path).find("    START(0,0) VALUE(u)=1   { Walk the domain boundary }\n"),
              std::string::npos);
    EXPECT_FALSE(edit->modified());
    EXPECT_TRUE(fs::exists(here("made/x_output/x.pg8")));

    // A file that cannot be created: a box, and no job.
    MessageBoxHook& boxes = message_box_hook();
    boxes.shown.clear();
    dialogs.answers.push_back(here("no/such/folder/y.pde"));
    book().newfile();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_EQ(boxes.shown[0].message, "File Creation Failed.");
    EXPECT_EQ(jobs(), 1);
    // Cancel does nothing.
    book().newfile();
    EXPECT_EQ(jobs(), 1);
    close_jobs();
}

TEST(FileCommands, OpeningByExtensionAndAnOpenPathSelectsItsTab) {
    global_data().keep_running = true;
    FileDialogHook dialogs;
    fs::create_directories("open");
    const std::string heat = write_file("open/heat.pde", "TITLE 'a'\n");
    // Differs from heat.pde by case alone: the two must open as separate jobs, which takes a file
    // system that tells case apart. The upper-case extension still counts as a script.
    const std::string upper = write_file("open/HEAT.PDE", "TITLE 'b'\n");
    const std::string notes = write_file("open/notes.txt", "a note\n");
    const std::string plot = write_file("open/run.pg7", "");
    const struct {
        std::string path;
        int kind;
        int image;
    } rows[] = {{heat, job_script, 0}, {notes, job_text, 2}, {upper, job_script, 0},
                {plot, job_view, 3}};
    for (const auto& row : rows) {
        // A folder that no row uses, so the check at the end of the pass proves that this opening
        // set the preference.
        prefs().folder.assign("/elsewhere/");
        dialogs.answers.push_back(row.path);
        book().openfile(0);
        PageItem* job = book().selected_item();
        ASSERT_NE(job, nullptr);
        // A view job reads its file at once: its refusal box is answered.
        if (auto* reader = static_cast<ViewThread*>(job->view_thread)) {
            answering(wxID_YES, [&] {
                EXPECT_TRUE(run_until([&] { return reader->handled.load() >= 1; }));
            });
        }
        EXPECT_EQ(std::string(job->path.c_str()), row.path);
        EXPECT_EQ(job->kind, row.kind) << row.path;
        EXPECT_EQ(book().GetPageImage(book().page_index(job)), row.image) << row.path;
        EXPECT_EQ(std::string(prefs().folder.c_str()), here("open/"));
    }
    EXPECT_EQ(jobs(), 4);
    EXPECT_EQ(dialogs.shown[0].message, "Choose a file");
    EXPECT_EQ(dialogs.shown[0].wildcard, file_filter(0));
    EXPECT_TRUE(dialogs.shown[0].style & wxFD_FILE_MUST_EXIST);
    // The start folder is the selected job's.
    EXPECT_EQ(dialogs.shown[1].folder, here("open/"));

    // An open path selects its tab and adds no job; task 2 carries the filter.
    dialogs.answers.push_back(heat);
    task_list().push(task_openfile, nullptr, 2, nullptr, 0, nullptr, nullptr, thread_index());
    // Four dialogs came from the loop, so the task's dialog is the fifth, at index 4. The 2 given
    // to the task selects the filter.
    ASSERT_TRUE(run_until([&] { return dialogs.shown.size() == 5; }));
    EXPECT_EQ(dialogs.shown[4].wildcard, file_filter(2));
    EXPECT_EQ(jobs(), 4);
    EXPECT_EQ(std::string(book().selected_item()->path.c_str()), heat);
    close_jobs();
}

TEST(FileCommands, DroppedFilesOpenWhenTheyExistAndLeaveDirAlone) {
    global_data().keep_running = true;
    prefs().folder.assign("/kept/");
    wxArrayString names;
    names.Add(wxString::FromUTF8(write_file("one.pde", "TITLE 'one'\n")));
    names.Add(wxString::FromUTF8(here("missing.pde")));
    names.Add(wxString::FromUTF8(write_file("three.txt", "three\n")));
    // The missing file is passed over without failing the drop; the two others open in the order
    // given. Unlike openfile, a drop leaves the folder preference as it was.
    EXPECT_TRUE(book().OnDropFiles(10, 10, names));
    ASSERT_EQ(jobs(), 2);
    EXPECT_EQ(std::string(PageItem::chain_head()->path.c_str()), here("one.pde"));
    EXPECT_EQ(std::string(PageItem::chain_head()->next->path.c_str()), here("three.txt"));
    EXPECT_EQ(std::string(prefs().folder.c_str()), "/kept/");
    // Dropped again: the open jobs are selected, none added.
    EXPECT_TRUE(book().OnDropFiles(10, 10, names));
    EXPECT_EQ(jobs(), 2);
    EXPECT_EQ(book().selected_item(), PageItem::chain_head()->next);
    close_jobs();
}

TEST(FileCommands, DrawingsAskBeforeOverwritingAndReportFailedConversions) {
    global_data().keep_running = true;
    FileDialogHook dialogs;
    fs::create_directories("dxf");
    const std::string drawing = write_file("dxf/heat.dxf", square_drawing());
    const std::string script = here("dxf/heat.pde");
    // The script's name is the drawing's with .pde for .dxf; a file already there brings up the
    // overwrite question.
    write_file("dxf/heat.pde", "{ old }\n");

    // Opened: No leaves the old script and opens nothing.
    dialogs.answers.push_back(drawing);
    // answering gives the chosen reply to the boxes shown during the call and returns them as
    // pairs; second is the message.
    auto seen = answering(wxID_NO, [&] { book().openfile(2); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Target PDE file exists.  Overwrite?");
    EXPECT_EQ(read_text(script), "{ old }\n");
    EXPECT_EQ(jobs(), 0);
    // Yes converts and opens the script.
    dialogs.answers.push_back(drawing);
    seen = answering(wxID_YES, [&] { book().openfile(2); });
    ASSERT_EQ(seen.size(), 1u);
    // The drawing's layer WALL names the region, which shows that the script came from the
    // conversion and not from the old text.
    EXPECT_NE(read_text(script).find("REGION 1 'WALL'"), std::string::npos);
    ASSERT_EQ(jobs(), 1);
    PageItem* old_job = PageItem::chain_head();
    EXPECT_EQ(std::string(old_job->path.c_str()), script);

    // Dropped: the question names the script; No keeps everything.
    wxArrayString names;
    names.Add(wxString::FromUTF8(drawing));
    bool result = true;
    seen = answering(wxID_NO, [&] { result = book().OnDropFiles(0, 0, names); });
    EXPECT_FALSE(result);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Target PDE file exists :\n" + script + "\nOverwrite?");
    EXPECT_EQ(jobs(), 1);
    // Yes closes the open heat job unasked and opens the new script.
    editor(old_job)->AppendText("{ typed }\n");
    // The job holds unsaved text, yet one box is seen: the overwrite question also settles the
    // loss of the typed line.
    seen = answering(wxID_YES, [&] { result = book().OnDropFiles(0, 0, names); });
    EXPECT_TRUE(result);
    ASSERT_EQ(seen.size(), 1u);
    // The old job closes in the event loop and the new one may already be in the chain, so both
    // the count and the head are checked. old_job is compared as an address and no longer read.
    ASSERT_TRUE(run_until([&] { return jobs() == 1 && PageItem::chain_head() != old_job; }, 20000));
    EXPECT_EQ(std::string(PageItem::chain_head()->path.c_str()), script);
    close_jobs();

    // A conversion with errors: opened, it still opens the script; dropped, not.
    const std::string broken = write_file("dxf/broken.dxf", "  0\nSECTION\n  2\nENTITIES\n");
    dialogs.answers.push_back(broken);
    seen = answering(wxID_YES, [&] { book().openfile(2); });
    // The section in broken.dxf has no end and no entities. At least one other box comes first, so
    // the failure message is looked for in the last one.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().second, "DXF Conversion Failed!");
    EXPECT_EQ(jobs(), 1);
    close_jobs();
    // The opened conversion left a script behind; removed, it cannot bring up the overwrite
    // question in the drop.
    fs::remove(here("dxf/broken.pde"));
    names.Clear();
    names.Add(wxString::FromUTF8(broken));
    seen = answering(wxID_YES, [&] { result = book().OnDropFiles(0, 0, names); });
    EXPECT_FALSE(result);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().second, "DXF conversion failed :\n" + broken);
    EXPECT_EQ(jobs(), 0);
}

TEST(FileCommands, SurfaceMeshesBecomeStarterScriptsAndUnreadableOnesNothing) {
    global_data().keep_running = true;
    FileDialogHook dialogs;
    fs::create_directories("obj");
    const std::string bad = write_file("obj/bad.obj", "v 0 0 0\ng " + std::string(1100, 'x') + "\n");
    dialogs.answers.push_back(bad);
    auto seen = answering(wxID_YES, [&] { book().openfile(3); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Open file failed!");
    wxArrayString names;
    names.Add(wxString::FromUTF8(bad));
    bool result = true;
    seen = answering(wxID_YES, [&] { result = book().OnDropFiles(0, 0, names); });
    EXPECT_FALSE(result);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Open file failed :\n" + bad);
    EXPECT_EQ(jobs(), 0);
    EXPECT_FALSE(fs::exists(here("obj/bad.pde")));

    // Four vertices and four triangles form a closed tetrahedron. OBJ counts vertices from 1, and
    // each edge is run through once in each direction, so the faces agree on which side is out.
    // The object name block is looked for in the script.
    const std::string good =
        write_file("obj/cube.obj", "o block\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\ng side\n"
                                   "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    dialogs.answers.push_back(good);
    book().openfile(3);
    ASSERT_EQ(jobs(), 1);
    EXPECT_EQ(std::string(PageItem::chain_head()->path.c_str()), here("obj/cube.pde"));
    const std::string script = read_text(here("obj/cube.pde"));
    EXPECT_NE(script.find("'block'"), std::string::npos) << script;
    close_jobs();
}

TEST(FileCommands, SaveSaveAsAndSaveCopyAs) {
    global_data().keep_running = true;
    FileDialogHook dialogs;
    MessageBoxHook& boxes = message_box_hook();
    fs::create_directories("save");
    const std::string path = write_file("save/heat.pde", "TITLE 'a'\n");
    PageItem* job = book().GUIcreatejob(path.c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    EditPage* edit = editor(job);

    // The file replaced by a folder of its name: the write fails.
    edit->AppendText("{ one }\n");
    // A folder in the file's place cannot be opened for writing, whatever rights the test runs
    // with.
    fs::remove(path);
    fs::create_directory(path);
    boxes.shown.clear();
    task_list().push(task_savefile, job, 0, nullptr, 0, nullptr, nullptr, thread_index());
    ASSERT_TRUE(run_until([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_EQ(boxes.shown[0].message, "Vantrel was unable to write the script file.");
    // A failed save keeps the text marked as modified; once the folder is removed, the same save
    // succeeds and clears the mark.
    EXPECT_TRUE(edit->modified());
    fs::remove(path);
    book().savefile(job);
    EXPECT_EQ(read_text(path), "TITLE 'a'\n{ one }\n");
    EXPECT_FALSE(edit->modified());

    // Save Copy As: the copy, the flag cleared, tab, path and DIR unchanged.
    edit->AppendText("{ two }\n");
    prefs().folder.assign("/kept/");
    const std::string copy = here("copy.pde");
    dialogs.answers.push_back(copy);
    book().savecopyas(job);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Save to what File?");
    EXPECT_EQ(dialogs.shown[0].file, "heat");
    EXPECT_EQ(dialogs.shown[0].wildcard, file_filter(0));
    EXPECT_EQ(read_text(copy), "TITLE 'a'\n{ one }\n{ two }\n");
    EXPECT_FALSE(edit->modified());
    EXPECT_EQ(std::string(prefs().folder.c_str()), "/kept/");
    EXPECT_EQ(jobs(), 1);
    EXPECT_EQ(book().GetPageText(0), "heat");
    EXPECT_EQ(edit->file_name, path);
    // A copy that cannot be written.
    boxes.shown.clear();
    dialogs.answers.push_back(here("no/such/folder/c.pde"));
    book().savecopyas(job);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].message, "Vantrel was unable to write the file.");

    // Save As (task 4): the new file opens as a job and the old one closes.
    edit->AppendText("{ three }\n");
    const std::string moved = here("save/moved.pde");
    dialogs.answers.push_back(moved);
    task_list().push(task_saveasfile, job, 0, nullptr, 0, nullptr, nullptr, thread_index());
    // Save As replaces the job by a new one, so job must not be read after this wait; here it is
    // compared as an address alone.
    ASSERT_TRUE(run_until([&] { return jobs() == 1 && PageItem::chain_head() != job; }, 20000));
    EXPECT_EQ(std::string(PageItem::chain_head()->path.c_str()), moved);
    EXPECT_EQ(read_text(moved), "TITLE 'a'\n{ one }\n{ two }\n{ three }\n");
    // Save As moves the folder preference, where Save Copy As left /kept/ in place.
    EXPECT_EQ(std::string(prefs().folder.c_str()), here("save/"));
    close_jobs();
}

TEST(FileCommands, ARunReadsTheEditedTextOfAnOpenInclude) {
    global_data().keep_running = true;
    fs::create_directories("inc");
    // On disk the include is broken; its editor holds the right text.
    const std::string include = write_file("inc/inc.pde", "k = 1 +\n");
    const std::string main = write_file("inc/main.pde",
                                        "TITLE 'include'\n"
                                        "VARIABLES\n  u\n"
                                        "DEFINITIONS\n  #include \"inc.pde\"\n"
                                        "EQUATIONS\n  div(grad(u)) + k = 0\n"
                                        "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
                                        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                                        "END\n");
    PageItem* text = book().GUIcreatejob(include.c_str(), job_text, false, false);
    ASSERT_NE(text, nullptr);
    editor(text)->SetText("k = 4\n");
    PageItem* job = book().GUIcreatejob(main.c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    book().runjob(job, false);
    ASSERT_TRUE(run_until([&] { return job->mode == 6; }, 20000)) << job->mode;
    ASSERT_TRUE(run_until(
        [&] { return job->mode == 10 && job->job->state.load() == PDEIdle; }, 60000))
        << job->mode;
    // The file itself now holds the editor's text: the include was saved in the course of the run,
    // and its modified mark is cleared.
    EXPECT_EQ(read_text(include), "k = 4\n");
    EXPECT_FALSE(editor(text)->modified());
    // The output folder takes the script's name, main, and lies beside it; the mark in the log
    // shows that the run came to its end.
    EXPECT_NE(read_text(here("inc/main_output/main_log.txt")).find("--DONE--"), std::string::npos);
    close_jobs();
}
