// The Preferences dialog over the test's own main window: what Apply
// stores and writes to vantrel8.ini, the editors restyled at once, the
// font and colour pages with their choosers answered by a hook, the
// question of Close, and the page each command opens on.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/fontdlg.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <dlfcn.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EditPage.h"
#include "GuiFonts.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "HeatScript.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "PreferencesDialog.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"

namespace fs = std::filesystem;

namespace {

// The three accessors dereference their pointers unchecked, so the main window, its notebook and
// the preferences record must exist before a test or SetUp() runs.
MainWindow& frame() {
    return *gui_windows().main_window;
}

PageStack& book() {
    return *gui_windows().notebook;
}

Config& prefs() {
    return *global_data().preferences;
}

// ProcessEvent runs the handler before it returns. A command that shows a modal dialog therefore
// keeps send() inside until that dialog ends, which is why with_dialog() sets up its watcher
// first.
void send(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&frame());
    frame().GetEventHandler()->ProcessEvent(event);
}

// The event goes to the dialog or page that owns the button, with the button only named as its
// source, so the box need not be visible. The handler has finished when press() returns.
void press(wxWindow* box, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(box->FindWindow(id));
    box->GetEventHandler()->ProcessEvent(click);
}

/// Sets a check box of the font page and sends its event, as a click does.
void tick(FontTab& page, wxCheckBox* box, bool value) {
    // SetValue changes the box but sends no event in wxWidgets, so the page would not react
    // without the event built below.
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(value ? 1 : 0);
    page.GetEventHandler()->ProcessEvent(event);
}

// Reads the file afresh on each call, so two calls can compare its state before and after a step.
// A file that cannot be opened gives an empty string.
std::string ini() {
    std::ifstream in(prefs().file_path.c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has_line(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // With a start position of 0, rfind matches only at the beginning of the line. This is a
        // prefix test, so a caller may leave off the tail, as with "[EDITFONT] 13 400 1 ", which
        // stops before the face name.
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

std::string rgb(const wxColour& c) {
    return std::to_string(c.Red()) + " " + std::to_string(c.Green()) + " " +
           std::to_string(c.Blue());
}

/// Puts the colour into the toolkit's native colour selection (GTK 3),
/// which its dialog reads back when it ends with OK.
void set_native_colour(wxColourDialog* chooser, const wxColour& colour) {
    // Has the layout of GTK's GdkRGBA: four doubles in this order. The setter receives a bare
    // pointer to it, so neither the order nor the types may change.
    struct Rgba {
        double red, green, blue, alpha;
    };
    using Selection = void* (*)(void*);
    using Setter = void (*)(void*, const Rgba*);
    // Looks the functions up among the libraries already loaded in the process, once for the whole
    // run. A symbol that is not found gives null, which the assertions below catch before the
    // call.
    static const auto selection = reinterpret_cast<Selection>(
        dlsym(RTLD_DEFAULT, "gtk_color_selection_dialog_get_color_selection"));
    static const auto set =
        reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "gtk_color_selection_set_current_rgba"));
    ASSERT_NE(selection, nullptr);
    ASSERT_NE(set, nullptr);
    // GTK takes each channel as 0 to 1, so 200 becomes 200 / 255, about 0.784, and 255 becomes
    // 1.0.
    const Rgba rgba{colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0, 1.0};
    set(selection(chooser->GetHandle()), &rgba);
}

/// Answers the font and colour choosers with the queued choice (OK) or,
/// when none is queued, Cancel; records their titles.
class ChooserHook : public wxModalDialogHook {
public:
    // From here until the destructor, wxWidgets calls Enter() for each modal dialog about to show,
    // the Preferences dialog included. The hook must therefore live across the with_dialog() call
    // whose choosers it answers.
    ChooserHook() { Register(); }
    ~ChooserHook() override { Unregister(); }
    std::deque<wxColour> colours;
    std::deque<wxFont> fonts;
    std::vector<std::string> titles;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* chooser = dynamic_cast<wxColourDialog*>(dialog)) {
            titles.push_back(chooser->GetTitle().utf8_string());
            // The title is recorded before the queue is looked at, so cancelled choosers count in
            // `titles` as well.
            if (colours.empty()) return wxID_CANCEL;
            // The native chooser hands back what its own widget holds.
            set_native_colour(chooser, colours.front());
            colours.pop_front();
            return wxID_OK;
        }
        if (auto* chooser = dynamic_cast<wxFontDialog*>(dialog)) {
            titles.push_back(chooser->GetTitle().utf8_string());
            if (fonts.empty()) return wxID_CANCEL;
            chooser->GetFontData().SetChosenFont(fonts.front());
            fonts.pop_front();
            return wxID_OK;
        }
        // wxID_NONE lets a dialog run as usual, while any other value ends ShowModal at once with
        // that result. The Preferences dialog passes through here and must really show.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

/// Runs the menu command with the dialog shown modally; `act` gets it
/// once it shows and must end it.
void with_dialog(int command, const std::function<void(PreferencesDialog&)>& act) {
    // The watcher has to exist before send(), which does not return until `act` has ended the
    // dialog.
    WhenReady ready([] { return shown_box<PreferencesDialog>() != nullptr; },
                    [&] { act(*shown_box<PreferencesDialog>()); });
    send(command);
    // If the command opened no dialog, the expectations inside `act` never ran; this keeps such a
    // test from passing silently.
    EXPECT_TRUE(ready.fired);
}

/// Keeps the preferences and the editor font of the process and gives them back.
class PreferencesTest : public testing::Test {
protected:
    void SetUp() override {
        global_data().keep_running = true;
        Config& p = prefs();
        saved_threads = p.threads;
        saved_order = p.default_order;
        // The order matters: TearDown() gives these back by index, from 0 for consolidate_output
        // to 4 for auto_backup. A new flag needs a place in both lists and in the array's size.
        saved_flags = {p.consolidate_output, p.remember_window, p.auto_load_mesh, p.auto_transfer,
                       p.auto_backup};
        saved_font_set = p.edit_font_set;
        saved_colours_set = p.edit_colours_set;
        std::memcpy(saved_colours, p.edit_colours, sizeof saved_colours);
        saved_page = p.preferences_page;
        saved_font = editor_font();
    }
    void TearDown() override {
        // Takes the head of the chain anew each round instead of following a link from an item
        // that has just been closed.
        for (PageItem* p = PageItem::chain_head(); p; p = PageItem::chain_head()) {
            const size_t pages = book().GetPageCount();
            // Marks the text as unmodified, so the page counts as saved when it is closed. An item
            // without an editor page is passed over.
            if (auto* e = static_cast<EditPage*>(p->editor_page)) e->SetSavePoint();
            book().closefile(p, true);
            // Waits until the page is really gone; otherwise the next round could meet the same
            // item at the head again.
            ASSERT_TRUE(run_until([&] { return book().GetPageCount() < pages; }));
        }
        // These assignments restore the values in memory only and do not write vantrel8.ini, so a
        // test that reads the file should press Apply first.
        Config& p = prefs();
        p.threads = saved_threads;
        p.default_order = saved_order;
        p.consolidate_output = saved_flags[0];
        p.remember_window = saved_flags[1];
        p.auto_load_mesh = saved_flags[2];
        p.auto_transfer = saved_flags[3];
        p.auto_backup = saved_flags[4];
        p.edit_font_set = saved_font_set;
        p.edit_colours_set = saved_colours_set;
        std::memcpy(p.edit_colours, saved_colours, sizeof saved_colours);
        p.preferences_page = saved_page;
        editor_font() = saved_font;
    }
    /// A script job of the test's folder; its editor.
    EditPage* open_script(const std::string& name) {
        const std::string path = (fs::current_path() / name).string();
        // The temporary stream is closed at the end of the statement, so the script is complete on
        // disk before the job opens it.
        std::ofstream(path) << heat_script;
        PageItem* job = book().GUIcreatejob(path.c_str(), job_script, false, false);
        EXPECT_NE(job, nullptr);
        // ASSERT cannot be used in a function that returns a value, so a failed job gives null and
        // the callers assert on that.
        return job ? static_cast<EditPage*>(job->editor_page) : nullptr;
    }

    int saved_threads = 0, saved_order = 0, saved_page = 0;
    std::array<bool, 5> saved_flags{};
    bool saved_font_set = false, saved_colours_set = false;
    uint8_t saved_colours[Config::colour_count][3] = {};
    wxFont saved_font;
};

}  // namespace

TEST_F(PreferencesTest, ApplyTakesTheThreadTextOnlyWhenAllOfItIsANumber) {
    struct Case {
        const char* text;
        int stored;          ///< THREADS after Apply, starting from 4.
        bool changed_after;  ///< The unsaved-changes test after Apply.
    };
    // Numbers are held to 1 to 24: 0 is stored as 1 and 100 as 24, and the typed text then still
    // differs from the record, so has_changes() stays true. Text that is not wholly a plain
    // number, such as "12abc" or "-3", leaves the 4 in place. "4x" is refused too, but counts as
    // no change.
    const Case cases[] =
        {
            {"0", 1, true},   {"100", 24, true}, {"7", 7, false},    {"24", 24, false},
            {"abc", 4, true}, {"", 4, true},     {"12abc", 4, true}, {"-3", 4, true},
            {"4x", 4, false},  // reads as 4, the count it keeps
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each row must start from 4 before its dialog is built: "abc" follows the row that stores
        // 24 and would otherwise keep 24.
        prefs().threads = 4;
        PreferencesDialog dialog(&frame(), "Vantrel Preferences Dialog", 0);
        dialog.general->threads->SetValue(c.text);
        press(&dialog, wxID_OK);
        EXPECT_EQ(prefs().threads, c.stored);
        EXPECT_TRUE(has_line(ini(), "[THREADS] " + std::to_string(c.stored))) << ini();
        EXPECT_EQ(dialog.has_changes(), c.changed_after);
    }
}

TEST_F(PreferencesTest, GeneralSettingsReachTheFileAndAutobackupGovernsTheBackup) {
    // Starts from true so that unticking the box below is a real change, whatever the record held
    // before.
    prefs().auto_backup = true;
    with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Vantrel Preferences Dialog");
        EXPECT_EQ(dialog.GetDefaultItem()->GetId(), wxID_CANCEL) << "Return cancels";
        GeneralTab& page = *dialog.general;
        page.order->SetStringSelection("Linear (1)");
        // The boxes are reached by position, so the label proves that index 4 is the backup
        // setting before it is changed.
        ASSERT_EQ(page.checks[4]->GetLabel(),
                  "   Auto-save a backup copy of the initial PDE script");
        page.checks[4]->SetValue(false);
        page.checks[0]->SetValue(false);
        press(&dialog, wxID_OK);
        // Apply carries the id wxID_OK yet does not end the dialog, so with_dialog() returns only
        // because of the Cancel that follows.
        EXPECT_TRUE(dialog.IsModal()) << "Apply leaves the dialog open";
        press(&dialog, wxID_CANCEL);
    });
    // Cancel after Apply keeps what was applied.
    EXPECT_EQ(prefs().default_order, 1);
    EXPECT_FALSE(prefs().auto_backup);
    EXPECT_FALSE(prefs().consolidate_output);
    const std::string file = ini();
    EXPECT_TRUE(has_line(file, "[DEFAULTORDER] 1")) << file;
    EXPECT_TRUE(has_line(file, "[AUTOBACKUP] 0")) << file;
    EXPECT_TRUE(has_line(file, "[CONSOLIDATE_OUTPUT] 0")) << file;

    // The two scripts have different names, so the backup looked for after each opening can only
    // belong to that opening: off.pde with the setting off, on.pde with it on.
    ASSERT_NE(open_script("off.pde"), nullptr);
    EXPECT_FALSE(fs::exists("off.pde.bak"));

    // Cancel alone stores nothing.
    with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
        dialog.general->checks[4]->SetValue(true);
        press(&dialog, wxID_CANCEL);
    });
    EXPECT_FALSE(prefs().auto_backup);
    // Compares the whole text, so a Cancel that rewrote any other setting would show up too.
    EXPECT_EQ(ini(), file);

    with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
        EXPECT_FALSE(dialog.general->checks[4]->GetValue()) << "filled from the record";
        dialog.general->checks[4]->SetValue(true);
        press(&dialog, wxID_OK);
        press(&dialog, wxID_CANCEL);
    });
    ASSERT_NE(open_script("on.pde"), nullptr);
    EXPECT_TRUE(fs::exists("on.pde.bak"));
}

TEST_F(PreferencesTest, TheFontPageChangesTheEditorFontAndItsFileLine) {
    EditPage* edit = open_script("font.pde");
    ASSERT_NE(edit, nullptr);
    ChooserHook hook;
    prefs().edit_font_set = true;
    editor_font() = system_font(700, 14);
    // The font was assigned directly and not through the dialog, so the editor already open is set
    // up again here. It then starts at 14 points, and the 10 expected later can come only from
    // Apply.
    book().initialize_editors();
    // The face is taken from the font in use, as the system font differs between machines. The
    // expected descriptions are built on it: weight 700 adds "Bold", weight 400 adds nothing.
    const std::string face = seven_bit_face(editor_font().GetFaceName());

    with_dialog(cmd_font, [&](PreferencesDialog& dialog) {
        EXPECT_EQ(dialog.notebook->GetSelection(), 1);
        FontTab& page = *dialog.fonts;
        EXPECT_TRUE(page.use_font->GetValue());
        EXPECT_EQ(page.description->GetValue(), face + " Bold 14");

        // Unticked: the system font at 10 points, and no EDITFONT line.
        tick(page, page.use_font, false);
        EXPECT_EQ(page.description->GetValue(), face + " 10");
        EXPECT_TRUE(dialog.has_changes());
        press(&dialog, wxID_OK);
        EXPECT_FALSE(prefs().edit_font_set);
        // With the flag off the line is left out altogether, not written with default values.
        EXPECT_FALSE(has_line(ini(), "[EDITFONT]")) << ini();
        EXPECT_EQ(edit->StyleGetSize(0), 10);
        EXPECT_EQ(editor_font().GetNumericWeight(), 400);

        // Ticked: the font chooser; a cancelled choice changes nothing.
        tick(page, page.use_font, true);
        EXPECT_EQ(page.description->GetValue(), face + " 10");
        wxFont chosen = system_font(400, 13);
        chosen.SetStyle(wxFONTSTYLE_ITALIC);
        hook.fonts.push_back(chosen);
        press(&page, FontTab::id_font);
        EXPECT_EQ(page.description->GetValue(), face + " Italic 13");
        press(&dialog, wxID_OK);
        press(&dialog, wxID_CANCEL);
    });
    EXPECT_EQ(hook.titles, std::vector<std::string>(2, "Select a new Editor Font"));
    EXPECT_TRUE(prefs().edit_font_set);
    // The fields are size 13, weight 400 and 1 for italic; the face name comes after the trailing
    // space.
    EXPECT_TRUE(has_line(ini(), "[EDITFONT] 13 400 1 ")) << ini();
    EXPECT_EQ(edit->StyleGetSize(0), 13);
    EXPECT_TRUE(edit->StyleGetItalic(0));
}

TEST_F(PreferencesTest, AColourSetTicksCustomColoursAndUntickingRestoresTheBuiltInOnes) {
    EditPage* edit = open_script("colours.pde");
    ASSERT_NE(edit, nullptr);
    ChooserHook hook;
    prefs().edit_colours_set = false;

    with_dialog(cmd_font, [&](PreferencesDialog& dialog) {
        FontTab& page = *dialog.fonts;
        EXPECT_FALSE(page.use_colours->GetValue());
        // The button's offset is also the index into `samples` and `colours`: 1 is the keyword
        // colour and 4 the selection.
        press(&page, FontTab::id_first_colour + 1);  // cancelled
        EXPECT_FALSE(page.use_colours->GetValue());
        EXPECT_FALSE(dialog.has_changes());

        hook.colours.push_back(wxColour(1, 2, 3));
        press(&page, FontTab::id_first_colour + 1);  // Keyword
        hook.colours.push_back(wxColour(200, 210, 220));
        press(&page, FontTab::id_first_colour + 4);  // Selection
        EXPECT_TRUE(page.use_colours->GetValue());
        EXPECT_EQ(rgb(page.samples[1]->GetForegroundColour()), "1 2 3");
        // Samples 0 to 3 show their colour as the text colour, but the selection's shows it as the
        // background.
        EXPECT_EQ(rgb(page.samples[4]->GetBackgroundColour()), "200 210 220");
        EXPECT_TRUE(dialog.has_changes());
        press(&dialog, wxID_OK);
        EXPECT_FALSE(dialog.has_changes());
        EXPECT_EQ(rgb(edit->colours[1]), "1 2 3") << "open editors restyled at once";
        EXPECT_EQ(rgb(edit->StyleGetForeground(style_keyword)), "1 2 3");
        const std::string file = ini();
        // All five rows are written in index order, not just the chosen ones: rows 1 and 4 hold
        // the new colours, and the others stay black, medium blue and dark green.
        EXPECT_NE(file.find("[EDITCOLORS]\n  0 0 0\n  1 2 3\n  0 0 205\n  0 100 0\n"
                            "  200 210 220\n"),
                  std::string::npos)
            << file;

        // Unticking puts the built-in colours back into the samples at once, but the record and
        // the open editor follow only with the next Apply.
        tick(page, page.use_colours, false);
        const char* names[] = {"black", "red3", "mediumblue", "darkgreen"};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(rgb(page.samples[k]->GetForegroundColour()), rgb(named_colour(names[k])));
        }
        EXPECT_EQ(rgb(page.samples[4]->GetForegroundColour()), rgb(named_colour("black")));
        EXPECT_EQ(rgb(page.samples[4]->GetBackgroundColour()), rgb(named_colour("grey75")));
        press(&dialog, wxID_OK);
        press(&dialog, wxID_CANCEL);
    });
    // One title comes from the cancelled press and two from the colours chosen; unticking the box
    // opens no chooser.
    EXPECT_EQ(hook.titles, std::vector<std::string>(3, "Select a new Editor Color"));
    EXPECT_FALSE(prefs().edit_colours_set);
    EXPECT_FALSE(has_line(ini(), "[EDITCOLORS]"));
    EXPECT_EQ(rgb(edit->colours[1]), rgb(named_colour("red3")));
}

TEST_F(PreferencesTest, CloseAsksOnlyAboutUnsavedChangesAndRemembersItsPage) {
    prefs().preferences_page = 0;
    prefs().threads = 4;
    prefs().default_order = 3;
    const char* question = "There are unsaved changes.\n Do you want to apply them?";

    // answering() wraps the whole dialog run because the question appears inside press(), while
    // the Preferences dialog is still modal. It returns the boxes it met, the message being the
    // second member of each.
    auto seen = answering(wxID_YES, [] {
        with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
            EXPECT_EQ(dialog.notebook->GetSelection(), 0);
            press(&dialog, wxID_CLOSE);
        });
    });
    EXPECT_TRUE(seen.empty()) << "no changes, no question";

    // Letters in the thread count ask; No stores nothing.
    seen = answering(wxID_NO, [] {
        with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
            dialog.general->threads->SetValue("abc");
            dialog.general->order->SetSelection(1);
            // Moves to the font page before closing. The next dialog is expected to open there, so
            // the page is remembered even when No discards the settings.
            dialog.notebook->SetSelection(1);
            press(&dialog, wxID_CLOSE);
        });
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, question);
    EXPECT_EQ(prefs().default_order, 3);

    // Yes applies; the page closed on is the next one shown.
    seen = answering(wxID_YES, [] {
        with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
            EXPECT_EQ(dialog.notebook->GetSelection(), 1);
            // The choice is made by position: index 1 stands for order 2, as the stored value
            // below shows.
            dialog.general->order->SetSelection(1);
            press(&dialog, wxID_CLOSE);
        });
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(prefs().default_order, 2);
    EXPECT_TRUE(has_line(ini(), "[DEFAULTORDER] 2"));

    // Cancel does not move the page; Edit/Font always shows the font page.
    with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
        dialog.notebook->SetSelection(0);
        press(&dialog, wxID_CANCEL);
    });
    // The dialog was cancelled on page 0, yet the stored page is still the 1 left by the last
    // Close.
    EXPECT_EQ(prefs().preferences_page, 1);
    with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
        EXPECT_EQ(dialog.notebook->GetSelection(), 1);
        // Closing on page 0 stores 0, so the font page shown by the next command cannot come from
        // the remembered page. Nothing else was changed, so this Close needs no answer to a
        // question.
        dialog.notebook->SetSelection(0);
        press(&dialog, wxID_CLOSE);
    });
    with_dialog(cmd_font, [](PreferencesDialog& dialog) {
        EXPECT_EQ(dialog.notebook->GetSelection(), 1);
        press(&dialog, wxID_CLOSE);
    });
    with_dialog(cmd_preferences, [](PreferencesDialog& dialog) {
        EXPECT_EQ(dialog.notebook->GetSelection(), 1) << "Close on Edit/Font counts too";
        press(&dialog, wxID_CANCEL);
    });
}
