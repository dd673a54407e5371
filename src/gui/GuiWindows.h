#pragma once
/// The GUI program's process-wide windows and print records: one each,
/// created by the application object at start-up and deleted at exit.
/// Read and written on the GUI thread only.

class About;
class MainWindow;
class PageStack;
class wxPageSetupDialogData;
class wxPrintData;

struct GuiWindows {
    MainWindow* main_window = nullptr;            ///< The frame; parent of most boxes.
    PageStack* notebook = nullptr;                ///< The job notebook inside the frame.
    About* about = nullptr;                       ///< The About box.
    wxPrintData* print_data = nullptr;            ///< US Letter; every printing command's.
    wxPageSetupDialogData* page_setup = nullptr;  ///< Margins (15, 15) mm.
};

/// The process's record.
GuiWindows& gui_windows();

/// Hides the About box when there is one (most commands do this first).
void hide_about();
