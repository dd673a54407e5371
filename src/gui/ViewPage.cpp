#include "ViewPage.h"

#include "runtime/ErrorEntries.h"

void ViewThread::run() {
    Exec_Error("ViewThread not built");
}

ViewPage::ViewPage(wxWindow* parent, PageItem* owner, const wxPoint& pos, const wxSize& size)
    : GUIPage(parent, owner, false, pos, size) {
    SetName("ViewPage");
}

void ViewPage::force_close() {
    Exec_Error("ViewPage::force_close not built");
}
