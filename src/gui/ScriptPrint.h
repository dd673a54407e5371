#pragma once
/// The printout of a script as the editor styles it (its font and colours),
/// without header, footer or line numbers, for printing and print preview.

#include <cstdint>
#include <functional>

#include <wx/gdicmn.h>
#include <wx/print.h>

#include "containers/LVector.h"

class EditPage;

/// Appends to `ends` the position at which each page ends, for a text of
/// `length` positions; `measure` gives the end of the page that starts at
/// a position. A page that does not advance ends the count (nothing fits).
void count_pages(LVector& ends, int32_t length, const std::function<int32_t(int32_t)>& measure);

/// The print preview frame's place: the notebook's position moved by 16 in
/// x and y, its size no larger than the notebook nor than what the display
/// leaves from there.
wxRect preview_rect_for(const wxRect& notebook, const wxSize& display);

class EditPrint : public wxPrintout {
public:
    /// The editor is not owned.
    EditPrint(EditPage* editor, const wxString& title);

    bool OnBeginDocument(int start_page, int end_page) override;
    bool HasPage(int page) override;
    /// Draws page `page` (1 first); false outside the recorded pages.
    bool OnPrintPage(int page) override;
    /// Lays the text out once on the printout's device context and records
    /// the page ends; pages 1 to their count.
    void GetPageInfo(int* first, int* last, int* from, int* to) override;
    /// Scales the device context so that the screen's layout fills the page.
    void scale_dc(wxDC* dc);

    EditPage* editor;   ///< Not owned.
    LVector page_ends;  ///< Element n: the text position at which page n ends.
    wxRect page_rect;   ///< The paper, in screen pixels.
    wxRect print_rect;  ///< The paper inside its margins.
};

/// Makes the printing of a script and its preview the notebook's commands.
void install_script_printing();
