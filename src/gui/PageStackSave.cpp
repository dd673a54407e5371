// The job notebook's save commands and the save check the script reader
// makes before it reads a file that may be open in an editor.

#include <wx/filedlg.h>

#include <string>

#include "EditPage.h"
#include "FileKinds.h"
#include "GuiWindows.h"
#include "PDEPage.h"
#include "PageStack.h"
#include "PageStackFiles.h"
#include "control/PDEThread.h"
#include "runtime/Log.h"

namespace {

EditPage* editor_of(const PageItem* item) {
    return item ? static_cast<EditPage*>(item->editor_page) : nullptr;
}

/// The file a Save As or Save Copy As writes to, asked beside the job's own
/// file; empty when the user cancels.
std::string ask_save_path(PageStack& book, const PageItem* job, const EditPage& edit) {
    const SplitName old(edit.file_name);
    return book.choose_file("Save to what File?", old.folder.c_str(), old.name.c_str(),
                            file_filter(job->kind == job_script ? 0 : 4),
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
}

}  // namespace

void PageStack::savefile(PageItem* job) {
    Log::write_flush(gui_thread, "SaveFile\n");
    hide_about();
    EditPage* edit = editor_of(job);
    if (!edit) return;
    if (!edit->save()) file_error_box("Vantrel was unable to write the script file.");
}

void PageStack::saveasfile(PageItem* job) {
    Log::write_flush(gui_thread, "entering saveasfile\n");
    hide_about();
    EditPage* edit = editor_of(job);
    if (!edit) return;
    const std::string path = ask_save_path(*this, job, *edit);
    if (path.empty()) return;
    if (!edit->write_file(path)) {
        file_error_box("Vantrel was unable to write the script file.");
        return;
    }
    set_folder_preference(SplitName(path).folder);
    GUIcreatejob(path.c_str(), job->kind, false, false);
    if (job->kind != job_script) return;
    auto* page = static_cast<PDEPage*>(job->script_page);
    if (page && page->oktoclose()) closefile(job, true);
}

void PageStack::savecopyas(PageItem* job) {
    Log::write_flush(gui_thread, "entering savecopyas\n");
    hide_about();
    EditPage* edit = editor_of(job);
    if (!edit) return;
    const std::string path = ask_save_path(*this, job, *edit);
    if (path.empty()) return;
    if (!edit->write_file(path)) file_error_box("Vantrel was unable to write the file.");
}

void PageStack::check_save(const char* path) {
    for (PageItem* item = PageItem::chain_head(); item; item = item->next) {
        if (std::string(item->path.c_str()) != path) continue;
        // Only the first job of that path; the save's own result is not needed.
        if (EditPage* edit = editor_of(item); edit && edit->modified()) edit->save();
        return;
    }
}

