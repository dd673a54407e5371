#pragma once
/// The GUI program `Vantrel8`: the application object builds the process
/// state, the main window, the job notebook and the About box, opens a file
/// named on the command line, re-enters the toolkit's event loop while the
/// keep-running flag asks for it, and at exit writes the preferences and
/// takes the windows down. Everything here runs on the GUI (main) thread.

#include <cstdio>

#include <wx/app.h>

class BString;
class PageStack;

class Vantrel : public wxApp {
public:
    /// Start-up; false ends the program at once (nothing is written).
    bool OnInit() override;
    /// The event loop, entered again after a reported error until the
    /// exit-all task ends it; 0, or 1 when an error was reported.
    int OnRun() override;
    /// Shut-down; 0, or 1 after a reported error.
    int OnExit() override;

    /// Opens the file named on the command line in the notebook: drawings
    /// (".dxf", ".OBJ") through its drop target, plot files as view jobs,
    /// scripts as script jobs (run at once with -R), anything else as a text
    /// job. False when the file is missing and the program is silent or
    /// minimised, so that it ends.
    static bool open_named_file(const BString& name, PageStack& notebook);

private:
    FILE* main_debug_ = nullptr;  ///< Owned: "Vantrel8_debug.txt".
};

/// Installs the GUI program's forms of the engine's front-end services: the
/// program kind, the error style, the dialog boxes, the stage functions, the
/// program's sides of the queued tasks and the idle wake-up.
void install_gui_program();

/// `main` of the program: no assertion messages, toolkit log level 5, then
/// the toolkit's entry, whose value it returns.
int gui_main(int argc, char** argv);
