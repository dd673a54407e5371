#pragma once
/// Printing, print preview and picture export of a plot pane: the one-page
/// landscape printout of the pane's page and the export file dialog.

#include <wx/print.h>

class BString;
class PlotPane;
struct PageItem;

/// The job record of the page whose panel holds the pane, or null.
PageItem* pane_job(const PlotPane& pane);

/// The printout title and default picture name of a pane: the job's name
/// ("NoName" without a job record) and "_%02d" of the plot number.
void pane_file_title(BString& out, const PageItem* job, int plot_number);

/// The export file dialog over the pane (what `PlotPane::ask_export_file`
/// runs in the program): the job's (output) folder and the default name
/// offered; on OK `name` is the chosen path without the extension.
bool choose_export_file(PlotPane& pane, BString& folder, BString& name, const char* extension);

/// One landscape page: the data area (or the OpenGL view as a bitmap), the
/// labels beside it, the header above and the footer below.
class vtrlPrintout : public wxPrintout {
public:
    vtrlPrintout(const wxString& title, PlotPane* pane) : wxPrintout(title), pane_(pane) {}

    bool OnBeginDocument(int start_page, int end_page) override;
    bool HasPage(int page) override;
    bool OnPrintPage(int page) override;
    void GetPageInfo(int* min_page, int* max_page, int* from_page, int* to_page) override;

private:
    PlotPane* pane_;  ///< Not owned.
};
