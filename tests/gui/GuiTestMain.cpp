// Test entry of the GUI tests: the program's own start-up (without a named
// file) on the display xvfb-run gave, then the tests, then its shut-down
// when a test has not done it already.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include "GuiTesting.h"
#include "GuiWindows.h"
#include "Vantrel.h"
#include "runtime/ThreadContext.h"

int main(int argc, char** argv) {
    ThreadTable::start();
    testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(nullptr);
    install_gui_program();
    auto* app = new Vantrel;
    wxApp::SetInstance(app);
    char* program[] = {argv[0], nullptr};
    int count = 1;
    if (!wxEntryStart(count, program)) return 2;
    message_box_hook();
    if (!app->CallOnInit()) return 3;
    const int status = RUN_ALL_TESTS();
    if (gui_windows().main_window) app->OnExit();
    wxEntryCleanup();
    return status;
}
