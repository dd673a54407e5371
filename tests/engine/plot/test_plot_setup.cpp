// What every plot family does first: set-up, the range adjustment before
// levels are chosen, the log-axis check and quoted column names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "PlotTesting.h"
#include "host/GlobalData.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "expr/TreeOp.h"
#include "plot/PlotMesh.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/RTException.h"

using eval_testing::place;
using plot_testing::PlotFixture;

namespace {

// ---- ranger

struct RangeCase {
    // Becomes the generated test name, so it must be unique in its list and hold only letters,
    // digits and underscores.
    const char* label;
    PlotKind kind;
    // Bit mask of the logarithmic axes: 1 for x, 2 for y, 4 for z. The values of a contour answer
    // to 4, those of an elevation or history to 2.
    uint8_t log_axes;
    // How far a log range may reach below its maximum: 3 decades under 10 put the floor at 10 /
    // 10^3 = 1e-2.
    int decades;
    // Holds the level limits as given, even where the data go beyond them.
    bool fixed;
    // Level limits of 1e300 and -1e300, minimum above maximum, stand for no given range; the data
    // then decide.
    double level_min, level_max, data_min, data_max;
    int n;
    double want_min, want_max;
    int want_n;
};

class Ranger : public PlotFixture, public testing::WithParamInterface<RangeCase> {};

// The tolerance is relative to the wanted limit, so a limit wanted as 0 must be met exactly.
TEST_P(Ranger, AdjustsTheLevelRange) {
    const RangeCase& c = GetParam();
    Plot& p = plot(c.kind);
    p.log_axes = c.log_axes;
    p.log_decades = static_cast<int16_t>(c.decades);
    p.fixed_range = c.fixed;
    PlotRange r;
    r.level_min = c.level_min;
    r.level_max = c.level_max;
    r.data_min = c.data_min;
    r.data_max = c.data_max;
    // ranger changes r in place and returns the level count, so it has to run before the limits
    // are compared.
    EXPECT_EQ(p.ranger(r, c.n), c.want_n);
    // Exact for the plain cases; the centred and log limits are one rounding off.
    EXPECT_NEAR(r.level_min, c.want_min, 1e-15 * std::fabs(c.want_min));
    EXPECT_NEAR(r.level_max, c.want_max, 1e-15 * std::fabs(c.want_max));
}

// Data from 1 to top span just 1e-8. ranger widens that to 1e-4 * top, roughly 0.99995 to 1.00005,
// and cuts the level count to 2.
constexpr double top = 1.00000001;
constexpr double mid = (1 + top) / 2;

INSTANTIATE_TEST_SUITE_P(
    Plots, Ranger,
    testing::Values(
        RangeCase{"tiny_span_without_range", PlotKinds::contour, 0, 15, false, 1e300, -1e300, 1,
                  top, 32, mid - 5e-5 * top, mid + 5e-5 * top, 2},
        RangeCase{"tiny_span_just_below_ten_thousand_levels", PlotKinds::contour, 0, 15, false,
                  1e300, -1e300, 1, top, 9999, mid - 5e-5 * top, mid + 5e-5 * top, 2},
        RangeCase{"range_is_a_least_extent", PlotKinds::contour, 0, 15, false, 0, 1, 0, 2, 32, 0, 2,
                  32},
        RangeCase{"fixed_range_is_kept", PlotKinds::contour, 0, 15, true, 0, 1, 0, 2, 32, 0, 1, 32},
        RangeCase{"log_values_of_a_contour", PlotKinds::contour, 4, 3, false, 1e300, -1e300, 1e-9,
                  10, 32, 1e-2, 10, 32},
        RangeCase{"log_y_of_an_elevation", PlotKinds::elevation, 2, 3, false, 1e300, -1e300, 1e-9,
                  10, 32, 1e-2, 10, 32},
        RangeCase{"log_y_of_a_history", PlotKinds::history, 2, 2, false, 1e300, -1e300, 1e-9, 10,
                  32, 1e-1, 10, 32},
        // The value axis of an elevation is its y axis, not bit 2.
        RangeCase{"bit_two_is_not_an_elevations_value_axis", PlotKinds::elevation, 4, 3, false,
                  1e300, -1e300, 1e-9, 10, 32, 1e-9, 10, 32},
        RangeCase{"log_minimum_above_the_floor_stays", PlotKinds::contour, 4, 3, false, 1e300,
                  -1e300, 0.5, 10, 32, 0.5, 10, 32}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.label); });

// ---- plot_setup

class PlotSetup : public PlotFixture {};

// Also shows that limits are worked out anew on each setup: trees added after the first call take
// effect in the second.
TEST_F(PlotSetup, RangeLimitsComeFromTheRangeTreesOrStartEmpty) {
    Plot& p = plot(PlotKinds::contour);
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(p.range.level_min, 1e300);
    EXPECT_EQ(p.range.level_max, -1e300);
    p.range_min = eval_testing::Reader("1 + 1").read();
    p.range_max = eval_testing::Reader("2 * 3").read();
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(p.range.level_min, 2);
    EXPECT_EQ(p.range.level_max, 6);
    EXPECT_EQ(p.work_range.level_min, 2);
    EXPECT_EQ(p.work_range.level_max, 6);
    // The two setups so far passed false and were not counted; a first argument of true adds one
    // to draw_count per call.
    EXPECT_EQ(p.draw_count, 0);
    p.plot_setup(true, *e, *f);
    p.plot_setup(true, *e, *f);
    EXPECT_EQ(p.draw_count, 2);
}

TEST_F(PlotSetup, EqualRangeLimitsAreAScriptErrorAtTheMaximum) {
    Plot& p = plot(PlotKinds::contour);
    p.range_min = eval_testing::Reader("0").read();
    p.range_max = eval_testing::Reader("0").read();
    place(p.range_max, 7);
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    try {
        p.plot_setup(false, *e, *f);
        FAIL() << "accepted RANGE(0, 0)";
    } catch (const RTException& error) {
        EXPECT_STREQ(error.message.get(), "Zero Range Specified!");
        EXPECT_EQ(error.category, 100);
        // Stops the test on a missing location, because the next check dereferences it.
        ASSERT_TRUE(error.location);
        EXPECT_EQ(error.location->line, 7);
    }
}

TEST_F(PlotSetup, APlotWithoutBaseStops) {
    Plot& p = plot(PlotKinds::contour);
    p.plotbase = nullptr;
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    // error_of returns the message of the error raised by the call, or empty text if there is
    // none.
    EXPECT_PRED2(contains, error_of([&] { p.plot_setup(true, *e, *f); }), "No Pbase!");
}

TEST_F(PlotSetup, ABaseBoxOfZeroWidthTakesTheMeshBox) {
    auto mesh = std::make_unique<PlotMesh>(&slot_);
    mesh->bounds = DRect3{-1, -2, -3, 4, 5, 6};
    MeshEvaluation view(*mesh);
    problem_->mesh = &view;
    Plot& p = plot(PlotKinds::contour);
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    // An empty box (1e300, -1e300) has a width: it stays.
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(p.plotbase->zoombox.xmin, 1e300);
    // From x = 2 to x = 2 and y = 2 to y = 3: no width, though it has a height. That is enough for
    // all six limits to be replaced by those of the mesh.
    p.plotbase->zoombox = DRect3{2, 2, 0, 2, 3, 0};
    p.plot_setup(false, *e, *f);
    const DRect3& z = p.plotbase->zoombox;
    EXPECT_EQ(z.xmin, -1);
    EXPECT_EQ(z.ymin, -2);
    EXPECT_EQ(z.zmin, -3);
    EXPECT_EQ(z.xmax, 4);
    EXPECT_EQ(z.ymax, 5);
    EXPECT_EQ(z.zmax, 6);
    // The view is a local of this test, so the problem must drop its pointer before the test
    // returns.
    problem_->mesh = nullptr;
}

struct FramingCase {
    const char* label;
    // The base's own flag and a region list select the part box even when zoomed; the problem's
    // frame_to_part does so only without a zoom.
    bool base_flag, on_region, frame_to_part, zoomed;
    bool want;
};

class Framing : public PlotFixture, public testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, ChoosesThePartBox) {
    const FramingCase& c = GetParam();
    Plot& p = plot(PlotKinds::contour);
    p.plotbase->use_part_box = c.base_flag;
    if (c.on_region) p.plotbase->OnRegion.push(2);
    p.plotbase->zoomed = c.zoomed;
    problem_->frame_to_part = c.frame_to_part;
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    p.plot_setup(false, *e, *f);
    // The flag on the plot is the result; the one of the same name on the base is just one of the
    // inputs.
    EXPECT_EQ(p.use_part_box, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Plots, Framing,
    testing::Values(FramingCase{"nothing", false, false, false, false, false},
                    FramingCase{"the_base_asks", true, false, false, true, true},
                    FramingCase{"on_a_region", false, true, false, true, true},
                    FramingCase{"the_problem_frames_to_the_part", false, false, true, false, true},
                    FramingCase{"a_zoom_window_wins_over_the_problem", false, false, true, true,
                                false}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.label); });

// Two conditions have to meet: a dimension of 3, and a cut plane or a surface. The cut plane in
// 2-D therefore leaves localized at 0.
TEST_F(PlotSetup, OnlyThreeDimensionalCutsAndSurfacesAreLocalized) {
    Plot& p = plot(PlotKinds::contour);
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    p.plotbase->oncutplane = 1;
    problem_->dimension = 2;
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(p.localized, 0);
    problem_->dimension = 3;
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(p.localized, 1);
    p.plotbase->oncutplane = 0;
    p.plotbase->onsurface = 2;
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(p.localized, 1);
}

TEST_F(PlotSetup, AModalPlotBindsBothEvaluatorsToItsModeAtTimeZero) {
    SolutionSet mode1, mode2;
    // Place 0 is a filler, so that the mode number is the index: mode 2 finds mode2.
    problem_->mode_solutions = {nullptr, &mode1, &mode2};
    Plot& p = plot(PlotKinds::contour);
    p.mode = 2;
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    // Both evaluators start with no solution and time 5, so the values expected below must come
    // from plot_setup.
    e->set_solution(nullptr, 5);
    f->set_solution(nullptr, 5);
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(problem_->eigenmode, 2);
    EXPECT_EQ(e->solution, &mode2);
    EXPECT_EQ(f->solution, &mode2);
    EXPECT_EQ(e->time, 0);
    EXPECT_EQ(f->time, 0);

    // Mode 0 is stored too and binds nothing.
    Plot& plain = plot(PlotKinds::contour);
    plain.plot_setup(false, *e, *f);
    EXPECT_EQ(problem_->eigenmode, 0);
    // Still the set bound for mode 2: a plot of mode 0 leaves the evaluator as the previous setup
    // left it.
    EXPECT_EQ(e->solution, &mode2);

    // The list ends at index 2, so mode 3 has no entry and must be reported rather than looked up.
    p.mode = 3;
    EXPECT_PRED2(contains, error_of([&] { p.plot_setup(false, *e, *f); }),
                 "No solution set for mode 3");
    // The list points to locals of this test and is emptied before they go out of scope.
    problem_->mode_solutions.clear();
}

// Kept outside the test so that the hook below can count without capturing anything.
int fits_computed = 0;

TEST_F(PlotSetup, FitsAreValidatedExceptForHistories) {
    FitList list;
    const int n = list.new_item();
    list.item(n)->op = op_code(TreeOp::fitfun);
    problem_->fits = &list;
    // fit_hooks gives access to shared state. It is saved here and put back at the end, or later
    // tests would run the counting hook.
    const FitHooks saved = fit_hooks();
    fits_computed = 0;
    fit_hooks().fit = [](FitItem&, PDEData&, Evaluator&) { ++fits_computed; };
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    // The history goes first, while the fit has not been computed yet. A count of 0 then shows
    // that histories skip the fit, not that it was already valid.
    Plot& history = plot(PlotKinds::history);
    history.fits.push(n);
    history.plot_setup(false, *e, *f);
    EXPECT_EQ(fits_computed, 0);
    Plot& contour = plot(PlotKinds::contour);
    contour.fits.push(n);
    contour.plot_setup(false, *e, *f);
    EXPECT_EQ(fits_computed, 1);
    // The hook does nothing but count, so the valid mark is set by the validation around it.
    EXPECT_EQ(list.item(n)->valid, 1);
    fit_hooks() = saved;
    problem_->fits = nullptr;
}

TEST_F(PlotSetup, APenWidthIsHandedToTheDrawing) {
    Plot& p = plot(PlotKinds::contour);
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(page(p).pen_width, 0);
    // A changed width reaches the page with the next plot_setup, not at the assignment.
    p.penwidth = 3;
    p.plot_setup(false, *e, *f);
    EXPECT_EQ(page(p).pen_width, 3);
}

// ---- check_logs

struct LogCase {
    const char* label;
    // How many axes are tested, in the order x, y, z. With 1, a negative y or z keeps its log bit.
    int axes;
    uint8_t log_axes;
    double x, y, z;
    // The mask with the bits of the reverted axes cleared: 7 becomes 6 when x reverts and 1 when y
    // and z do.
    uint8_t want;
    // In the order the warnings are raised. The first letter also picks the value for the expected
    // log line.
    std::vector<std::string> axes_warned;
};

class LogCheck : public PlotFixture, public testing::WithParamInterface<LogCase> {};

// Zero reverts an axis just as a negative value does, although the message says Negative.
TEST_P(LogCheck, RevertsAxesThatCannotBeLogarithmic) {
    const LogCase& c = GetParam();
    problem_->no_dialogs = false;
    Plot& p = plot(PlotKinds::contour);
    p.log_axes = c.log_axes;
    p.check_logs(c.axes, c.x, c.y, c.z);
    EXPECT_EQ(p.log_axes, c.want);
    std::string logged;
    // Must hold before the loop, which indexes the recorded messages by the expected count.
    ASSERT_EQ(warnings.messages.size(), c.axes_warned.size());
    for (size_t k = 0; k < c.axes_warned.size(); ++k) {
        EXPECT_EQ(warnings.messages[k],
                  "Negative " + c.axes_warned[k] + " reverts to Linear scale");
        EXPECT_EQ(warnings.titles[k], global_data().program_title.c_str());
        EXPECT_EQ(warnings.kinds[k], dialog_warning);
    }
    const double value[3] = {c.x, c.y, c.z};
    // The dialog text leaves out the value, but the log line carries it, so the expected log is
    // put together here.
    for (const std::string& a : c.axes_warned) {
        char line[96];
        // a[0] - 'X' maps X, Y and Z to 0, 1 and 2, the place in value. For x = 0 the line starts
        // with "Negative X (0)".
        std::snprintf(line, sizeof line, "Negative %s (%g) reverts to Linear scale\n", a.c_str(),
                      value[a[0] - 'X']);
        logged += line;
    }
    EXPECT_EQ(out_.text(), logged);
}

INSTANTIATE_TEST_SUITE_P(
    Plots, LogCheck,
    testing::Values(LogCase{"loglog_x_at_zero", 2, 7, 0, 5, 0, 6, {"X"}},
                    LogCase{"nothing_tested_below_one", 0, 7, -1, -1, -1, 7, {}},
                    LogCase{"x_only", 1, 7, 1, -1, -1, 7, {}},
                    LogCase{"all_three", 3, 7, 1, -2, 0, 1, {"Y", "Z"}},
                    LogCase{"linear_axes_are_left_alone", 3, 0, -1, -1, -1, 0, {}},
                    LogCase{"positive_values_keep_the_log", 3, 7, 1e-30, 2, 3, 7, {}}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.label); });

// Reverting does not depend on warning: no_dialogs or silent removes the dialog and the log line,
// yet the axis still loses its bit.
TEST_F(PlotSetup, SilentRunsAndSuppressingProblemsRevertWithoutWarnings) {
    Plot& p = plot(PlotKinds::contour);
    problem_->no_dialogs = true;
    p.log_axes = 7;
    // Two axes are tested, x = 0 and y = 5, so just the x bit goes: 7 becomes 6.
    p.check_logs(2, 0, 5, 0);
    EXPECT_EQ(p.log_axes, 6);

    problem_->no_dialogs = false;
    global_data().silent = true;
    p.log_axes = 7;
    p.check_logs(2, 0, 5, 0);
    // A global setting, switched back before the checks so that it does not carry over into other
    // tests.
    global_data().silent = false;
    EXPECT_EQ(p.log_axes, 6);
    EXPECT_TRUE(warnings.messages.empty());
    EXPECT_EQ(out_.text(), "");
}

TEST(ScaleBox, ScalesAboutTheCentre) {
    DRect2 out{};
    // The centre is (2, 4) and the half sizes are 1 and 2. Times 1.5 they are 1.5 and 3, which
    // gives x from 0.5 to 3.5 and y from 1 to 7.
    Plot::scale_box(out, DRect2{1, 2, 3, 6}, 1.5);
    EXPECT_EQ(out.xmin, 0.5);
    EXPECT_EQ(out.ymin, 1);
    EXPECT_EQ(out.xmax, 3.5);
    EXPECT_EQ(out.ymax, 7);
}

// Plus, minus, star and parentheses call for quotes here; a slash does not, and an empty name
// stays empty.
TEST(QuoteName, QuotesNamesWithOperatorCharacters) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {{"a+b", "\"a+b\""},
                 {"ab", "ab"},
                 {"u-v", "\"u-v\""},
                 {"2*u", "\"2*u\""},
                 {"f(x)", "\"f(x)\""},
                 {"a/b", "a/b"},
                 {"", ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(Plot::quote_name(c.name).c_str(), c.want) << c.name;
    }
}

}  // namespace

namespace {

// Every family draws: a due plot without a mesh raises no error.
TEST_F(PlotSetup, EveryFamilyDrawsWithoutAMeshAndRaisesNothing) {
    const struct {
        PlotKind kind;
        const char* family;
    } cases[] = {{PlotKinds::mesh_mapped, "MeshPlot"}, {PlotKinds::surface, "SurfacePlot"},
                 {PlotKinds::vector, "VectorPlot"},      {PlotKinds::glgrid, "GLMeshPlot"},
                 {PlotKinds::glcontour, "GLContourPlot"}, {PlotKinds::glsurface, "GLSurfacePlot"}};
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    for (const auto& c : cases) {
        Plot& p = plot(c.kind);
        // The first argument is true, so the plots really are drawn; empty text from error_of
        // means that no error was raised.
        EXPECT_EQ(error_of([&] { p.do_plot(true, *e, *f); }), "") << c.family;
    }
}

}  // namespace
