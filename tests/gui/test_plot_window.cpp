// The plot window of a pane: its 2-D areas painted from a page, the value
// read-out under the mouse, the OpenGL view switch, and pictures of the
// page, also asked for from a job thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <GL/gl.h>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DrawList.h"
#include "FDrawing.h"
#include "GLCanvas.h"
#include "GuiTesting.h"
#include "PageList.h"
#include "PlotWindow.h"
#include "ThreadTesting.h"
#include "plot/Palette.h"

namespace fs = std::filesystem;

namespace {

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

/// A frame whose client area the plot window fills exactly.
class PaneFixture : public testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "pane");
        window = new PlotWindow(frame, "Caption", 0);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(window, 1, wxEXPAND, 0);
        frame->SetSizer(sizer);
        frame->SetClientSize(400, 300);
        frame->Show();
        run_until([&] { return window->GetClientSize() == wxSize(400, 300); }, 3000);
        folder = fs::temp_directory_path() / ("pane_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        frame->Destroy();
        run_until([] { return false; }, 50);
        fs::remove_all(folder);
    }
    /// A page whose data area is filled with palette colour 3 and whose
    /// data list carries the plot map.
    PageList* make_page(int flags, float x0, float xrange) {
        auto* page = new PageList;
        page->DataList->color(3, 3);
        page->DataList->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
        page->DataList->setplotmap(flags, x0, 0, xrange, 10);
        page->LabelList->pencolor(1);
        page->LabelList->line(0, 0, 1, 1);
        page->swap();
        return page;
    }
    void press(int x, int y) {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetPosition(wxPoint(x, y));
        window->data_area->OnLeftDown(down);
    }
    void release() {
        wxMouseEvent up(wxEVT_LEFT_UP);
        window->data_area->OnLeftUp(up);
    }
    std::string path(const char* name) const { return (folder / name).string(); }

    wxFrame* frame = nullptr;
    PlotWindow* window = nullptr;
    fs::path folder;
};

}  // namespace

TEST_F(PaneFixture, LayoutAndViewSwitch) {
    const wxSize data = window->data_area->GetSize();
    const wxSize labels = window->label_area->GetSize();
    EXPECT_NEAR(static_cast<double>(data.x) / labels.x, 2.0, 0.1);
    EXPECT_GT(window->header_area->GetSize().y, 0);
    EXPECT_EQ(window->caption_box->GetLabel(), "Caption");
    window->setcaption("Other");
    EXPECT_EQ(window->caption_box->GetLabel(), "Other");
    EXPECT_TRUE(window->data_area->HasFlag(wxWANTS_CHARS));
    EXPECT_EQ(window->data_area->GetBackgroundStyle(), wxBG_STYLE_PAINT);

    EXPECT_FALSE(window->isglview());
    EXPECT_FALSE(window->canvas->IsShown());
    window->showgl(true);
    EXPECT_TRUE(window->isglview());
    EXPECT_TRUE(window->canvas->IsShown());
    EXPECT_FALSE(window->data_area->IsShown());
    window->showgl(true);  // again: nothing changes
    EXPECT_TRUE(window->isglview());
    run_until([&] { return window->canvas->GetSize().x > 0; }, 2000);
    EXPECT_NEAR(window->canvas->GetSize().x, data.x, 1);
    window->showgl(false);
    EXPECT_FALSE(window->isglview());
    EXPECT_TRUE(window->data_area->IsShown());
}

TEST_F(PaneFixture, ReadOutOfTheDataValueUnderTheMouse) {
    const struct {
        int flags;
        float x0, xrange;
        double expected_x;
    } rows[] = {{8, 0, 10, 5.0}, {9, 0, std::log(1000.0f), std::sqrt(1000.0)}};
    for (const auto& row : rows) {
        PageList* page = make_page(row.flags, row.x0, row.xrange);
        window->show_page(page);
        const DrawList* list = page->DataList;
        // The toolkit paints when its frame clock says: wait for the replay.
        ASSERT_TRUE(run_until([&] { return list->pixel_sx > 0 && list->map_flags != 0; }, 5000));
        const int mx = list->pixel_ox + list->pixel_sx / 2;
        const int my = list->pixel_oy - list->pixel_sy / 2;
        press(mx, my);
        LittlePrintoutWindow* readout = window->data_area->readout;
        ASSERT_NE(readout, nullptr);
        // Half a pixel of the mapping either way.
        const double pixel = row.xrange / list->pixel_sx;
        const double tolerance = row.flags & 1 ? row.expected_x * (std::exp(pixel) - 1) : pixel;
        EXPECT_NEAR(readout->x, row.expected_x, tolerance);
        EXPECT_NEAR(readout->y, 5.0, 10.0 / list->pixel_sy);
        const wxPoint at = window->data_area->GetPosition();
        EXPECT_EQ(readout->GetPosition(), wxPoint(at.x + mx + 15, at.y + my + 10));
        // Sized to its "%g, %g" text once painted.
        EXPECT_TRUE(run_until([&] { return readout->GetSize().x > 2; }, 5000));
        release();
        EXPECT_EQ(window->data_area->readout, nullptr);
        // Outside the mapped part: no read-out.
        press(list->pixel_ox - 3, my);
        EXPECT_EQ(window->data_area->readout, nullptr);
        release();
        window->show_page(nullptr);
        delete page;
    }
}

TEST_F(PaneFixture, PicturesOfThePage) {
    PageList* page = make_page(8, 0, 10);
    window->show_page(page);
    PlotWindow::exportplot(window, path("picture").c_str(), 5, 1024, 1);
    PlotWindow::exportplot(window, path("picture.PNG").c_str(), 4, 1024, 1);
    PlotWindow::exportplot(window, path("picture").c_str(), 2, 1024, 1);
    PlotWindow::exportplot(window, path("picture").c_str(), 3, 1024, 1);
    EXPECT_TRUE(fs::exists(path("picture.jpg")));
    EXPECT_TRUE(fs::exists(path("picture.PNG")));
    EXPECT_FALSE(fs::exists(path("picture.PNG.png")));
    EXPECT_TRUE(fs::exists(path("picture.eps")));
    EXPECT_TRUE(fs::exists(path("picture.svg")));
    // A 400 x 300 pane at width 1024: a 1024 x 768 page, its data area in
    // the export page's place.
    EXPECT_EQ(shell("identify -format '%w %h' " + path("picture.PNG")), "1024 768");
    const RGBColor red = process_palette().rgb(3);
    const std::string expected = "(" + std::to_string(red.r) + "," + std::to_string(red.g) + "," +
                                 std::to_string(red.b) + ")";
    const std::string inside =
        shell("convert " + path("picture.PNG") + " -format '%[pixel:p{348,372}]' info:");
    EXPECT_NE(inside.find(expected), std::string::npos) << inside;
    const std::string outside =
        shell("convert " + path("picture.PNG") + " -format '%[pixel:p{900,20}]' info:");
    EXPECT_NE(outside.find("255,255,255"), std::string::npos) << outside;

    // From a job thread: through the queue, returning once the file is there.
    std::atomic<bool> done{false};
    bool there = false;
    Worker worker([&] {
        PlotWindow::exportplot(window, path("fromjob").c_str(), 4, 800, 1);
        there = fs::exists(path("fromjob.png"));
        done = true;
    });
    ASSERT_EQ(worker.start(), 0);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    worker.wait();
    EXPECT_TRUE(there);
    EXPECT_EQ(shell("identify -format '%w %h' " + path("fromjob.png")), "800 600");

    window->show_page(nullptr);
    delete page;
    PlotWindow::exportplot(window, path("nothing").c_str(), 4, 1024, 1);
    EXPECT_FALSE(fs::exists(path("nothing.png")));
}

TEST_F(PaneFixture, OpenGLPageExportsTheCanvasImage) {
    PageList* page = make_page(8, 0, 10);
    window->show_page(page);
    window->gl_page = 1;
    window->showgl(true);
    ASSERT_TRUE(run_until([&] { return window->canvas->IsShownOnScreen(); }, 3000));
    ASSERT_TRUE(run_until([&] { return window->canvas->make_current(); }, 3000));
    // A canvas cleared to pure green: its image takes the data area.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    PlotWindow::exportplot(window, path("gl").c_str(), 4, 1000, 1);
    ASSERT_TRUE(fs::exists(path("gl.png")));
    const std::string inside =
        shell("convert " + path("gl.png") + " -format '%[pixel:p{340,372}]' info:");
    EXPECT_NE(inside.find("(0,255,0)"), std::string::npos) << inside;
    window->show_page(nullptr);
    delete page;
}

TEST_F(PaneFixture, DrawingOfAJobExportsThroughItsPane) {
    std::atomic<bool> done{false};
    bool there = false;
    Worker worker([&] {
        {
            // Its page goes on the GUI thread too: the drawing ends before
            // the test stops serving the queue.
            FDrawing drawing(window, nullptr);
            drawing.page->DataList->color(3, 3);
            drawing.page->DataList->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
            drawing.page->show_swap();
            drawing.exportplot(path("drawing").c_str(), 5, 640, 1);
            there = fs::exists(path("drawing.jpg"));
        }
        done = true;
    });
    ASSERT_EQ(worker.start(), 0);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    worker.wait();
    EXPECT_TRUE(there);
    EXPECT_EQ(shell("identify -format '%w %h' " + path("drawing.jpg")), "640 480");
    // The drawing's page went with it: the pane shows none.
    EXPECT_EQ(window->page(), nullptr);
}

TEST_F(PaneFixture, ADamagedPageIsReportedOnceAndTheProgramGoesOn) {
    // Hand-made lists as a damaged plot file gives them: a 2-D page whose
    // data list stops the replay part way, and a 3-D page whose box op has
    // five words instead of six.
    auto damaged_2d = [] {
        auto* page = new PageList;
        page->DataList->color(3, 3);
        page->DataList->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
        page->DataList->put_op(DLflood, 0);
        page->swap();
        return page;
    };
    auto damaged_3d = [] {
        auto* page = new PageList;
        page->DataList->put_op(DLglBoundBox, 5);
        for (float v : {0.f, 1.f, 0.f, 1.f, 0.f}) page->DataList->put_float(v);
        page->swap();
        return page;
    };
    const struct {
        const char* name;
        PageList* (*make)();
        bool gl;
        const char* message;
    } cases[] = {
        {"2-D", +damaged_2d, false, "FLOOD NOT SUPPORTED"},
        {"3-D", +damaged_3d, true, "Drawlist DLglBoundBox Inconsistency!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PageList> page(c.make());
        std::vector<std::string> boxes;
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (innerDialog* box = shown_box<innerDialog>()) {
                boxes.push_back(box->GetTitle().utf8_string() + ": " + label_of(box));
                ::press(box, wxID_YES);
            }
        });
        poll.Start(20);
        window->gl_page = c.gl ? 1 : 0;
        window->showgl(c.gl);
        window->show_page(page.get());
        ASSERT_TRUE(run_until([&] { return !boxes.empty(); }, 5000));
        EXPECT_EQ(boxes[0].rfind("Error: ", 0), 0u) << boxes[0];
        EXPECT_NE(boxes[0].find(c.message), std::string::npos) << boxes[0];
        // More paints of the same page fail alike, but say nothing more: a
        // marker queued after them runs after any box they would queue.
        for (int k = 0; k < 3; ++k) {
            window->Refresh();
            window->Update();
        }
        bool marker = false;
        window->CallAfter([&] { marker = true; });
        ASSERT_TRUE(run_until([&] { return marker; }, 5000));
        EXPECT_EQ(boxes.size(), 1u);
        if (!c.gl) {
            // What was drawn before the failure stays.
            wxClientDC screen(window->data_area);
            const wxSize size = window->data_area->GetClientSize();
            wxBitmap copy(size.x, size.y, 24);
            {
                wxMemoryDC dc(copy);
                dc.Blit(0, 0, size.x, size.y, &screen, 0, 0);
            }
            const wxImage image = copy.ConvertToImage();
            const int x = size.x / 2, y = size.y / 2;
            EXPECT_FALSE(image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 255 &&
                         image.GetBlue(x, y) == 255);
        }
        // The window goes on: a sound page paints, and reports nothing.
        std::unique_ptr<PageList> sound(make_page(0, 0, 1));
        window->showgl(false);
        window->gl_page = 0;
        window->show_page(sound.get());
        window->Update();
        marker = false;
        window->CallAfter([&] { marker = true; });
        ASSERT_TRUE(run_until([&] { return marker; }, 5000));
        EXPECT_EQ(boxes.size(), 1u);
        poll.Stop();
        window->show_page(nullptr);
    }
}
