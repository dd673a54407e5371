#pragma once
/// The editor of a script or text job: a plain styled text control that
/// loads, writes and backs up its file and asks before unsaved changes are
/// dropped. Keyword colouring, find and printing come with the script editor.

#include <string>

#include <wx/stc/stc.h>

class EditPage : public wxStyledTextCtrl {
public:
    /// A child of the job's page (style wxVSCROLL | wxBORDER_SUNKEN).
    explicit EditPage(wxWindow* parent);

    /// Reads the file into the control (empty when it cannot be read); the
    /// file becomes the editor's own. True when it was read.
    bool load(const std::string& path);
    /// Writes the whole text to the path; a success marks the text saved.
    bool write_file(const std::string& path);
    /// `write_file` to the editor's own file.
    bool save();
    /// Before unsaved changes are dropped: false when the user cancels.
    bool ask_save();
    /// The copy "<path>.bak" of the text just loaded, when AUTOBACKUP is on.
    bool backup(const std::string& path);
    /// Re-applies the editor's styles, colours, font and editing options
    /// from the process-wide settings.
    void initialize();
    /// Unsaved changes.
    bool modified() const { return IsModified(); }

    std::string file_name;  ///< The editor's own file.
};
