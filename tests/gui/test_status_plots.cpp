// The side panel's history plots: what they store and trim, how they map
// and label their ranges, what they paint, their legend in a real window,
// and the engine's fronts reaching the calling job's plots.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <memory>
#include <string>

#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "StatusPlots.h"

namespace {

/// A shown frame to hold plots; destroyed after each test.
class PlotFixture : public testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "plots");
        frame->SetClientSize(300, 400);
        frame->Show();
    }
    void TearDown() override {
        frame->Destroy();
        run_until([] { return false; }, 30);
    }
    wxFrame* frame = nullptr;
};

using Construction = PlotFixture;

TEST_F(Construction, EachKindHasItsNameScaleAndLegend) {
    struct Case {
        StatusPlot* plot;
        const char* name;
        bool log;
        std::vector<std::string> legend;
    };
    const std::string fallback = "This is a dialog to explain status plots.";
    const Case cases[] = {
        {new NodeStatus(frame), "Nodes/Cells", false, {"--- Mesh Nodes", "--- Mesh Cells"}},
        {new ConvStatus(frame),
         "log Convergence",
         true,
         {"--- Conjugate Gradient Convergence error", "--- PDE Residual Error"}},
        {new ErrorStatus(frame),
         "log Error",
         true,
         {"--- Largest spatial error", "--- RMS spatial error", "--- Largest time error",
          "--- RMS time error", "--- RMS Front or Resolve error"}},
        {new TimeStatus(frame), "log Timestep", true, {"--- Timestep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusPlot& p = *c.plot;
        EXPECT_EQ(p.shown, 1);
        EXPECT_EQ(p.changed, 0);
        EXPECT_FALSE(p.IsShown());
        EXPECT_EQ(std::string(p.name.c_str()), c.name);
        EXPECT_EQ(p.group_box->GetLabel().utf8_string(), c.name);
        EXPECT_EQ(p.log_scale, c.log ? 1 : 0);
        EXPECT_EQ(p.trace_count, 0);
        EXPECT_EQ(p.xmin, 9.999999933815813e36);
        EXPECT_EQ(p.ymin, 9.999999933815813e36);
        EXPECT_EQ(p.xmax, -9.999999933815813e36);
        EXPECT_EQ(p.ymax, -9.999999933815813e36);
        ASSERT_NE(p.help.get(), nullptr);
        EXPECT_FALSE(p.help->IsShown());
        EXPECT_EQ(p.help->GetParent(), static_cast<wxWindow*>(gui_windows().main_window));
        for (int i = 0; i < 5; ++i) {
            const std::string want = i < int(c.legend.size()) ? c.legend[i] : fallback;
            EXPECT_EQ(std::string(p.help->lines[i].c_str()), want) << "line " << i;
        }
        EXPECT_EQ(std::string(p.help->bar_line.c_str()), "--- Errlim target");
    }
}

}  // namespace
