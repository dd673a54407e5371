#pragma once
/// The user's preferences: the defaults every run starts from. One record
/// lives for the whole process; the process settings point to it. It is read
/// and written on the main thread only; job threads read it during a parse
/// without locking.

#include <cstdint>

#include "host/ParsePreferences.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"

/// The script editor's font as the GUI shell keeps it. The GUI program
/// installs one at start-up; the batch program has no editor and none.
class EditorFontFront {
public:
    EditorFontFront() = default;
    EditorFontFront(const EditorFontFront&) = delete;
    EditorFontFront& operator=(const EditorFontFront&) = delete;
    virtual ~EditorFontFront() = default;

    /// Sets the editor's font from a face name, point size, weight (400
    /// normal, 700 bold) and italic flag (1 or 0).
    virtual void set_font_spec(const BString& face, int size, int weight, int italic) = 0;
    /// The editor's current font; false when there is none to report.
    virtual bool current_font(BString& face, int& size, int& weight, int& italic) = 0;
};

/// Installs the editor's font front (not owned); null removes it.
void set_editor_font_front(EditorFontFront* front);
EditorFontFront* editor_font_front();

/// The preferences record, kept in the file "vantrel8.ini" of the user
/// directory. Users edit that file, so reading it never fails: a corrupt file
/// is reported and rewritten from what was read before the fault.
class Config final : public ParsePreferences {
public:
    static constexpr int recent_capacity = 20;
    static constexpr int colour_count = 5;

    bool remember_window = true;     ///< REMEMBERWINDOW: restore the main window's place.
    bool auto_load_mesh = true;      ///< AUTOLOADMESH: the default of AUTOMESH.
    bool auto_transfer = true;       ///< AUTOTRANSFER: write the restart file at the end of a run.
    bool auto_backup = true;                  ///< AUTOBACKUP: keep a backup of a script saved.
    int32_t threads = 4;        ///< THREADS: worker count of new jobs (stored unchanged).
    int32_t default_order = 3;  ///< DEFAULTORDER: the ORDER a parse starts from.
    BString file_path;          ///< The user directory followed by "vantrel8.ini".
    BString folder;             ///< DIR: folder of the file dialogs; empty for none.
    BString edit_font_face;     ///< EDITFONT face.
    BStringRing recent_files{recent_capacity, 0, recent_capacity};  ///< RECENTFILES.
    int32_t edit_font_size = 0;
    int32_t edit_font_weight = 0;  ///< EDITFONT second number: 400 normal, 700 bold.
    int32_t edit_font_italic = 0;  ///< EDITFONT third number: 1 italic.
    bool edit_font_set = false;                  ///< EDITFONT was read (with a size above 0).
    bool edit_colours_set = false;               ///< EDITCOLORS was read.
    uint8_t edit_colours[colour_count][3] = {};  ///< Red, green, blue of each editor colour.
    int32_t window_x = 0;
    int32_t window_y = 0;
    int32_t window_width = 0;
    int32_t window_height = 0;
    int32_t preferences_page = 0;  ///< The Preferences dialog's page last shown (not in the file).

    Config() = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ~Config() = default;

    /// Sets the defaults, the file path included.
    void init();
    /// Fills the record from the preferences file (nothing with -NI). A file
    /// that cannot be opened leaves the defaults; a corrupt one is reported
    /// and rewritten from what was read before the fault.
    void read_config();
    /// Writes the preferences file from the record (nothing with -NI).
    void write_config() override;
    /// Every field back to its default, texts excepted; the recent-files
    /// list is emptied.
    void reset();
    /// Frees the record's lists and texts.
    void release();

    /// The file path the record is kept in: the user directory "Vantrel8user/"
    /// of the home folder followed by "vantrel8.ini". With `create_folder`
    /// the user directory is made when it is missing.
    static void default_path(BString& path, bool create_folder);
};
