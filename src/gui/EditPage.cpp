#include "EditPage.h"

#include <wx/ffile.h>
#include <wx/log.h>

#include "control/Config.h"
#include "control/Dialog.h"
#include "control/GlobalData.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

EditPage::EditPage(wxWindow* parent)
    : wxStyledTextCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxVSCROLL | wxBORDER_SUNKEN) {}

bool EditPage::load(const std::string& path) {
    file_name = path;
    wxString text;
    bool read = false;
    {
        wxLogNull quiet;
        wxFFile file(wxString::FromUTF8(path), "rb");
        read = file.IsOpened() && file.ReadAll(&text, wxConvAuto());
    }
    SetText(read ? text : wxString());
    EmptyUndoBuffer();
    SetSavePoint();
    return read;
}

bool EditPage::write_file(const std::string& path) {
    wxFFile file(wxString::FromUTF8(path), "wb");
    if (!file.IsOpened()) return false;
    const bool written = file.Write(GetText(), wxConvUTF8) && file.Close();
    if (written) SetSavePoint();
    return written;
}

bool EditPage::save() {
    return write_file(file_name);
}

bool EditPage::ask_save() {
    if (!modified()) return true;
    BString name, folder, extension;
    split_path(BString(file_name.c_str()), folder, name, extension);
    const std::string message = std::string(name.c_str()) + extension.c_str() +
                                " has been modified.\nDo you want to save the changes?";
    const int answer = Dialog::yesnodlg(this, "Vantrel", message.c_str(), "Yes", "No", "Cancel", 1);
    if (answer == 1) return save();
    return answer != 3;
}

void EditPage::initialize() {
    Exec_Error("EditPage::initialize not built");
}

bool EditPage::backup(const std::string& path) {
    const Config* prefs = global_data().preferences;
    if (prefs && !prefs->auto_backup) return false;
    return write_file(path + ".bak");
}
