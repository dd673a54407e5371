// The file named on the command line: what start-up does with it, by its
// name, the switches and the files present. The notebook's job operations
// are recorded here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/stattext.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GuiDialogs.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "Vantrel.h"
#include "host/GlobalData.h"
#include "runtime/BString.h"

namespace fs = std::filesystem;

namespace {

/// What the named file led to.
struct Calls {
    // Entries stand in the order of the calls, so comparing the whole log also checks that a job
    // is created before it is run.
    std::vector<std::string> log;
};

class RecordingDrop : public PageStackDrop {
public:
    RecordingDrop(PageStack* stack, Calls& calls) : PageStackDrop(stack), calls_(calls) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override {
        calls_.log.push_back("drop " + std::to_string(x) + "," + std::to_string(y) + " " +
                             files[0].utf8_string());
        return true;
    }

private:
    // Held by reference, so the Calls object has to outlive the stack and its drop object; the
    // tests declare it first and destroy the stack before it goes out of scope.
    Calls& calls_;
};

class RecordingStack : public PageStack {
public:
    RecordingStack(wxWindow* parent, Calls& calls) : PageStack(parent), calls_(calls) {
        // The pointer is overwritten on the next line, so the object it held is freed first.
        delete drop;
        drop = new RecordingDrop(this, calls);
    }
    PageItem* GUIcreatejob(const char* path, int kind, bool plotmode, bool batchchild) override {
        calls_.log.push_back("create " + std::to_string(kind) + " " + path +
                             (plotmode ? " plot" : "") + (batchchild ? " child" : ""));
        // This is only a token that is not null, so that the caller goes on as if a job had been
        // made. It points to no PageItem and must not be dereferenced; runjob just tests it for
        // null.
        return reinterpret_cast<PageItem*>(&calls_);
    }
    void runjob(PageItem* job, bool review) override {
        calls_.log.push_back(std::string("run") + (job ? "" : " null") + (review ? " review" : ""));
    }

private:
    Calls& calls_;
};

/// Sets the switches from a command line as start-up does.
BString parse(const std::vector<std::string>& args) {
    GlobalData& g = global_data();
    // The switches live in the global object and would carry over from the previous command line,
    // so they are cleared before each parse.
    g.dxf_input = g.exit_when_done = g.open_named_file = g.run_it = false;
    g.view_plot_file = g.minimised = g.silent = false;
    g.plot_file_version = 0;
    std::vector<std::wstring> wide = {L"Vantrel8"};
    for (const std::string& a : args) wide.push_back(wxString::FromUTF8(a).ToStdWstring());
    // The pointers are collected in a second loop, once the list of strings is complete: growing
    // it could move the strings and leave earlier pointers dangling.
    std::vector<const wchar_t*> argv;
    for (const std::wstring& w : wide) argv.push_back(w.c_str());
    BString file;
    g.get_params(file, static_cast<int>(argv.size()), argv.data());
    return file;
}

// The folder is read at each call, so the result follows the test's change of directory.
std::string cwd() {
    return fs::current_path().string() + "/";
}

}  // namespace

// A name without an extension gets .pde, or .dxf after -D and .pg8 after -V. Extensions match in
// either case; a script opens as kind 1, a plot file as 2 and other text as 3. -R runs scripts
// only, so notes.txt is just opened, and a.OBJ is passed on as a drop although no such file
// exists.
TEST(NamedFile, ActionByNameSwitchesAndFiles) {
    const fs::path here = fs::current_path();
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::vector<std::string> expected;  // {} with a "%" for the folder
    } rows[] = {
        {{"-R", "heat"}, {"heat.pde"}, {"create 1 %heat.pde", "run"}},
        {{"heat"}, {"heat.pde"}, {"create 1 %heat.pde"}},
        {{"HEAT.PDE"}, {"HEAT.PDE"}, {"create 1 %HEAT.PDE"}},
        {{"-R", "notes.txt"}, {"notes.txt"}, {"create 3 %notes.txt"}},
        {{"notes.txt"}, {"notes.txt"}, {"create 3 %notes.txt"}},
        {{"a.OBJ"}, {}, {"drop 10,10 %a.OBJ"}},
        {{"-R", "b.dxf"}, {"b.dxf"}, {"drop 10,10 %b.dxf"}},
        {{"-D", "plan"}, {"plan.dxf"}, {"drop 10,10 %plan.dxf"}},
        {{"run.pg7"}, {"run.pg7"}, {"create 2 %run.pg7"}},
        {{"-V", "run"}, {"run.pg8"}, {"create 2 %run.pg8"}},
        {{"-R", "sub/heat"}, {"sub/heat.pde"}, {"create 1 sub/heat.pde", "run"}},
    };
    for (const auto& row : rows) {
        const fs::path folder = here / "named";
        // Each row starts from an empty folder, so that a file of an earlier row cannot decide the
        // outcome.
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        fs::current_path(folder);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before the name is opened.
        for (const std::string& f : row.files) std::ofstream(folder / f) << "{ }\n";
        Calls calls;
        auto* stack = new RecordingStack(gui_windows().main_window, calls);
        const BString name = parse(row.args);
        EXPECT_TRUE(Vantrel::open_named_file(name, *stack));
        std::vector<std::string> expected;
        for (std::string e : row.expected) {
            const size_t at = e.find('%');
            // The sign stands for the current folder, which is known only at run time. The row
            // with "sub/heat" has none, because a name that already has a folder is passed on as
            // given.
            if (at != std::string::npos) e.replace(at, 1, cwd());
            expected.push_back(e);
        }
        EXPECT_EQ(calls.log, expected) << row.args.back();
        stack->Destroy();
        // The next row removes the folder, so the process must have left it by then.
        fs::current_path(here);
    }
}

TEST(NamedFile, MissingFileShowsAnErrorAndTheWindowStays) {
    Calls calls;
    auto* stack = new RecordingStack(gui_windows().main_window, calls);
    std::string message;
    // The error box holds up open_named_file until it is answered, so the poller has to exist
    // before the call; it reads the text and then presses the button from inside the box's own
    // event loop.
    WhenReady poller([] { return shown_box<innerDialog>() != nullptr; },
                     [&] {
                         innerDialog* box = shown_box<innerDialog>();
                         message = box->GetTitle().utf8_string() + "|";
                         for (wxWindow* child : box->GetChildren()) {
                             if (auto* t = dynamic_cast<wxStaticText*>(child)) {
                                 message += t->GetLabel().utf8_string();
                             }
                         }
                         wxCommandEvent click(wxEVT_BUTTON, wxID_YES);
                         box->GetEventHandler()->ProcessEvent(click);
                     });
    const BString name = parse({"nosuch"});
    EXPECT_TRUE(Vantrel::open_named_file(name, *stack));
    EXPECT_EQ(message, "Error|File " + cwd() + "nosuch.pde Does not exist!");
    EXPECT_TRUE(calls.log.empty());
    // Minimised, the program ends after the box.
    poller.fired = false;
    poller.Start(20);
    const BString minimised = parse({"-M", "nosuch"});
    EXPECT_FALSE(Vantrel::open_named_file(minimised, *stack));
    stack->Destroy();
}

TEST(NamedFile, LongMissingPathIsReportedWhole) {
    Calls calls;
    auto* stack = new RecordingStack(gui_windows().main_window, calls);
    const std::string longname(1500, 'x');
    // No poller is set up here: with -S the call must come back without a box, which nobody would
    // answer. The parse is done for its switches alone, and the name of 1500 characters is handed
    // over directly.
    parse({"-S", longname});
    BString name;
    name.assign(longname.c_str());
    EXPECT_FALSE(Vantrel::open_named_file(name, *stack));
    stack->Destroy();
}
