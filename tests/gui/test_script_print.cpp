// Printing a script: the page count and the page rectangle of the
// printout on a memory DC, its scaling, and the File menu's Print Script
// and Print Preview over a real print dialog and preview frame.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/printdlg.h>
#include <wx/prntbase.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EditPage.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "HeatScript.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "ScriptPrint.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"

namespace fs = std::filesystem;

namespace {

// Checks the arithmetic of printing with tables of cases, then pages and prints an editor's text
// on a bitmap in memory, and finally sends the File menu's commands to the main window. The
// fixture opens a script job whose editor supplies the text, and closes every job afterwards. A
// printout needs its device context, resolutions and page sizes before its page information is
// asked for, and the recorded page ends are read only after that. Message boxes are recorded, not
// answered by hand, and a hook answers the print dialog.
MainWindow& frame() {
    return *gui_windows().main_window;
}

PageStack& book() {
    return *gui_windows().notebook;
}

// The menu handler runs to its end inside this call, any modal dialog included, so a hook that
// lives on the caller's stack is in force for all of it.
void send(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&frame());
    frame().GetEventHandler()->ProcessEvent(event);
}

// Swapping empties the record, so each call returns just the boxes shown since the previous one.
std::vector<MessageBoxHook::Shown> boxes() {
    std::vector<MessageBoxHook::Shown> shown;
    shown.swap(message_box_hook().shown);
    return shown;
}

// LVector counts from 1 up to and including length; the copy is an ordinary vector that can be
// compared and printed.
std::vector<int> ends_of(const LVector& v) {
    std::vector<int> ends;
    for (int k = 1; k <= v.length; ++k) ends.push_back(v[k]);
    return ends;
}

std::string lines(int count) {
    std::string text;
    for (int k = 1; k <= count; ++k) text += "  line " + std::to_string(k) + " = " + "x*y\n";
    return text;
}

/// A letter page at 96 dpi on a white memory DC, given to a printout.
struct MemoryPage {
    // Letter paper is 8.5 by 11 inches, so 96 dpi gives 816 by 1056 pixels. The bitmap must be
    // declared before the DC, which selects it on construction and is destroyed first.
    wxBitmap bitmap{816, 1056, 24};
    wxMemoryDC dc{bitmap};
    // The printout receives a pointer to this DC, so the page must exist for as long as the
    // printout measures or draws.
    explicit MemoryPage(EditPrint& printout) {
        clear();
        printout.SetDC(&dc);
        printout.SetPPIScreen(96, 96);
        printout.SetPPIPrinter(96, 96);
        printout.SetPageSizePixels(816, 1056);
        printout.SetPageSizeMM(216, 279);
    }
    void clear() {
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    /// Pixels that are not white.
    int ink() {
        // The bitmap is taken out of the DC while its pixels are read, then selected again so that
        // drawing can go on.
        dc.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        dc.SelectObject(bitmap);
        int n = 0;
        const unsigned char* p = image.GetData();
        for (int k = 0; k < image.GetWidth() * image.GetHeight(); ++k, p += 3) {
            // The conditional covers the whole chain of comparisons, so a pixel adds 1 however
            // many of its three colour bytes differ from 255.
            n += p[0] != 255 || p[1] != 255 || p[2] != 255 ? 1 : 0;
        }
        return n;
    }
};

// Starting at -1 separates a value the printout never wrote from a real 0.
struct PageInfo {
    int first = -1, last = -1, from = -1, to = -1;
};

PageInfo page_info(EditPrint& printout) {
    PageInfo info;
    printout.GetPageInfo(&info.first, &info.last, &info.from, &info.to);
    return info;
}

class ScriptPrintTest : public testing::Test {
protected:
    void SetUp() override {
        global_data().keep_running = true;
        const std::string path = (fs::current_path() / "print.pde").string();
        std::ofstream(path) << heat_script;
        job = book().GUIcreatejob(path.c_str(), job_script, false, false);
        ASSERT_NE(job, nullptr);
        edit = static_cast<EditPage*>(job->editor_page);
        // Drops boxes left from earlier tests or from opening the job, so a test sees only its
        // own.
        boxes();
    }
    void TearDown() override {
        // The head of the chain is fetched afresh each time because the item just closed leaves
        // the chain.
        for (PageItem* p = PageItem::chain_head(); p; p = PageItem::chain_head()) {
            const size_t pages = book().GetPageCount();
            // The tests replace the text, so it is marked as unchanged before its job is closed.
            if (auto* e = static_cast<EditPage*>(p->editor_page)) e->SetSavePoint();
            book().closefile(p, true);
            // The page goes away only after events are processed. A failed wait returns from here,
            // which keeps the loop from running forever on a job that does not close.
            ASSERT_TRUE(run_until([&] { return book().GetPageCount() < pages; }));
        }
    }
    PageItem* job = nullptr;
    EditPage* edit = nullptr;
};

}  // namespace

TEST(PageCount, EachPassStartsWhereTheLastEndedAndAStallEndsTheCount) {
    struct Case {
        const char* what;
        int length;
        // Takes the position where a page starts and returns where it ends.
        std::function<int(int)> measure;
        std::vector<int> ends;
    };
    const Case cases[] = {
        {"three pages", 25, [](int p) { return std::min(p + 10, 25); }, {10, 20, 25}},
        {"exactly two", 20, [](int p) { return std::min(p + 10, 20); }, {10, 20}},
        {"empty text", 0, [](int p) { return p + 10; }, {}},
        {"nothing fits", 25, [](int p) { return p; }, {}},
        {"a stall after a page", 25, [](int p) { return p < 10 ? 10 : p; }, {10}},
        {"a step back", 25, [](int p) { return p < 10 ? 10 : 3; }, {10}},
    };
    for (const Case& c : cases) {
        LVector ends;
        // For 25 characters the passes go 0 to 10, 10 to 20 and 20 to 25, and stop at the length.
        // An end that does not lie beyond its start is not recorded: after 10, a result of 10 or 3
        // leaves just the one page.
        count_pages(ends, c.length, c.measure);
        EXPECT_EQ(ends_of(ends), c.ends) << c.what;
    }
}

TEST(PreviewRect, MovedBy16AndLimitedToTheNotebookAndTheDisplay) {
    struct Case {
        wxRect notebook;
        wxSize display;
        wxRect expected;
    };
    const Case cases[] = {
        {{0, 0, 800, 600}, {1600, 1200}, {16, 16, 800, 600}},
        {{10, 20, 1600, 1200}, {1600, 1200}, {26, 36, 1574, 1164}},
        {{0, 0, 1000, 500}, {900, 1200}, {16, 16, 884, 500}},
    };
    // In the second case the corner moves to 26, 36, which leaves 1600 - 26 = 1574 and 1200 - 36 =
    // 1164 of the display. In the third only the width is cut, to 900 - 16 = 884.
    for (const Case& c : cases) EXPECT_EQ(preview_rect_for(c.notebook, c.display), c.expected);
}

TEST_F(ScriptPrintTest, TheScaleFitsTheScreenLayoutToThePrintersPage) {
    struct Case {
        int screen, printer;  ///< Dots per inch, the same in x and y.
        wxSize dc, page;      ///< The device context's size and the page's, in pixels.
        float x, y;
    };
    const Case cases[] = {
        {96, 96, {816, 1056}, {816, 1056}, 1.0f, 1.0f},
        {96, 300, {2550, 3300}, {2550, 3300}, 300.0f / 96.0f, 300.0f / 96.0f},
        // No screen resolution: 96, and the printer takes the screen's.
        {0, 0, {400, 500}, {800, 1000}, 0.5f, 0.5f},
        {72, 0, {600, 600}, {300, 200}, 2.0f, 3.0f},
    };
    // The expected scale is printer dpi over screen dpi, times DC size over page size. The last
    // case has no printer resolution, so the first factor is 72 / 72 and the result is 600 / 300 =
    // 2 across and 600 / 200 = 3 down.
    for (const Case& c : cases) {
        EditPrint printout(edit, wxEmptyString);
        wxBitmap bitmap(c.dc.x, c.dc.y, 24);
        wxMemoryDC dc(bitmap);
        printout.SetDC(&dc);
        printout.SetPPIScreen(c.screen, c.screen);
        printout.SetPPIPrinter(c.printer, c.printer);
        printout.SetPageSizePixels(c.page.x, c.page.y);
        printout.scale_dc(&dc);
        double x = 0, y = 0;
        dc.GetUserScale(&x, &y);
        EXPECT_FLOAT_EQ(static_cast<float>(x), c.x) << c.screen << " " << c.printer;
        EXPECT_FLOAT_EQ(static_cast<float>(y), c.y) << c.screen << " " << c.printer;
    }
}

TEST_F(ScriptPrintTest, AScriptOfThreePagesRecordsThreePageEndsAndPrintsEachOfThem) {
    // How many lines one page takes, from a text that needs several.
    edit->SetText(lines(400));
    int per_page = 0;
    {
        // A separate printout in its own block, so the page ends of this long text cannot mix with
        // those of the text measured later.
        EditPrint probe(edit, wxEmptyString);
        MemoryPage page(probe);
        // With a single page, the first page end would be the end of the text and say nothing
        // about how much fits.
        ASSERT_GE(page_info(probe).last, 2);
        // A page end is a text position. Lines count from 0, so the number of the line that starts
        // there equals the number of lines before it.
        per_page = edit->LineFromPosition(probe.page_ends[1]);
        // Letter paper (215 x 279 whole millimetres) at 96 dpi inside 15 mm
        // margins, every length truncated.
        EXPECT_EQ(probe.page_rect, wxRect(0, 0, 812, 1054));
        // 15 mm at 96 dpi is 56.7 pixels, cut to 56. Taking that off both sides leaves 812 - 112 =
        // 700 and 1054 - 112 = 942.
        EXPECT_EQ(probe.print_rect, wxRect(56, 56, 700, 942));
    }
    ASSERT_GT(per_page, 10);

    // Two and a half pages of lines: if 60 fit on a page, 150 lines fill two and put 30 on the
    // third, well away from either page boundary.
    edit->SetText(lines(2 * per_page + per_page / 2));
    EditPrint printout(edit, wxEmptyString);
    MemoryPage page(printout);
    const PageInfo info = page_info(printout);
    EXPECT_EQ(info.first, 1);
    EXPECT_EQ(info.last, 3);
    EXPECT_EQ(info.from, 1);
    EXPECT_EQ(info.to, 3);
    ASSERT_EQ(printout.page_ends.length, 3);
    EXPECT_LT(printout.page_ends[1], printout.page_ends[2]);
    // The last page must end exactly at the end of the text, or some of it would not be printed.
    EXPECT_EQ(printout.page_ends[3], edit->GetTextLength());
    EXPECT_TRUE(printout.HasPage(3));
    EXPECT_FALSE(printout.HasPage(4));

    EXPECT_FALSE(printout.OnPrintPage(0));
    EXPECT_FALSE(printout.OnPrintPage(4));
    EXPECT_EQ(page.ink(), 0) << "refused pages draw nothing";
    for (int n = 1; n <= 3; ++n) {
        // Without clearing, ink from the page before would satisfy the check for this one.
        page.clear();
        EXPECT_TRUE(printout.OnPrintPage(n));
        EXPECT_GT(page.ink(), 0) << "page " << n;
    }
}

TEST_F(ScriptPrintTest, AnEmptyScriptOrNoDeviceContextOffersNoPage) {
    edit->SetText("");
    EditPrint printout(edit, wxEmptyString);
    MemoryPage page(printout);
    const PageInfo info = page_info(printout);
    EXPECT_EQ(info.first, 0);
    EXPECT_EQ(info.last, 0);
    EXPECT_EQ(info.from, 0);
    EXPECT_EQ(info.to, 0);
    EXPECT_FALSE(printout.HasPage(1));
    EXPECT_FALSE(printout.OnPrintPage(1));

    edit->SetText(lines(5));
    // This printout gets no device context, so there is nothing to measure with and it offers no
    // page although the text has five lines.
    EditPrint without_dc(edit, wxEmptyString);
    const PageInfo none = page_info(without_dc);
    EXPECT_EQ(none.first, 0);
    EXPECT_EQ(none.last, 0);
    EXPECT_EQ(without_dc.page_ends.length, 0);
}

namespace {

/// Answers the print dialog with `answer` without showing it; records
/// that it was asked.
class PrintDialogHook : public wxModalDialogHook {
public:
    // Registered for exactly the lifetime of the object, so the enclosing block decides which
    // dialogs are answered.
    explicit PrintDialogHook(int answer_) : answer(answer_) { Register(); }
    ~PrintDialogHook() override { Unregister(); }
    int answer;
    int asked = 0;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxPrintDialogBase*>(dialog);
        // Returning wxID_NONE lets any other dialog open as usual; another value becomes the
        // result of ShowModal without the dialog appearing.
        if (!box) return wxID_NONE;
        ++asked;
        return answer;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

TEST_F(ScriptPrintTest, PrintScriptReportsAPrinterErrorButNotACancelledPrint) {
    {
        PrintDialogHook hook(wxID_NO);  // the dialog's way of a printer error
        send(cmd_print_script);
        EXPECT_EQ(hook.asked, 1);
    }
    // This also empties the record, so the check after the cancelled print cannot find the error
    // box again.
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message,
              "There was a problem with printing.\nPerhaps your current printer is not set "
              "correctly?");
    EXPECT_EQ(shown[0].title, "Printing");

    {
        PrintDialogHook hook(wxID_CANCEL);
        send(cmd_print_script);
        EXPECT_EQ(hook.asked, 1);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ScriptPrintTest, PrintPreviewShowsTheScriptInAFrameOverTheNotebook) {
    edit->SetText(lines(30));
    // Searches the top-level windows on each call and keeps no pointer, so it can still be asked
    // after the frame has been destroyed.
    auto preview_frame = [] {
        for (wxWindow* top : wxTopLevelWindows) {
            if (auto* f = dynamic_cast<wxPreviewFrame*>(top); f && f->IsShown()) return f;
        }
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        return static_cast<wxPreviewFrame*>(nullptr);
    };
    send(cmd_print_preview);
    // A box in place of the frame means that no preview could be made here, so the test is
    // skipped, not failed.
    if (!boxes().empty()) GTEST_SKIP() << "no print preview on this machine";
    wxPreviewFrame* shown = preview_frame();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetTitle(), "Print Preview");
    EXPECT_EQ(shown->GetParent(), &book());
    const wxRect place = book().preview_rect();
    EXPECT_LE(shown->GetSize().x, place.width);
    EXPECT_LE(shown->GetSize().y, place.height);
    shown->Close(true);
    EXPECT_TRUE(run_until([&] { return preview_frame() == nullptr; }));
}
