// The export dialog and the picture export of a plot pane: the settings the
// dialog edits at every click, its modal results, the export file dialog's
// defaults and the name it hands on, and the files a pane's export writes,
// read back by other programs' readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeferredOps.h"
#include "PlotExport.h"
#include "DrawList.h"
#include "ExportDialog.h"
#include "ExportTesting.h"
#include "GuiTesting.h"
#include "JobPageFrame.h"
#include "host/GlobalData.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PlotPane.h"
#include "PlotPanePrint.h"
#include "control/PDEThread.h"
#include "plot/Palette.h"
#include "runtime/BString.h"

namespace fs = std::filesystem;

namespace {

// Drives the export dialog and a pane's picture export with prepared answers in place of a user.
// AnswerHook holds callbacks in the order the dialogs appear; each works the controls of its
// dialog and returns the modal result. The dialog edits the shared export_settings() at once, so
// the tests that change it put the defaults back, the fixture doing so before and after each of
// its tests. ExportFixture builds a frame with a job page and a plot pane, and its export_as
// passes one gexport call through both dialogs so that the written files can be read back.
std::string label(const ExportDialog* dialog) {
    return dialog->size_label->GetLabel().utf8_string();
}

/// A click on a radio button of the dialog, as the toolkit sends it.
void click(ExportDialog* dialog, int id) {
    auto* button = dynamic_cast<wxRadioButton*>(dialog->FindWindow(id));
    ASSERT_NE(button, nullptr) << id;
    // SetValue sends no event of its own, so the dialog learns of the choice through the event
    // built here.
    button->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, id);
    event.SetEventObject(button);
    event.SetInt(1);
    dialog->GetEventHandler()->ProcessEvent(event);
}

/// The slider moved to `value`, with the scroll event of the given kind.
void slide(ExportDialog* dialog, int value, wxEventType kind = wxEVT_SCROLL_THUMBTRACK) {
    // Slider and event carry the same value, so a handler may read either. SetValue alone would
    // move the slider without telling the dialog.
    dialog->size_slider->SetValue(value);
    wxScrollEvent event(kind, id_export_size, value, wxHORIZONTAL);
    event.SetEventObject(dialog->size_slider);
    dialog->GetEventHandler()->ProcessEvent(event);
}

/// The id of the format button that is on, or 0.
int format_on(const ExportDialog* dialog) {
    for (wxRadioButton* b : {dialog->png, dialog->jpg, dialog->svg, dialog->eps}) {
        if (b->GetValue()) return b->GetId();
    }
    return 0;
}

// The index 0 to 4 of the first pen button that is on; -1 keeps no choice apart from pen 0.
int pen_on(const ExportDialog* dialog) {
    for (int k = 0; k < 5; ++k) {
        if (dialog->pens[k]->GetValue()) return k;
    }
    return -1;
}

}  // namespace

TEST(ExportDialog, SettingsChangeAtEveryChoiceAndOutliveCancel) {
    export_settings() = ExportSettings();
    AnswerHook hook;
    hook.expect<ExportDialog>([](ExportDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Graphic Export");
        EXPECT_EQ(d->GetName(), "dialog");
        EXPECT_EQ(format_on(d), id_export_png);
        EXPECT_EQ(label(d), "2048 x 1536");
        // The slider counts in steps of 64 pixels of width: 2048 / 64 = 32, and its maximum of 120
        // stands for 7680.
        EXPECT_EQ(d->size_slider->GetValue(), 32);
        EXPECT_EQ(d->size_slider->GetMin(), 0);
        EXPECT_EQ(d->size_slider->GetMax(), 120);
        EXPECT_EQ(pen_on(d), 0);
        EXPECT_EQ(d->pens[0]->GetLabel(), "Thin");
        const wxFont font = d->size_label->GetFont();
        EXPECT_EQ(font.GetPointSize(), 16);
        EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
        struct Row {
            int value;
            wxEventType kind;
            const char* shown;
            int width, height;
        };
        // Width is 64 times the slider value and height three quarters of it: 10 gives 640 x 480.
        // After a scroll the label pads the width to four characters. Each row uses another scroll
        // event kind, so a kind the dialog does not handle fails its row. The last row leaves 3,
        // the position the second dialog must open with.
        const Row rows[] = {
            {10, wxEVT_SCROLL_THUMBTRACK, " 640 x 480", 640, 480},
            {120, wxEVT_SCROLL_PAGEUP, "7680 x 5760", 7680, 5760},
            {1, wxEVT_SCROLL_LINEDOWN, "  64 x 48", 64, 48},
            {0, wxEVT_SCROLL_CHANGED, "   0 x 0", 0, 0},
            {3, wxEVT_SCROLL_THUMBRELEASE, " 192 x 144", 192, 144},
        };
        for (const Row& row : rows) {
            slide(d, row.value, row.kind);
            EXPECT_EQ(label(d), row.shown) << row.value;
            EXPECT_EQ(export_settings().width, row.width) << row.value;
            EXPECT_EQ(export_settings().height, row.height) << row.value;
        }
        click(d, id_export_jpg);
        click(d, id_export_pen0 + 3);
        return 0;  // Cancel
    });
    hook.expect<ExportDialog>([](ExportDialog* d) {
        // The next dialog starts from what the cancelled one chose.
        EXPECT_EQ(d->GetTitle(), "");
        EXPECT_EQ(format_on(d), id_export_jpg);
        EXPECT_EQ(pen_on(d), 3);
        EXPECT_EQ(d->size_slider->GetValue(), 3);
        // The label a dialog opens with has no padding, unlike the one a scroll sets: the same
        // size had a leading space after the slide in the first dialog.
        EXPECT_EQ(label(d), "192 x 144");
        struct Row {
            int id;
            int code;
            const char* name;
            const char* extension;
        };
        const Row rows[] = {{id_export_svg, 3, "SVG", ".svg"},
                            {id_export_eps, 2, "EPS", ".eps"},
                            {id_export_png, 4, "PNG", ".png"},
                            {id_export_jpg, 5, "JPG", ".jpg"}};
        // JPG is on at the start and comes last in the table, so each click is a real change of
        // format.
        for (const Row& row : rows) {
            click(d, row.id);
            EXPECT_EQ(export_settings().format, row.code);
            EXPECT_STREQ(export_settings().format_name, row.name);
            EXPECT_STREQ(export_settings().extension, row.extension);
        }
        for (int k = 0; k < 5; ++k) {
            click(d, id_export_pen0 + k);
            EXPECT_EQ(export_settings().pen, k);
        }
        return 1;
    });
    // Each run takes the next queued callback, and its result is that callback's return value. The
    // title reaches the dialog as given, even when it is empty.
    EXPECT_EQ(ExportDialog::run(nullptr, "Graphic Export"), 0);
    EXPECT_EQ(export_settings().format, export_jpg);
    EXPECT_STREQ(export_settings().extension, ".jpg");
    EXPECT_EQ(export_settings().pen, 3);
    EXPECT_EQ(ExportDialog::run(nullptr, ""), 1);
    EXPECT_EQ(export_settings().pen, 4);
    export_settings() = ExportSettings();
}

TEST(ExportDialog, OkGivesOneCancelAndCloseGiveZero) {
    export_settings() = ExportSettings();
    // A width set elsewhere that is no multiple of 64: the height is its
    // three quarters, halves away from zero, and the slider its 64ths.
    export_settings().width = 1002;
    // A height of 1 cannot fit the width, so the 752 checked below shows that it was worked out
    // anew: 1002 * 3 / 4 = 751.5, rounded to 752.
    export_settings().height = 1;
    struct Row {
        const char* what;
        int result;
    };
    const Row rows[] = {{"ok", 1}, {"cancel", 0}, {"close", 0}};
    for (const Row& row : rows) {
        ExportDialog* shown = nullptr;
        // run blocks while the dialog is shown, so the action has to be set up before it. Once
        // shown_box finds the dialog, the action presses a button or closes the window from inside
        // the modal loop.
        WhenReady act([] { return shown_box<ExportDialog>() != nullptr; },
                      [&] {
                          shown = shown_box<ExportDialog>();
                          const std::string what = row.what;
                          if (what == "close") {
                              shown->Close();
                              return;
                          }
                          const int id = what == "ok" ? wxID_OK : wxID_CANCEL;
                          wxCommandEvent press(wxEVT_BUTTON, id);
                          press.SetEventObject(shown->FindWindow(id));
                          shown->GetEventHandler()->ProcessEvent(press);
                      });
        EXPECT_EQ(ExportDialog::run(nullptr, "Graphic Export"), row.result) << row.what;
        // Without this check a dialog that ended by itself with 0 would pass the cancel and close
        // rows.
        EXPECT_TRUE(act.fired) << row.what;
    }
    EXPECT_EQ(export_settings().height, 752);
    EXPECT_EQ(export_height(2), 2);  // 1.5 rounds up
    EXPECT_EQ(export_height(6), 5);  // 4.5 rounds up
    export_settings() = ExportSettings();
}

TEST(ExportFileName, ANameEndingInItsExtensionKeepsItAndTheFolder) {
    struct Row {
        const char* chosen;
        const char* extension;
        const char* written;     ///< The picture file's name.
        const char* movie_base;  ///< Frame numbers go after it.
    };
    // The ending counts when it matches the extension without regard to case, and then stays as
    // typed: x.EPS remains x.EPS. Otherwise the extension is appended, so x.jpgs becomes
    // x.jpgs.jpg. A like ending in a folder name plays no part: /a.eps/b.eps loses its last .eps
    // for the movie base and keeps the folder.
    const Row rows[] = {
        {"/tmp/x.png", ".png", "/tmp/x.png", "/tmp/x"},
        {"/tmp/x.png.bak", ".png", "/tmp/x.png.bak.png", "/tmp/x.png.bak"},
        {"/tmp/x.jpgs", ".jpg", "/tmp/x.jpgs.jpg", "/tmp/x.jpgs"},
        {"/a.eps/b.eps", ".eps", "/a.eps/b.eps", "/a.eps/b"},
        {"x.EPS", ".eps", "x.EPS", "x"},
        {"/tmp/x.Svg", ".svg", "/tmp/x.Svg", "/tmp/x"},
        {"/tmp/heat_01", ".png", "/tmp/heat_01.png", "/tmp/heat_01"},
        {"/tmp/x.jpg", ".png", "/tmp/x.jpg.png", "/tmp/x.jpg"},  // another format's
        {"", ".png", ".png", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(with_extension(row.chosen, row.extension), row.written) << row.chosen;
        BString base(row.chosen);
        cut_export_extension(base, row.extension);
        // EXPECT_STREQ tells a null pointer from an empty string; the row with the empty name must
        // pass with either.
        EXPECT_STREQ(base.c_str() ? base.c_str() : "", row.movie_base) << row.chosen;
    }
}

namespace {

/// A job page with a two-pane panel in a frame; the job record is named
/// heat and lives in the test's folder.
class ExportFixture : public testing::Test {
protected:
    void SetUp() override {
        export_settings() = ExportSettings();
        // The process id keeps test programs running at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("export_" + std::to_string(getpid()));
        fs::create_directories(folder / "heat_output");
        item.name.assign("heat");
        item.folder.assign((folder.string() + "/").c_str());
        item.consolidated = true;
        item.subfolder.assign("heat_output/");
        page = show_job_page(frame, &item, "export", 800, 600);
        panel = page->plot_panel;
        // The panel at its final size first: it lays its panes out on resizes.
        ASSERT_TRUE(run_until([&] { return panel->GetClientSize() == wxSize(800, 600); }, 3000));
        panel->createplotpanel(2, 0);
        pane = panel->getplot(1);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(run_until([&] { return pane->GetClientSize().x > 0; }, 3000));
        // A 4:3 pane: its pictures are 4:3 too.
        pane->SetSize(wxSize(400, 300));
        ASSERT_TRUE(run_until([&] { return pane->GetClientSize() == wxSize(400, 300); }, 3000));
        shown.DataList->color(3, 3);
        shown.DataList->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
        shown.LabelList->pencolor(1);
        shown.LabelList->line(0, 0, 1, 1);
        shown.swap();
        pane->show_page(&shown);
    }
    void TearDown() override {
        // shown is a member of the fixture and the pane belongs to the frame, so the pane lets go
        // of the list before either ends. Destroy only schedules a frame's deletion; the short run
        // of the event loop lets it happen while item and shown still exist.
        pane->show_page(nullptr);
        frame->Destroy();
        run_until([] { return false; }, 50);
        fs::remove_all(folder);
        export_settings() = ExportSettings();
    }
    /// The pane's export answered with format button `id`, slider 10 and OK,
    /// then the file dialog with `answer` (its own default when empty).
    void export_as(int id, const std::string& answer = "") {
        AnswerHook hook;
        hook.expect<ExportDialog>([id](ExportDialog* d) {
            click(d, id);
            slide(d, 10);
            return 1;
        });
        hook.expect<wxFileDialog>([this, answer](wxFileDialog* d) {
            // Records directory, name and wildcard as one string parted by bars, one entry for
            // each call, for the picture test to compare.
            offered.push_back((d->GetDirectory() + "|" + d->GetFilename() + "|" + d->GetWildcard())
                                  .utf8_string());
            // The default name has no extension; the export must add it, so heat_01 ends up as
            // heat_01.png.
            d->SetPath(answer.empty() ? d->GetDirectory() + "/" + d->GetFilename()
                                      : wxString::FromUTF8(answer));
            return wxID_OK;
        });
        pane->gexport();
    }
    std::string out(const char* name) const { return (folder / "heat_output" / name).string(); }

    fs::path folder;
    PageItem item;
    wxFrame* frame = nullptr;
    GUIPage* page = nullptr;
    PDEPanel* panel = nullptr;
    PlotPane* pane = nullptr;
    PageList shown;
    std::vector<std::string> offered;
};

/// Pixels of exactly the palette's colour `index` in the image.
int colour_count(const wxImage& image, int index) {
    // Compares exact bytes, which suits a lossless format; JPEG would shift the colours. Image
    // data holds three bytes a pixel, hence the step of p.
    const RGBColor c = process_palette().rgb(index);
    int n = 0;
    const unsigned char* p = image.GetData();
    for (int k = 0; k < image.GetWidth() * image.GetHeight(); ++k, p += 3) {
        n += p[0] == c.r && p[1] == c.g && p[2] == c.b ? 1 : 0;
    }
    return n;
}

// Zero means that the shell found the command and the command succeeded; a tool that is not
// installed gives another value and fails the check too.
int run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

}  // namespace

TEST_F(ExportFixture, FileDialogOffersTheJobsFolderAndDefaultName) {
    struct Row {
        bool job, consolidated;
        int plot_number;
        const char* folder_tail;
        const char* name;
    };
    // A consolidated job offers its output subfolder, another job its own folder, and a pane
    // without a job no folder and the name NoName. The plot number is padded to two digits: 7
    // gives heat_07, 12 gives heat_12.
    const Row rows[] = {{true, true, 7, "/heat_output/", "heat_07"},
                        {true, false, 12, "/", "heat_12"},
                        {false, false, 7, "", "NoName_07"}};
    for (const Row& row : rows) {
        item.consolidated = row.consolidated;
        page->item = row.job ? &item : nullptr;
        pane->plot_number = row.plot_number;
        FileDialogHook files;  // no answer queued: Cancel
        BString chosen_folder, name;
        // Cancel returns false, yet chosen_folder already holds the folder that was offered.
        EXPECT_FALSE(pane->ask_export_file(chosen_folder, name, ".jpg"));
        ASSERT_EQ(files.shown.size(), 1u);
        const std::string expected_folder =
            row.job ? folder.string() + row.folder_tail : std::string();
        EXPECT_EQ(std::string(chosen_folder.c_str()), expected_folder);
        EXPECT_EQ(files.shown[0].message, "Create Graphic Export File");
        EXPECT_EQ(files.shown[0].file, row.name);
        EXPECT_EQ(files.shown[0].wildcard, "*.jpg");
        EXPECT_EQ(files.shown[0].style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT),
                  wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (row.job) {
            EXPECT_EQ(fs::path(files.shown[0].folder), fs::path(expected_folder));
        }
        BString title;
        pane_file_title(title, row.job ? &item : nullptr, row.plot_number);
        EXPECT_STREQ(title.c_str(), row.name);
    }
    page->item = &item;
    FileDialogHook files;
    files.answers.push_back(folder.string() + "/x.png");
    BString chosen_folder, name;
    EXPECT_TRUE(pane->ask_export_file(chosen_folder, name, ".png"));
    EXPECT_EQ(std::string(name.c_str()), folder.string() + "/x.png");
}

TEST_F(ExportFixture, ExportWritesThePictureChosenInTheDialogs) {
    struct Row {
        int id;
        const char* file;
    };
    const Row rows[] = {{id_export_png, "heat_01.png"},
                        {id_export_jpg, "heat_01.jpg"},
                        {id_export_eps, "heat_01.eps"},
                        {id_export_svg, "heat_01.svg"}};
    for (const Row& row : rows) {
        export_as(row.id);
        ASSERT_TRUE(fs::exists(out(row.file))) << row.file;
        if (row.id == id_export_png || row.id == id_export_jpg) {
            wxImage image;
            ASSERT_TRUE(image.LoadFile(wxString::FromUTF8(out(row.file))));
            EXPECT_EQ(image.GetSize(), wxSize(640, 480)) << row.file;
            // PNG keeps colours exactly, so the filled area can be counted here; the bound is a
            // quarter of the picture, 76800 of its 307200 pixels.
            if (row.id == id_export_png) {
                // The filled data area, not the white page.
                EXPECT_GT(colour_count(image, 3), 640 * 480 / 4);
            }
        }
    }
    ASSERT_EQ(offered.size(), 4u);
    const std::string there = (folder / "heat_output").string() + "/|heat_01|*";
    EXPECT_EQ(offered[0], there + ".png");
    EXPECT_EQ(offered[3], there + ".svg");
    // Ghostscript with the nullpage device runs the EPS program without drawing, and xmllint
    // checks that the SVG is well-formed XML.
    EXPECT_EQ(
        run_quietly("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage " + out("heat_01.eps")), 0);
    EXPECT_EQ(run_quietly("xmllint --noout " + out("heat_01.svg")), 0);
}

TEST_F(ExportFixture, ChosenPngNameLeavesABackupBesideItWhole) {
    // Its name differs from the chosen x.png just by a further ending, so a mix-up of the two
    // names would show in its contents.
    const std::string backup = (folder / "x.png.bak").string();
    std::ofstream(backup) << "keep me";
    export_as(id_export_png, (folder / "x.png").string());
    wxImage image;
    ASSERT_TRUE(image.LoadFile(wxString::FromUTF8((folder / "x.png").string())));
    EXPECT_EQ(image.GetSize(), wxSize(640, 480));
    EXPECT_FALSE(fs::exists(folder / "x.png.png"));
    std::ifstream in(backup);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");
}

TEST_F(ExportFixture, ChosenNamesAreWrittenInTheirFolderWithTheirOwnExtension) {
    fs::create_directories(folder / "a.eps");
    struct Row {
        int id;
        const char* chosen;
        const char* written;
        const char* not_written;
    };
    // The names are relative to the test's folder. a.eps is a folder there, so an ending cut or
    // added at the wrong dot would send b.eps elsewhere. Case is kept as typed, and y.jpgs does
    // not count as ending in .jpg, so it gains a second ending.
    const Row rows[] = {{id_export_eps, "a.eps/b.eps", "a.eps/b.eps", "a.eps/b.eps.eps"},
                        {id_export_eps, "x.EPS", "x.EPS", "x.EPS.eps"},
                        {id_export_jpg, "y.jpgs", "y.jpgs.jpg", "y.jpg"},
                        {id_export_jpg, "a.eps/w.JPG", "a.eps/w.JPG", "a.eps/w.JPG.jpg"},
                        {id_export_svg, "a.eps/z.Svg", "a.eps/z.Svg", "z.Svg"}};
    for (const Row& row : rows) {
        export_as(row.id, (folder / row.chosen).string());
        EXPECT_TRUE(fs::exists(folder / row.written)) << row.chosen;
        EXPECT_FALSE(fs::exists(folder / row.not_written)) << row.chosen;
    }
    EXPECT_EQ(run_quietly("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage " +
                          (folder / "x.EPS").string()),
              0);
}

TEST_F(ExportFixture, OpenGLPaneOffersOnlyPixelFormats) {
    pane->gl_page = 1;
    export_settings().format = export_svg;
    export_settings().format_name = "SVG";
    export_settings().extension = ".svg";
    AnswerHook hook;
    hook.expect<ExportDialog>([](ExportDialog* d) {
        EXPECT_FALSE(d->svg->IsEnabled());
        EXPECT_FALSE(d->eps->IsEnabled());
        EXPECT_TRUE(d->png->IsEnabled());
        EXPECT_TRUE(d->jpg->IsEnabled());
        // The vector format chosen for another pane gave way to PNG.
        EXPECT_EQ(format_on(d), id_export_png);
        return 0;
    });
    // The dialog is cancelled, but the change to PNG stays in the settings, as it was made before
    // the callback ran.
    pane->gexport();
    EXPECT_EQ(export_settings().format, export_png);
    EXPECT_STREQ(export_settings().extension, ".png");
}

TEST_F(ExportFixture, NothingIsWrittenWithoutOkOrAtWidthZero) {
    {
        AnswerHook hook;  // Cancel: no file dialog
        hook.expect<ExportDialog>([](ExportDialog*) { return 0; });
        pane->gexport();
    }
    std::vector<std::string> warnings;
    {
        AnswerHook hook;  // width 0: a warning, no file dialog
        hook.expect<ExportDialog>([](ExportDialog* d) {
            // Zero is a legal slider position, so OK can come with a width of 0; gexport has to
            // stop after the warning.
            slide(d, 0);
            return 1;
        });
        hook.expect<wxMessageDialog>([&](wxMessageDialog* box) {
            warnings.push_back(box->GetTitle().utf8_string() + ": " +
                               box->GetMessage().utf8_string());
            EXPECT_TRUE(box->GetMessageDialogStyle() & wxICON_WARNING);
            return wxID_OK;
        });
        pane->gexport();
    }
    EXPECT_EQ(warnings, std::vector<std::string>{"Warning: Picture width is 0: no file written."});
    {
        AnswerHook hook;  // the file dialog cancelled
        hook.expect<ExportDialog>([](ExportDialog* d) {
            slide(d, 10);
            return 1;
        });
        hook.expect<wxFileDialog>([](wxFileDialog*) { return wxID_CANCEL; });
        pane->gexport();
    }
    // A pane without a page-list handle asks nothing.
    pane->show_page(nullptr);
    pane->set_page_handle(nullptr);
    {
        AnswerHook hook;
        // No callback is queued: gexport must return before it opens a dialog.
        pane->gexport();
    }
    // SetUp made this folder empty, so one look covers the four attempts above.
    EXPECT_TRUE(fs::is_empty(folder / "heat_output"));
}
