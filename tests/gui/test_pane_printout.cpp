// Printing a plot pane: the one-page printout laid out on a memory page
// (data, labels, header and footer areas, the OpenGL view as a bitmap),
// the print command's dialog data and its outcomes, and the preview frame.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/print.h>
#include <wx/printdlg.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "DrawList.h"
#include "ExportTesting.h"
#include "GLCanvas.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PlotPane.h"
#include "PlotPanePrint.h"
#include "control/PDEThread.h"
#include "plot/Palette.h"

namespace {

/// Reaches the preview that a preview frame shows.
struct PreviewOf : wxPreviewFrame {
    using wxPreviewFrame::m_printPreview;
};

/// The smallest rectangle (x1, y1 exclusive) holding every pixel of exactly
/// the colour, and how many there are.
struct Extent {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
    long count = 0;
};

Extent extent_of(const wxImage& image, unsigned char r, unsigned char g, unsigned char b) {
    Extent e;
    const unsigned char* p = image.GetData();
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x, p += 3) {
            if (p[0] != r || p[1] != g || p[2] != b) continue;
            ++e.count;
            e.x0 = std::min(e.x0, x);
            e.y0 = std::min(e.y0, y);
            e.x1 = std::max(e.x1, x + 1);
            e.y1 = std::max(e.y1, y + 1);
        }
    }
    return e;
}

Extent extent_of(const wxImage& image, int palette_index) {
    const RGBColor c = process_palette().rgb(palette_index);
    return extent_of(image, c.r, c.g, c.b);
}

/// Pixels that are not white outside all the rectangles.
long non_white_outside(const wxImage& image, const std::vector<wxRect>& inside) {
    long n = 0;
    const unsigned char* p = image.GetData();
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x, p += 3) {
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
            bool covered = false;
            for (const wxRect& r : inside) covered = covered || r.Contains(x, y);
            n += covered ? 0 : 1;
        }
    }
    return n;
}

/// The colour fills the rectangle, give or take a pixel at its edges.
void expect_fills(const Extent& e, int x0, int y0, int x1, int y1, const char* what) {
    EXPECT_NEAR(e.x0, x0, 1) << what;
    EXPECT_NEAR(e.y0, y0, 1) << what;
    EXPECT_NEAR(e.x1, x1, 1) << what;
    EXPECT_NEAR(e.y1, y1, 1) << what;
    EXPECT_GE(e.count, static_cast<long>(x1 - x0 - 2) * (y1 - y0 - 2)) << what;
}

/// A job page of job heat with a two-pane panel in a frame; pane 1 shows a
/// page whose lists are filled with palette colours 3 (data), 4 (labels),
/// 5 (header) and 6 (footer), where asked.
class PrintFixture : public testing::Test {
protected:
    void SetUp() override {
        item.name.assign("heat");
        frame = new wxFrame(nullptr, wxID_ANY, "print");
        page = new GUIPage(frame, &item, true, wxDefaultPosition, wxDefaultSize);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(page, 1, wxEXPAND, 0);
        frame->SetSizer(sizer);
        frame->SetClientSize(800, 600);
        frame->Show();
        page->plot_panel->createplotpanel(2, 0);
        page->plot_panel->GUIdisplayall();
        pane = page->plot_panel->getplot(1);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(run_until(
            [&] { return pane->IsShownOnScreen() && pane->GetClientSize().x > 0; }, 3000));
        for (int k = 0; k < 4; ++k) {
            const RGBColor c = process_palette().rgb(3 + k);
            ASSERT_FALSE(c.r == 255 && c.g == 255 && c.b == 255) << k;
        }
    }
    void TearDown() override {
        pane->show_page(nullptr);
        frame->Destroy();
        run_until([] { return false; }, 50);
    }
    /// The pane's page with list k (0 data ... 3 footer) filled when `filled[k]`.
    void show(const std::vector<bool>& filled) {
        for (int k = 0; k < 4; ++k) {
            if (!filled[k]) continue;
            DrawList* list = shown.list(k + 1);
            list->color(3 + k, 3 + k);
            list->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
        }
        shown.swap();
        pane->show_page(&shown);
    }
    /// Page 1 of the pane's printout on a white 1000 x 800 memory page.
    wxImage printed(bool* result = nullptr) {
        wxBitmap bitmap(1000, 800);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            vtrlPrintout printout("heat_01", pane);
            printout.SetDC(&dc);
            const bool ok = printout.OnPrintPage(1);
            if (result) *result = ok;
            printout.SetDC(nullptr);
        }
        return bitmap.ConvertToImage();
    }

    PageItem item;
    wxFrame* frame = nullptr;
    GUIPage* page = nullptr;
    PlotPane* pane = nullptr;
    PageList shown;
};

}  // namespace

TEST_F(PrintFixture, OnePageWithFourAreas) {
    vtrlPrintout printout("heat_01", pane);
    EXPECT_EQ(printout.GetTitle(), "heat_01");
    int min = 0, max = 0, from = 0, to = 0;
    printout.GetPageInfo(&min, &max, &from, &to);
    EXPECT_EQ(std::vector<int>({min, max, from, to}), std::vector<int>({1, 1, 1, 1}));
    EXPECT_TRUE(printout.HasPage(1));
    EXPECT_FALSE(printout.HasPage(2));
    EXPECT_FALSE(printout.HasPage(0));
    EXPECT_FALSE(printout.OnPrintPage(1));  // no device context yet

    show({true, true, true, true});
    bool ok = false;
    const wxImage page_image = printed(&ok);
    EXPECT_TRUE(ok);
    expect_fills(extent_of(page_image, 3), 20, 48, 660, 728, "data");
    expect_fills(extent_of(page_image, 4), 680, 48, 1000, 728, "labels");
    expect_fills(extent_of(page_image, 5), 0, 0, 1000, 48, "header");
    expect_fills(extent_of(page_image, 6), 0, 728, 1000, 800, "footer");
}

TEST_F(PrintFixture, EmptyListsLeaveTheirAreasBlank) {
    struct Row {
        std::vector<bool> filled;
    };
    const Row rows[] = {{{true, false, false, false}},
                        {{false, true, false, true}},
                        {{false, false, false, false}}};
    const int areas[4][4] = {
        {20, 48, 660, 728}, {680, 48, 1000, 728}, {0, 0, 1000, 48}, {0, 728, 1000, 800}};
    for (const Row& row : rows) {
        shown.clear_display();
        show(row.filled);
        bool ok = false;
        const wxImage image = printed(&ok);
        EXPECT_TRUE(ok);
        std::vector<wxRect> drawn;
        for (int k = 0; k < 4; ++k) {
            const Extent e = extent_of(image, 3 + k);
            if (row.filled[k]) {
                expect_fills(e, areas[k][0], areas[k][1], areas[k][2], areas[k][3], "area");
                drawn.push_back(wxRect(wxPoint(areas[k][0], areas[k][1]),
                                       wxPoint(areas[k][2] - 1, areas[k][3] - 1))
                                    .Inflate(1));
            } else {
                EXPECT_EQ(e.count, 0) << k;
            }
        }
        // Everything else stays white (the fills' edges may be blended).
        EXPECT_EQ(non_white_outside(image, drawn), 0);
    }
    // A pane without a page prints a blank page.
    pane->show_page(nullptr);
    bool ok = false;
    EXPECT_EQ(non_white_outside(printed(&ok), {}), 0);
    EXPECT_TRUE(ok);
}

TEST_F(PrintFixture, OpenGLPanePrintsItsViewAsABitmap) {
    show({true, true, false, false});
    pane->gl_page = 1;
    pane->showgl(true);
    ASSERT_TRUE(run_until([&] { return pane->canvas->IsShownOnScreen(); }, 3000));
    ASSERT_TRUE(run_until([&] { return pane->canvas->make_current(); }, 3000));
    // The view as it stands now: cleared to pure green.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    const wxImage image = printed();
    const Extent green = extent_of(image, 0, 255, 0);
    // Scaling the bitmap may blend its outermost pixels.
    EXPECT_NEAR(green.x0, 20, 2);
    EXPECT_NEAR(green.y0, 48, 2);
    EXPECT_NEAR(green.x1, 660, 2);
    EXPECT_NEAR(green.y1, 728, 2);
    EXPECT_GE(green.count, 636L * 676);
    EXPECT_EQ(extent_of(image, 3).count, 0);  // the 2-D data list is not drawn
    expect_fills(extent_of(image, 4), 680, 48, 1000, 728, "labels");
}

TEST_F(PrintFixture, PrintAsksInLandscapeAndKeepsTheProgramsOrientation) {
    show({true, false, false, false});
    wxPrintData* data = gui_windows().print_data;
    ASSERT_NE(data, nullptr);
    data->SetOrientation(wxPORTRAIT);
    struct Row {
        int answer;
        const char* box;  ///< the message box shown, or null
    };
    const Row rows[] = {
        {wxID_CANCEL, nullptr},
        {wxID_NO, "Printing: Printing error. Check your settings and your printer."},
        {wxID_OK, nullptr}};
    for (const Row& row : rows) {
        std::vector<std::string> boxes;
        {
            AnswerHook hook;
            hook.expect<wxPrintDialogBase>([&](wxPrintDialogBase* dialog) {
                EXPECT_EQ(dialog->GetPrintDialogData().GetPrintData().GetOrientation(),
                          wxLANDSCAPE);
                return row.answer;
            });
            if (row.box) {
                hook.expect<wxMessageDialog>([&](wxMessageDialog* box) {
                    boxes.push_back(box->GetTitle().utf8_string() + ": " +
                                    box->GetMessage().utf8_string());
                    return wxID_OK;
                });
            }
            pane->print();
        }
        EXPECT_EQ(boxes, row.box ? std::vector<std::string>{row.box} : std::vector<std::string>{})
            << row.answer;
        EXPECT_EQ(data->GetOrientation(), wxPORTRAIT) << row.answer;
    }
    // Without a page-list handle nothing is asked.
    pane->show_page(nullptr);
    pane->set_page_handle(nullptr);
    AnswerHook hook;
    pane->print();
    pane->preview();
}

TEST_F(PrintFixture, PreviewTakesTheMainWindowsPlace) {
    show({true, true, true, true});
    wxPrintData* data = gui_windows().print_data;
    ASSERT_NE(data, nullptr);
    data->SetOrientation(wxPORTRAIT);
    wxWindow* main = gui_windows().main_window;
    ASSERT_NE(main, nullptr);
    pane->preview();
    auto* preview = shown_box<wxPreviewFrame>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetTitle(), "Print Preview");
    EXPECT_EQ(preview->GetName(), "frame");
    EXPECT_EQ(preview->GetParent(), pane);
    EXPECT_TRUE(preview->HasFlag(wxFRAME_FLOAT_ON_PARENT));
    EXPECT_EQ(preview->GetPosition(), main->GetPosition());
    EXPECT_EQ(preview->GetSize(), main->GetSize());
    wxPrintPreviewBase* shown_preview = preview->*(&PreviewOf::m_printPreview);
    ASSERT_NE(shown_preview, nullptr);
    EXPECT_EQ(shown_preview->GetMaxPage(), 1);
    EXPECT_NE(shown_preview->GetPrintoutForPrinting(), nullptr);
    EXPECT_EQ(shown_preview->GetPrintDialogData().GetPrintData().GetOrientation(), wxLANDSCAPE);
    EXPECT_EQ(data->GetOrientation(), wxPORTRAIT);
    // Application-modal: the other windows wait until it closes.
    EXPECT_FALSE(main->IsEnabled());
    preview->Close(true);
    EXPECT_TRUE(run_until([] { return shown_box<wxPreviewFrame>() == nullptr; }, 3000));
    EXPECT_TRUE(main->IsEnabled());
}
