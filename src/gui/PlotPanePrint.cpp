/*
 * Puts a plot pane on paper, into a preview window or into a picture file. Printing and preview
 * share a one-page printout that places the page's display lists at fixed fractions of the device
 * size, and both take their title from the job name and plot number. Both also work on a copy of
 * the shared printer settings, so forcing landscape there does not change the setup used
 * elsewhere. Picture export asks for the format and size first, then for a path, and hands the
 * drawing to `PlotWindow::exportplot`.
 */
#include "PlotPanePrint.h"

#include <cstdio>
#include <memory>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>
#include <wx/radiobut.h>

#include "DeferredOps.h"
#include "DrawList.h"
#include "ExportDialog.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PlotPane.h"
#include "WPlayList.h"
#include "control/PDEThread.h"
#include "runtime/BString.h"

// A pane without a panel, or a panel without a page, gives null, so callers must be ready to work
// without a job.
PageItem* pane_job(const PlotPane& pane) {
    return pane.owner && pane.owner->page ? pane.owner->page->item : nullptr;
}

// The number is padded to two digits but never cut: job "beam" gives "beam_07" for plot 7 and
// "beam_123" for plot 123.
void pane_file_title(BString& out, const PageItem* job, int plot_number) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_%02d", plot_number);
    out.assign(job ? job->name.c_str() : "NoName");
    out.append(suffix);
}

bool choose_export_file(PlotPane& pane, BString& folder, BString& name, const char* extension) {
    const PageItem* job = pane_job(pane);
    if (job) {
        folder.assign(job->folder);
        // The two strings are joined with no separator added here, so they must already fit
        // together as a path.
        if (job->consolidated) folder.append(job->subfolder);
    }
    pane_file_title(name, job, pane.plot_number);
    wxFileDialog dialog(&pane, "Create Graphic Export File", wxString::FromUTF8(folder.c_str()),
                        wxString::FromUTF8(name.c_str()), wxString("*") + extension,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize,
                        "filedlg");
    // On cancel `name` still holds the proposed title, so a caller must test the result before
    // using it.
    if (dialog.ShowModal() == wxID_CANCEL) return false;
    wxString path = dialog.GetPath();
    // The chooser may not report a path it was given before it was shown.
    if (path.empty() && !dialog.GetFilename().empty()) {
        path = dialog.GetDirectory() + "/" + dialog.GetFilename();
    }
    // Kept whole, folder and extension: the picture writers add the
    // extension only to a name that does not end in it.
    name.assign(path.utf8_string().c_str());
    return true;
}

void PlotPane::print() {
    if (!handle()) return;
    wxPrintData* data = gui_windows().print_data;
    if (!data) return;
    BString title;
    pane_file_title(title, pane_job(*this), plot_number);
    wxPrintDialogData dialog_data(*data);
    dialog_data.GetPrintData().SetOrientation(wxLANDSCAPE);
    const wxPrintOrientation previous = data->GetOrientation();
    wxPrinter printer(&dialog_data);
    vtrlPrintout printout(wxString::FromUTF8(title.c_str()), this);
    // A false result also covers the user cancelling, which stays silent; only `wxPRINTER_ERROR`
    // brings up the message.
    if (printer.Print(this, &printout, true)) {
        *data = printer.GetPrintDialogData().GetPrintData();
        // The user's printer choices are kept for next time, but the landscape set for this plot
        // is taken back out of them.
        data->SetOrientation(previous);
    } else if (wxPrinter::GetLastError() == wxPRINTER_ERROR) {
        wxMessageBox("Printing error. Check your settings and your printer.", "Printing", wxOK,
                     this);
    }
}

void PlotPane::preview() {
    if (!handle()) return;
    wxPrintData* data = gui_windows().print_data;
    if (!data) return;
    BString title;
    pane_file_title(title, pane_job(*this), plot_number);
    const wxString text = wxString::FromUTF8(title.c_str());
    wxPrintDialogData dialog_data(*data);
    dialog_data.GetPrintData().SetOrientation(wxLANDSCAPE);
    // The preview owns both printouts: one draws on the screen, the other serves printing from the
    // preview. They must be separate objects, since each is deleted with the preview.
    auto* shown = new wxPrintPreview(new vtrlPrintout(text, this), new vtrlPrintout(text, this),
                                     &dialog_data);
    if (!shown->IsOk()) {
        delete shown;
        wxMessageBox(_("There was a problem with previewing.\n"
                       "                                  "
                       "Perhaps your current printer is not set correctly?"),
                     _("Previewing"), wxOK, this);
        return;
    }
    wxPoint at = wxDefaultPosition;
    wxSize size = wxDefaultSize;
    if (wxWindow* main = gui_windows().main_window) {
        at = main->GetPosition();
        size = main->GetSize();
    }
    // From here the frame owns the preview and deletes it when it closes.
    auto* frame = new wxPreviewFrame(shown, this, _("Print Preview"), at, size,
                                     wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, "frame");
    frame->InitializeWithModality(wxPreviewFrame_AppModal);
    frame->SetSize(wxRect(at, size));
    frame->Show();
}

void PlotPane::gexport() {
    if (!handle()) return;
    ExportDialog dialog(this, "Graphic Export");
    if (gl_page) {
        // Only pictures of pixels hold the OpenGL view; a vector format
        // chosen earlier gives way to PNG.
        for (int id : {id_export_svg, id_export_eps}) {
            if (wxWindow* choice = dialog.FindWindow(id)) choice->Disable();
        }
        const int format = export_settings().format;
        if (format == export_svg || format == export_eps) dialog.select_format(id_export_png);
    }
    if (dialog.ShowModal() <= 0) return;
    const ExportSettings& settings = export_settings();
    // Tested before the file dialog, so nobody picks a path for a picture that cannot be drawn.
    if (settings.width <= 0) {
        wxMessageBox("Picture width is 0: no file written.", "Warning", wxOK | wxICON_WARNING,
                     this);
        return;
    }
    BString folder, name;
    if (!ask_export_file(folder, name, settings.extension)) return;
    PlotWindow::exportplot(this, name.c_str(), settings.format, settings.width, settings.pen);
}

bool vtrlPrintout::OnBeginDocument(int start_page, int end_page) {
    return wxPrintout::OnBeginDocument(start_page, end_page);
}

bool vtrlPrintout::HasPage(int page) {
    return page == 1;
}

void vtrlPrintout::GetPageInfo(int* min_page, int* max_page, int* from_page, int* to_page) {
    *min_page = *max_page = *from_page = *to_page = 1;
}

// False makes the toolkit abandon the job, so it is kept for a missing device context or a bad
// page number. A pane without a page returns true and leaves the sheet blank.
bool vtrlPrintout::OnPrintPage(int number) {
    wxDC* dc = GetDC();
    if (!dc || number < 1) return false;
    PageList* page = pane_ ? pane_->page() : nullptr;
    if (!page) return true;
    int w = 0, h = 0;
    dc->GetSize(&w, &h);
    WPlayList player(w, h, pane_->page_tag, pane_->line_factor);
    if (!DrawList::is_empty(page->DataList)) {
        // On a 3000 x 2000 device the data area starts at (60, 120) and is scaled to 1920 x 1700,
        // which leaves a gap of 60 before the labels at x = 2040.
        dc->SetDeviceOrigin(w / 50, 6 * h / 100);
        if (pane_->gl_page) {
            std::unique_ptr<wxBitmap> view(PlotWindow::glimage(pane_));
            if (view && view->IsOk() && view->GetWidth() > 0 && view->GetHeight() > 0) {
                // The bitmap has its own pixel size, so the scale is the target size over the
                // bitmap size: on a 3000 wide device a view 960 wide gets 1920 / 960 = 2.
                dc->SetUserScale(0.64 * w / view->GetWidth(), 0.85 * h / view->GetHeight());
                dc->DrawBitmap(*view, 0, 0);
            }
        } else {
            dc->SetUserScale(0.64, 0.85);
            player.replay(page->DataList, *dc, true);
        }
    }
    struct Area {
        DrawList* list;
        int x, y;
        double sx, sy;
    };
    // The fractions close up with the data area: labels run from 68% to 100% of the width, and the
    // footer from 91% to 100% of the height.
    const Area areas[] = {{page->LabelList, 68 * w / 100, 6 * h / 100, 0.32, 0.85},
                          {page->HeaderList, 0, 0, 1.0, 0.06},
                          {page->FooterList, 0, 91 * h / 100, 1.0, 0.09}};
    for (const Area& area : areas) {
        if (DrawList::is_empty(area.list)) continue;
        dc->SetDeviceOrigin(area.x, area.y);
        dc->SetUserScale(area.sx, area.sy);
        player.replay(area.list, *dc, true);
    }
    // Origin and scale belong to the device context and outlast this call, so they go back to
    // plain device units.
    dc->SetDeviceOrigin(0, 0);
    dc->SetUserScale(1, 1);
    return true;
}
