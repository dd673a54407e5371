#pragma once
/// The About box: a modeless box over the main window that the program
/// shows at start-up and that most commands hide again. Its contents and
/// its commands come with the main window's command handlers; until then
/// it is an empty box.

#include <wx/dialog.h>

class About : public wxDialog {
public:
    /// Builds the box over `parent` and shows it.
    explicit About(wxWindow* parent);
};
