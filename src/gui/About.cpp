#include "About.h"

About::About(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Vantrel", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "About") {
    Show();
}
