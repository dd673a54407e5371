#include "PDEPanel.h"

#include "runtime/ErrorEntries.h"

PDEPanel::PDEPanel(wxWindow* parent) : wxPanel(parent) {}

void PDEPanel::GUIclearplotpanel(bool) {
    Exec_Error("PDEPanel::GUIclearplotpanel not built");
}

JobSidePanel::JobSidePanel(wxWindow* parent) : wxPanel(parent) {}

void JobSidePanel::show_mesh() {
    Exec_Error("JobSidePanel::show_mesh not built");
}

void JobSidePanel::hide_help() {
    Exec_Error("JobSidePanel::hide_help not built");
}

void JobSidePanel::check_refresh(int) {
    Exec_Error("JobSidePanel::check_refresh not built");
}
