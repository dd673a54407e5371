#pragma once
/// Operations that the main window's commands reach and that come with
/// later work: the picture export dialog and its file dialog, script
/// printing and print preview, the editor's find and replace, and the
/// Preferences dialog. Each slot raises "<name> not built" until its owner
/// installs the real operation at start-up (tests install stand-ins that
/// record what reached them).

#include <cstdint>
#include <functional>

#include "ExportDialog.h"

class BString;
class EditPage;
class PageStack;
class PlotPane;
class wxWindow;
struct PageItem;

/// Picture formats: 1 EMF, 2 EPS, 3 SVG, 4 PNG, 5 JPG.
enum ExportFormat : int {
    export_emf = 1,
    export_eps = 2,
    export_svg = 3,
    export_png = 4,
    export_jpg = 5,
};

/// The process-wide export settings that the export dialog edits and its
/// callers read after it closes.
struct ExportSettings {
    int32_t format = export_png;
    const char* format_name = "PNG";
    const char* extension = ".png";
    int32_t width = 2048;
    int32_t height = 1536;
    int32_t pen = 0;  ///< Line width choice 0 to 4.
};
ExportSettings& export_settings();

struct DeferredOps {
    /// `ExportDialog` shown modally over the parent with the title; 1 after OK, else 0.
    std::function<int(wxWindow* parent, const char* title)> export_dialog;
    /// `PlotPane::ask_export_file`.
    std::function<bool(PlotPane& pane, BString& folder, BString& name, const char* extension)>
        ask_export_file;
    /// `PageStack::printscript` and `PageStack::printpreview`.
    std::function<void(PageStack& stack, PageItem* job)> printscript, printpreview;
    /// `EditPage::findreplace_evt`.
    std::function<void(EditPage& editor)> findreplace;
    /// The Preferences dialog, modal over the parent, titled, opened on `page`.
    std::function<void(wxWindow* parent, const char* title, int page)> preferences_dialog;
};
/// The process's slots, each raising "<name> not built" at first.
DeferredOps& deferred_ops();

/// A movie's base name: the chosen path without the format's extension at
/// its end (in any case), so that the frame numbers come before the
/// extension the picture writers add; whether it was cut.
bool cut_export_extension(BString& path, const char* extension);

/// Fills the export slots with the export dialog and the export file dialog
/// (start-up of the GUI program).
void install_export_ops();
