#pragma once
/// A job page alone in a shown frame, for tests of its plot and side panels.

#include <wx/frame.h>
#include <wx/sizer.h>

#include "PDEPage.h"
#include "host/GlobalData.h"

/// Makes `frame` titled `title` holding a script page of `item` whose plot
/// panel gets `width` x `height` beside the side panel; returns the page.
/// The caller waits for the sizes it needs (the layout is asynchronous).
inline GUIPage* show_job_page(wxFrame*& frame, PageItem* item, const char* title, int width,
                              int height) {
    frame = new wxFrame(nullptr, wxID_ANY, title);
    auto* page = new GUIPage(frame, item, true, wxDefaultPosition, wxDefaultSize);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND, 0);
    frame->SetSizer(sizer);
    // The side panel takes its width at the left.
    frame->SetClientSize(width + global_data().side_panel_width, height);
    frame->Show();
    return page;
}
