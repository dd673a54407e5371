/*
 * Prints a script from its editor, or previews it, by having the editor paint ranges of text onto
 * a device context. GetPageInfo has to run first: it measures the text and records the page ends
 * and rectangles, from which OnPrintPage then draws one range per page. Both scale the context the
 * same way, so the layout can be computed in screen pixels. The notebook reaches the two commands
 * through hooks filled in at installation.
 */
#include "ScriptPrint.h"

#include <algorithm>

#include <wx/cmndata.h>
#include <wx/display.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>

#include "DeferredOps.h"
#include "EditPage.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "control/PDEThread.h"

// Pages are chained, the end of one being the start of the next: a length of 250 with room for 100
// positions a page appends 100, 200 and 250. Without the break, a measure that returns its own
// start would loop forever. An empty text appends nothing.
void count_pages(LVector& ends, int32_t length, const std::function<int32_t(int32_t)>& measure) {
    int32_t position = 0;
    while (position < length) {
        const int32_t next = measure(position);
        if (next <= position) break;
        ends.push(next);
        position = next;
    }
}

wxRect preview_rect_for(const wxRect& notebook, const wxSize& display) {
    const int x = notebook.x + 16;
    const int y = notebook.y + 16;
    return wxRect(x, y, std::min(notebook.width, display.x - x),
                  std::min(notebook.height, display.y - y));
}

// ---------------------------------------------------------------------------
// The printout.

EditPrint::EditPrint(EditPage* editor_, const wxString& title)
    : wxPrintout(title), editor(editor_) {}

bool EditPrint::OnBeginDocument(int start_page, int end_page) {
    return wxPrintout::OnBeginDocument(start_page, end_page);
}

bool EditPrint::HasPage(int page) {
    return page >= 1 && page <= page_ends.length;
}

// Printer over screen resolution enlarges screen pixels to printer dots; context over page size
// shrinks them again for a preview. With 96 dpi on screen, 600 on the printer and a context as
// large as the page, the factor is 600 / 96 = 6.25.
void EditPrint::scale_dc(wxDC* dc) {
    int sx = 0, sy = 0;
    GetPPIScreen(&sx, &sy);
    if (sx == 0) sx = sy = 96;
    int px = 0, py = 0;
    GetPPIPrinter(&px, &py);
    if (px == 0) {
        px = sx;
        py = sy;
    }
    int w = 0, h = 0;
    dc->GetSize(&w, &h);
    int pw = 0, ph = 0;
    GetPageSizePixels(&pw, &ph);
    // A printout that reports no page size keeps its scale.
    if (pw <= 0 || ph <= 0 || sy <= 0) return;
    const float scale_x = static_cast<float>(px * w) / static_cast<float>(sx * pw);
    const float scale_y = static_cast<float>(py * h) / static_cast<float>(sy * ph);
    dc->SetUserScale(scale_x, scale_y);
}

void EditPrint::GetPageInfo(int* first, int* last, int* from, int* to) {
    *first = *last = *from = *to = 0;
    wxDC* dc = GetDC();
    if (!dc || !editor) return;
    scale_dc(dc);

    // The screen's resolution as reported: the layout is the editor's.
    int sx = 0, sy = 0;
    GetPPIScreen(&sx, &sy);
    // Millimetres, used while no page setup gives a usable paper size. At 96 dpi, 216 mm becomes
    // 816 pixels and a 15 mm margin 56, both truncated.
    wxSize paper(216, 279);
    wxPoint top_left(15, 15), bottom_right(15, 15);
    if (const wxPageSetupDialogData* setup = gui_windows().page_setup) {
        if (setup->GetPaperSize().x > 0 && setup->GetPaperSize().y > 0)
            paper = setup->GetPaperSize();
        top_left = setup->GetMarginTopLeft();
        bottom_right = setup->GetMarginBottomRight();
    }
    const int width = static_cast<int>(paper.x * sx / 25.4);
    const int height = static_cast<int>(paper.y * sy / 25.4);
    const int left = static_cast<int>(top_left.x * sx / 25.4);
    const int top = static_cast<int>(top_left.y * sy / 25.4);
    const int right = static_cast<int>(bottom_right.x * sx / 25.4);
    const int bottom = static_cast<int>(bottom_right.y * sy / 25.4);
    page_rect = wxRect(0, 0, width, height);
    print_rect = wxRect(left, top, width - left - right, height - top - bottom);

    // Emptied first because count_pages appends, so a repeated call would otherwise add the pages
    // again. A text without pages leaves all four results at 0.
    page_ends.resize(0, 0);
    const int32_t length = editor->GetTextLength();
    count_pages(page_ends, length, [&](int32_t position) {
        return editor->FormatRange(false, position, length, dc, dc, print_rect, page_rect);
    });
    *last = page_ends.length;
    if (*last >= 1) *first = 1;
    *from = *first;
    *to = *last;
}

bool EditPrint::OnPrintPage(int page) {
    wxDC* dc = GetDC();
    if (page < 1 || !dc || !editor || page > page_ends.length) return false;
    scale_dc(dc);
    // Page 1 has no predecessor to start from; page 3 runs from page_ends[2] to page_ends[3].
    const int32_t start = page == 1 ? 0 : page_ends[page - 1];
    editor->FormatRange(true, start, page_ends[page], dc, dc, print_rect, page_rect);
    return true;
}

// ---------------------------------------------------------------------------
// The notebook's commands.

namespace {

EditPage* editor_of(PageItem* job) {
    return job ? static_cast<EditPage*>(job->editor_page) : nullptr;
}

void print_script(PageItem* job) {
    hide_about();
    EditPage* edit = editor_of(job);
    GuiWindows& windows = gui_windows();
    if (!edit || !windows.print_data) return;
    wxPrintDialogData data(*windows.print_data);
    wxPrinter printer(&data);
    EditPrint printout(edit, wxEmptyString);
    // Print also returns false when the user cancels its dialog, so only wxPRINTER_ERROR brings up
    // the message.
    if (!printer.Print(windows.main_window, &printout, true) &&
        wxPrinter::GetLastError() == wxPRINTER_ERROR) {
        wxMessageBox(_("There was a problem with printing.\nPerhaps your current printer is not "
                       "set correctly?"),
                     _("Printing"), wxOK, nullptr);
        return;
    }
    *windows.print_data = printer.GetPrintDialogData().GetPrintData();
}

void print_preview(PageStack& stack, PageItem* job) {
    EditPage* edit = editor_of(job);
    GuiWindows& windows = gui_windows();
    if (!edit || !windows.print_data) return;
    wxPrintDialogData data(*windows.print_data);
    // One printout serves the preview, the other printing from its frame. The preview owns both
    // and deletes them, also when it is not OK.
    auto* preview = new wxPrintPreview(new EditPrint(edit, wxEmptyString),
                                       new EditPrint(edit, wxEmptyString), &data);
    if (!preview->IsOk()) {
        delete preview;
        wxMessageBox(_("There was a problem with previewing.\nPerhaps your current printer is "
                       "not set correctly?"),
                     _("Previewing"), wxOK, nullptr);
        return;
    }
    preview->SetZoom(100);
    auto* frame =
        new wxPreviewFrame(preview, &stack, _("Print Preview"), wxDefaultPosition, wxDefaultSize,
                           wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, "frame");
    frame->SetSize(stack.preview_rect(), wxSIZE_AUTO);
    frame->Centre(wxBOTH);
    // Has to come before Show. Application modality keeps the other windows disabled until the
    // frame closes.
    frame->InitializeWithModality(wxPreviewFrame_AppModal);
    frame->Show(true);
}

}  // namespace

wxRect PageStack::preview_rect() const {
    return preview_rect_for(wxRect(GetPosition(), GetSize()), wxGetDisplaySize());
}

void install_script_printing() {
    DeferredOps& ops = deferred_ops();
    ops.printscript = [](PageStack&, PageItem* job) { print_script(job); };
    ops.printpreview = [](PageStack& stack, PageItem* job) { print_preview(stack, job); };
}
