/*
 * Routes commands of the window classes through a table of replaceable functions. The methods
 * defined here look up their slot at each call, so an operation installed later takes effect at
 * once for all callers. Until then a slot raises an error naming the operation, and those with a
 * result report 0 or false.
 */
#include "DeferredOps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "EditPage.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "PlotExport.h"
#include "PlotPanePrint.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

ExportSettings& export_settings() {
    static ExportSettings settings;
    return settings;
}

DeferredOps& deferred_ops() {
    // The lambda runs once, on the first call, so every slot is filled before anyone can call it;
    // an empty std::function would throw instead.
    static DeferredOps ops = [] {
        DeferredOps d;
        d.export_dialog = [](wxWindow*, const char*) -> int {
            Exec_Error("ExportDialog not built");
            return 0;
        };
        d.ask_export_file = [](PlotPane&, BString&, BString&, const char*) -> bool {
            Exec_Error("PlotPane::ask_export_file not built");
            return false;
        };
        d.printscript = [](PageStack&, PageItem*) { Exec_Error("PageStack::printscript not built"); };
        d.printpreview = [](PageStack&, PageItem*) {
            Exec_Error("PageStack::printpreview not built");
        };
        d.findreplace = [](EditPage&) { Exec_Error("EditPage::findreplace_evt not built"); };
        d.preferences_dialog = [](wxWindow*, const char*, int) {
            Exec_Error("PreferencesDialog not built");
        };
        return d;
    }();
    return ops;
}

int ExportDialog::run(wxWindow* parent, const char* title) {
    return deferred_ops().export_dialog(parent, title);
}

bool cut_export_extension(BString& path, const char* extension) {
    // A null path is treated as empty text, since std::string must not be built from a null
    // pointer.
    const std::string text = path.c_str() ? path.c_str() : "";
    if (!ends_with_extension(text, extension)) return false;
    // With ".png", "film.png" has 8 characters, less 4, which leaves "film". The test above
    // ensures that the subtraction cannot go below zero.
    const std::string kept = text.substr(0, text.size() - std::strlen(extension));
    path.assign(kept.c_str());
    return true;
}

// Replaces two slots and leaves the others as they were; it must run before the first export
// command.
void install_export_ops() {
    DeferredOps& ops = deferred_ops();
    ops.export_dialog = [](wxWindow* parent, const char* title) {
        ExportDialog dialog(parent, title);
        // Reduces the dialog's result to 1 or 0, so callers need not know its return codes.
        return dialog.ShowModal() > 0 ? 1 : 0;
    };
    ops.ask_export_file = choose_export_file;
}

bool PlotPane::ask_export_file(BString& folder, BString& name, const char* extension) {
    return deferred_ops().ask_export_file(*this, folder, name, extension);
}

void PlotPane::add_frame_suffix(BString& out, const BString& in) const {
    out.assign(in);
    char suffix[24] = "";
    // A mode number wins over a frame number: mode 3 gives "_03" whatever the frame, and frame 12
    // without a mode gives "_012". The widths are minimums, so mode 120 gives "_120". With neither
    // above zero the name is copied unchanged.
    if (mode_number > 0) {
        std::snprintf(suffix, sizeof suffix, "_%02d", static_cast<int>(mode_number));
    } else if (frame_number > 0) {
        std::snprintf(suffix, sizeof suffix, "_%03d", static_cast<int>(frame_number));
    }
    out.append(suffix);
}

void PageStack::printscript(PageItem* job) {
    deferred_ops().printscript(*this, job);
}

void PageStack::printpreview(PageItem* job) {
    deferred_ops().printpreview(*this, job);
}

void EditPage::findreplace_evt(wxCommandEvent&) {
    deferred_ops().findreplace(*this);
}
