// The job notebook's file commands: a new script from the template, opening
// scripts, plot files, drawings, surface meshes and text files (chosen or
// dropped), and the tasks that reach them and the save commands.

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <string>

#include "FileKinds.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "PageStackFiles.h"
#include "control/Config.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"  // PageItem
#include "control/ProblemScriptRun.h"
#include "control/TaskList.h"
#include "domain/DXFImport.h"
#include "domain/ReadOBJ.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/ThreadContext.h"

namespace {

// `newfile` writes these entries one per line, in this order, and adds the line ends itself, so an
// entry must not carry its own newline. It passes them as arguments of "%s", so a percent sign in
// the text would stay literal.
const char* const script_template[] = {
    "{ Fill in the following sections (removing comment marks ! if necessary),",
    "  and delete those that are unused.}",
    "TITLE 'New Problem'     { the problem identification }",
    "COORDINATES cartesian2  { coordinate system, 1D,2D,3D, etc }",
    "VARIABLES        { system variables }",
    "  u              { choose your own names }",
    "! SELECT         { method controls }",
    "! DEFINITIONS    { parameter definitions }",
    "! INITIAL VALUES",
    "EQUATIONS        { PDE's, one for each variable }",
    "  div(grad(u))=0 { one possibility }",
    "! CONSTRAINTS    { Integral constraints }",
    "BOUNDARIES       { The domain definition }",
    "  REGION 1       { For each material region }",
    "    START(0,0)   { Walk the domain boundary }",
    "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE",
    "! TIME 0 TO 1    { if time dependent }",
    "MONITORS         { show progress }",
    "PLOTS            { save result displays }",
    "  CONTOUR(u)",
    "END",
};

void* main_window() {
    return gui_windows().main_window;
}

/// A chosen or dropped name in the locale's 8-bit text; empty when it does
/// not convert.
std::string local_name(const wxString& name) {
    // The named buffer keeps the converted bytes alive until they are copied into the result. A
    // failed conversion gives length 0 and so an empty string, which callers treat like a
    // cancelled choice or a name to skip.
    const wxScopedCharBuffer bytes = name.mb_str(*wxConvCurrent);
    return bytes.length() > 0 && bytes.data() ? std::string(bytes.data(), bytes.length())
                                              : std::string();
}

/// A line in the GUI thread's debug file.
void debug_line(const std::string& text) {
    // Without a context or an open output file the line is dropped silently. The flush after each
    // line puts it in the file even if the import that follows crashes.
    if (ThreadContext* ctx = current_context(); ctx && ctx->out) {
        std::fprintf(ctx->out, "%s\n", text.c_str());
        std::fflush(ctx->out);
    }
}

void log_import(const char* what, const std::string& path, const SplitName& parts) {
    debug_line(std::string(what) + " File " + path);
    debug_line(std::string("PATH=<") + parts.folder.c_str() + "> PDENAME=<" + parts.name.c_str() +
               "> EXT=<" + parts.extension.c_str() + ">");
}

/// "Target PDE file exists..." when the target is there; true to go on.
bool may_overwrite(const std::string& target, bool dropped) {
    // A missing target needs no question and counts as consent. The dropped variant names the
    // target because one drop can bring several files, and the user must know which script is
    // meant.
    if (!Platform::is_file(target.c_str())) return true;
    const std::string ask = dropped ? "Target PDE file exists :\n" + target + "\nOverwrite?"
                                    : std::string("Target PDE file exists.  Overwrite?");
    return Dialog::askyesno(main_window(), "", ask.c_str(), true);
}

// The task sides.

/// Writes the starter script of a scanned OBJ file beside it and opens it as
/// a job; false when the user keeps an existing script or the writer fails.
/// The scanned names are released either way.
bool open_obj_starter(PageStack& book, const SplitName& parts, BStringVector& objects,
                      BStringVector& groups, bool dropped) {
    // The function takes over the release of both vectors, so a caller releases them itself only
    // when the scan failed and this call is not reached.
    const std::string target = parts.script();
    bool opened = false;
    if (may_overwrite(target, dropped)) {
        // Any nonzero result from the writer is a failure. No job is made then, and `opened` stays
        // false, just as when the user declines the overwrite.
        if (ReadOBJ::write_script(BString(target.c_str()), parts.name, objects, groups) != 0) {
            Dialog::askok(main_window(), "", "Automatic OBJ script generator failed!");
        } else {
            book.GUIcreatejob(target.c_str(), job_script, false, false);
            opened = true;
        }
    }
    objects.release_all();
    groups.release_all();
    return opened;
}

// Null while no notebook is set, so each task side tests the result before using it.
PageStack* notebook() {
    return gui_windows().notebook;
}

// A task names its job in `ptr1`; a null there means the selected job. The result is still null
// when nothing is selected, and the save commands receive that null.
PageItem* job_of(const TaskRecord& task) {
    PageStack* n = notebook();
    return task.ptr1 ? static_cast<PageItem*>(task.ptr1) : n ? n->selected_item() : nullptr;
}

void newfile_task(TaskRecord&) {
    if (PageStack* n = notebook()) n->newfile();
}
void openfile_task(TaskRecord& task) {
    // `int1` only picks the dialog's filter; the chosen file's own extension decides how it is
    // opened.
    if (PageStack* n = notebook()) n->openfile(task.int1);
}
void savefile_task(TaskRecord& task) {
    if (PageStack* n = notebook()) n->savefile(job_of(task));
}
void saveasfile_task(TaskRecord& task) {
    if (PageStack* n = notebook()) n->saveasfile(job_of(task));
}
void viewfile_task(TaskRecord&) {
    if (PageStack* n = notebook()) n->viewfile();
}
void check_save_task(TaskRecord& task) {
    // `ptr3` is the path that `save_check` queued. It is borrowed, not owned, and goes to
    // `check_save` as read-only text.
    if (PageStack* n = notebook()) n->check_save(static_cast<const char*>(task.ptr3));
}

/// The script reader's check before it opens a file: on a job thread the
/// chain walk and the save run on the GUI thread, which owns both.
void save_check(const char* path) {
    PageStack* n = notebook();
    if (!n || !path) return;
    // The GUI thread must take this direct way: it is the thread that serves the task queue, so
    // queueing a task and waiting for it here would wait on itself.
    if (is_current_thread(n->gui_thread)) return n->check_save(path);
    // Waiting for the task keeps the caller's path string valid until the GUI thread has used it,
    // so no copy is made. The cast only fits the record's pointer type.
    task_list().push_wait("PageStack::check_save", task_check_save, nullptr, 0, nullptr, 0,
                          const_cast<char*>(path), thread_index());
}

/// Brings the tab of a file that is already open to the front; whether it was open.
bool select_if_open(PageStack& book, const std::string& path) {
    // The match is by exact path text, so the same file spelled differently, for example through a
    // link, counts as not open.
    PageItem* open = book.find_item(path.c_str());
    if (!open) return false;
    const int index = book.page_index(open);
    // `ChangeSelection` switches the page without sending page-change events, unlike
    // `SetSelection`. A job without a page still counts as open, so no second job is made for its
    // file.
    if (index >= 0) book.ChangeSelection(static_cast<size_t>(index));
    return true;
}

}  // namespace

void file_error_box(const char* message) {
    wxMessageBox(message, "Error", wxOK | wxCENTRE, nullptr);
}

// The stored folder is what `start_folder` falls back on when no job is selected. Without
// preferences the call does nothing.
void set_folder_preference(const BString& folder) {
    if (Config* prefs = global_data().preferences) prefs->folder.assign(folder);
}

std::string PageStack::start_folder() const {
    // The selected job's folder wins over the preference, so the folder last stored by an open or
    // new command shows up in a dialog only while no job is selected.
    if (const PageItem* item = selected_item()) return item->folder.c_str();
    const Config* prefs = global_data().preferences;
    return prefs ? prefs->folder.c_str() : "";
}

std::string PageStack::choose_file(const char* message, const std::string& folder,
                                   const std::string& file, const char* wildcard, long style) {
    // Folder and file names go in through the same locale conversion that `local_name` uses on the
    // way out, so a name survives the round trip.
    wxFileDialog dialog(this, message, wxString(folder.c_str(), *wxConvCurrent),
                        wxString(file.c_str(), *wxConvCurrent), wildcard, style,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK) return {};
    wxString path = dialog.GetPath();
    // The chooser may not report a path it was given before it was shown.
    if (path.empty() && !dialog.GetFilename().empty()) {
        // Folder "/work" and file name "a.pde" give "/work/a.pde".
        path = dialog.GetDirectory() + "/" + dialog.GetFilename();
    }
    return local_name(path);
}

void PageStack::newfile() {
    hide_about();
    // The dialog's overwrite prompt is the only question asked about an existing file; the open
    // with "w" below then empties it.
    const std::string path = choose_file("Create New File", start_folder(), "",
                                         "Scripts(*.pde)|*.pde", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (path.empty()) return;
    const SplitName parts(path);
    set_folder_preference(parts.folder);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        file_error_box("File Creation Failed.");
        return;
    }
    for (const char* line : script_template) std::fprintf(f, "%s\n", line);
    // Closing writes out the buffered lines, so the file must be closed before the job is created
    // on it.
    std::fclose(f);
    GUIcreatejob(path.c_str(), job_script, false, false);
}

void PageStack::openfile(int kind) {
    // The returns inside the body leave only the lambda, which ends the command because nothing
    // follows the guard.
    Platform::fault_guard("PageStack::openfile", [&] {
        hide_about();
        const std::string path = choose_file("Choose a file", start_folder(), "", file_filter(kind),
                                             wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (path.empty()) return;
        // This comes before the folder preference is stored, so choosing an already open file
        // leaves the preference as it was.
        if (select_if_open(*this, path)) return;
        const SplitName parts(path);
        set_folder_preference(parts.folder);
        // The extension decides here, not `kind`: a .pde file picked in the dialog of `importdxf`
        // still opens as a script.
        switch (file_kind_of(BString(path.c_str()))) {
            case file_script:
                GUIcreatejob(path.c_str(), job_script, false, false);
                break;
            case file_plot:
                GUIcreatejob(path.c_str(), job_view, false, false);
                break;
            case file_dxf: {
                log_import("DXF", path, parts);
                DXFImport converter;
                // Naming comes before converting because `output_path` is needed for the overwrite
                // question, which must be answered before `convert` runs.
                converter.convert_named(parts.name.c_str(), parts.folder.c_str(), ".pde");
                const std::string target = converter.output_path.c_str();
                if (!may_overwrite(target, false)) return;
                if (converter.convert() > 0) Dialog::askok(main_window(), "", "DXF Conversion Failed!");
                GUIcreatejob(target.c_str(), job_script, false, false);
                break;
            }
            case file_obj: {
                log_import("OBJ", path, parts);
                BStringVector objects, groups;
                if (ReadOBJ::scan_names(BString(path.c_str()), objects, groups) != 0) {
                    Dialog::askok(main_window(), "", "Open file failed!");
                    objects.release_all();
                    groups.release_all();
                    return;
                }
                // The result is ignored because this command reports nothing to its caller; the
                // helper has already shown its own message and released the names.
                open_obj_starter(*this, parts, objects, groups, false);
                break;
            }
            default:
                GUIcreatejob(path.c_str(), job_text, false, false);
                break;
        }
    });
}

bool PageStack::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) {
    if (MainWindow* frame = gui_windows().main_window) frame->Raise();
    // One declined or failed import turns this false for the whole drop, but the loop still goes
    // on to the remaining files.
    bool result = true;
    for (const wxString& name : names) {
        const std::string path = local_name(name);
        // Names that do not convert, folders and missing files are passed over without a message
        // and do not affect the result.
        if (path.empty() || !Platform::is_file(path.c_str())) continue;
        if (select_if_open(*this, path)) continue;
        const SplitName parts(path);
        switch (file_kind_of(BString(path.c_str()))) {
            case file_script:
                GUIcreatejob(path.c_str(), job_script, false, false);
                break;
            case file_plot:
                GUIcreatejob(path.c_str(), job_view, false, false);
                break;
            case file_dxf: {
                DXFImport converter;
                converter.convert_named(parts.name.c_str(), parts.folder.c_str(), ".pde");
                const std::string target = converter.output_path.c_str();
                if (Platform::is_file(target.c_str())) {
                    if (!may_overwrite(target, true)) {
                        result = false;
                        // Leaves the switch only; the existing script stays untouched and the next
                        // dropped name is handled.
                        break;
                    }
                    // The regenerated script replaces the open one unasked.
                    if (PageItem* open = find_item(target.c_str())) closefile(open, true);
                }
                // A positive result means failure. The message names the dropped file, since
                // others may be in the same drop.
                if (converter.convert() > 0) {
                    const std::string message = "DXF conversion failed :\n" + path;
                    Dialog::askok(main_window(), "", message.c_str());
                    result = false;
                } else {
                    GUIcreatejob(target.c_str(), job_script, false, false);
                }
                break;
            }
            case file_obj: {
                BStringVector objects, groups;
                if (ReadOBJ::scan_names(BString(path.c_str()), objects, groups) != 0) {
                    const std::string message = "Open file failed :\n" + path;
                    Dialog::askok(main_window(), "", message.c_str());
                    result = false;
                    // A failed scan can leave names behind, and `open_obj_starter` is not reached
                    // on this branch, so they are released here.
                    objects.release_all();
                    groups.release_all();
                } else if (!open_obj_starter(*this, parts, objects, groups, true)) {
                    result = false;
                }
                break;
            }
            default:
                GUIcreatejob(path.c_str(), job_text, false, false);
                break;
        }
    }
    return result;
}

void register_file_tasks() {
    TaskList::set_side(task_newfile, newfile_task);
    TaskList::set_side(task_openfile, openfile_task);
    TaskList::set_side(task_savefile, savefile_task);
    TaskList::set_side(task_saveasfile, saveasfile_task);
    TaskList::set_side(task_viewfile, viewfile_task);
    TaskList::set_side(task_check_save, check_save_task);
    // On a job thread `save_check` queues `task_check_save`, so this hook depends on the side
    // registered just above.
    set_save_check(save_check);
}
