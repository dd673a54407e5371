// The header and footer texts of a plot page, the report and integral lines
// and the one-line message pages, read back from a recording drawing.
#include <gtest/gtest.h>

#include <string>

#include "PlotTesting.h"
#include "host/GlobalData.h"
#include "expr/Tree.h"

using plot_testing::PageRecorder;
using plot_testing::PlotFixture;

namespace {

// Shared by the tests and parameterised suites below: label() makes the plot write its page texts,
// and the assertions read them back by list number, 3 for the header and 4 for the footer.
class PlotLabels : public PlotFixture {
protected:
    /// The footer list's text at height y; "" when none.
    static std::string footer_at(Plot& p, double y) {
        // Footer rows lie at whole heights (2 for the status, 1 and 0 below it), so comparing
        // doubles with == is exact. The first text on a row wins.
        for (const PageRecorder::Text& t : page(p).in_list(4)) {
            if (t.at.y == y) return t.text;
        }
        return "";
    }
    // The reports flag goes straight to plot_labels; with the default, a plot's report line is not
    // asked for.
    void label(Plot& p, bool reports = false) {
        BorrowedEvaluator e(ctx_->index);
        p.plot_labels(reports, *e);
    }
};

TEST_F(PlotLabels, TheHeaderHoldsTitleStampAndProgram) {
    problem_->title.assign("Heat flow");
    problem_->run_time_stamp.assign("12:00:00 27/12/2026");
    Plot& p = plot(PlotKinds::contour);
    p.style.text_color = 7;
    label(p);
    const std::vector<PageRecorder::Text> header = page(p).in_list(3);
    // Stops the test here on a wrong count, since the loop below indexes all three entries.
    ASSERT_EQ(header.size(), 3u);
    // The order matters, as entry k is compared with the k-th text drawn. The h column is the
    // horizontal anchor: 0 goes with the text at the left edge x = 0, 1 with those at x = 1.
    const struct {
        const char* text;
        double x, y, h;
    } want[] = {{"Heat flow", 0, 0.3, 0},
                {"12:00:00 27/12/2026", 1, 1, 1},
                {global_data().title_and_version.c_str(), 1, 0, 1}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(want[k].text);
        EXPECT_EQ(header[k].text, want[k].text);
        EXPECT_EQ(header[k].at.x, want[k].x);
        EXPECT_EQ(header[k].at.y, want[k].y);
        EXPECT_EQ(header[k].h, want[k].h);
        EXPECT_EQ(header[k].v, 0);
        EXPECT_EQ(header[k].size, 2);  // the header size 2.5 truncated
        EXPECT_EQ(header[k].colour, 7);
        EXPECT_EQ(header[k].window.ymax, 2);
    }
    const std::vector<PageRecorder::Text> footer = page(p).in_list(4);
    ASSERT_EQ(footer.size(), 1u);
    EXPECT_EQ(footer[0].text, "STATUS");
    EXPECT_EQ(footer[0].size, 4);
    EXPECT_EQ(footer[0].window.ymax, 3);
    // The footer window is three rows high, so the status at y = 2 takes the top row and leaves 1
    // and 0 for reports and integrals.
    EXPECT_EQ(footer[0].at.x, 0);
    EXPECT_EQ(footer[0].at.y, 2);
}

// Mode 0 and stage_count 0 each mean that their part of the footer is left out.
struct FooterCase {
    const char* label;
    int mode;
    double re, im;
    int stage_count, stage;
    const char* want;
};

class Footer : public PlotLabels, public testing::WithParamInterface<FooterCase> {};

TEST_P(Footer, AppendsModeAndStage) {
    const FooterCase& c = GetParam();
    problem_->eigenvalues_real.resize(3, 3);
    problem_->eigenvalues_imag.resize(3, 3);
    // Eigenvalues are indexed by mode number, so the values go in entry 2, the one nonzero mode
    // the cases use.
    problem_->eigenvalues_real[2] = c.re;
    problem_->eigenvalues_imag[2] = c.im;
    problem_->stage_count = c.stage_count;
    problem_->stage = c.stage;
    Plot& p = plot(PlotKinds::contour);
    p.mode = static_cast<int16_t>(c.mode);
    label(p);
    // The whole string is compared, blanks included. The eigenvalue text ends in two blanks and
    // the stage text begins with one, which gives three between them when both appear.
    EXPECT_EQ(footer_at(p, 2), c.want);
}

// The plain case has eigenvalue 2.5 + 1i stored, yet mode 0 keeps it out of the footer. An
// imaginary part of 2.5e-12 beside 2.5, a ratio of 1e-12, prints as real, while 0.5 gives the
// bracketed pair. A positive value keeps a blank where -4 has its sign.
INSTANTIATE_TEST_SUITE_P(
    Plots, Footer,
    testing::Values(
        FooterCase{"plain", 0, 2.5, 1, 0, 0, "STATUS"},
        FooterCase{"real_eigenvalue", 2, 2.5, 0, 0, 0, "STATUS Mode 2 Lambda= 2.500000  "},
        FooterCase{"negligible_imaginary_part", 2, 2.5, 2.5e-12, 0, 0,
                   "STATUS Mode 2 Lambda= 2.500000  "},
        FooterCase{"complex_eigenvalue", 2, 2.5, 0.5, 0, 0, "STATUS Mode 2 Lambda=( 2.500000, 0.500000)  "},
        FooterCase{"staged", 0, 0, 0, 3, 2, "STATUS Stage 2"},
        FooterCase{"modal_and_staged", 2, -4, 0, 3, 1, "STATUS Mode 2 Lambda=-4.000000   Stage 1"}),
    [](const testing::TestParamInfo<FooterCase>& info) { return std::string(info.param.label); });

TEST_F(PlotLabels, ReportsGoAboveTheIntegrals) {
    Plot& p = plot(PlotKinds::contour);
    p.report_names.append("a");
    p.report_names.append("b");
    p.report_names.append("note");
    // The three rows match the three names and cover one value, two values joined by a comma, and
    // none: row 3 stays empty, so "note" prints without an equals sign.
    p.report_values.resize(3, 3);
    p.report_values.rows[1].push(new Tree(1.5));
    p.report_values.rows[2].push(new Tree(2.0));
    p.report_values.rows[2].push(new Tree(3.0));
    p.integrate = 1;
    // A single expression gives a plain "Integral=" without an index; the suite below covers the
    // numbered form.
    p.expr_count = 1;
    p.integrals.resize(1, 1);
    p.integrals[1] = 1.0 / 3;
    label(p, true);
    EXPECT_EQ(footer_at(p, 1), "   a=  1.500000  b=  2.000000,  3.000000  note  ");
    EXPECT_EQ(footer_at(p, 0), "Integral= 0.33333333");

    // Without the request the report line is left out and the integrals move up.
    Plot& q = plot(PlotKinds::contour);
    q.report_names.append("a");
    q.integrate = 1;
    q.expr_count = 1;
    q.integrals.resize(1, 1);
    q.integrals[1] = 2;
    label(q, false);
    EXPECT_EQ(footer_at(q, 1), "Integral= 2");
    // Status and integrals make two texts, so the omitted report line leaves no blank text behind,
    // which footer_at could not tell from a missing one.
    EXPECT_EQ(page(q).in_list(4).size(), 2u);
}

// The unnamed namespace keeps this type local to its source file, so a struct of the same name
// elsewhere in the tests can have other fields.
struct IntegralCase {
    const char* label;
    int system, dimension;
    PlotKind kind;
    bool surface, cut;
    const char* prefix;
};

class IntegralNames : public PlotLabels, public testing::WithParamInterface<IntegralCase> {};

TEST_P(IntegralNames, NameTheIntegralByGeometry) {
    const IntegralCase& c = GetParam();
    problem_->metric.system = c.system;
    problem_->dimension = c.dimension;
    Plot& p = plot(c.kind);
    p.integrate = 1;
    p.surface_integral = c.surface;
    p.plotbase->oncutplane = c.cut;
    // Two expressions bring out the indices and show that the prefix is repeated before each
    // integral, as in "Area_Integral(1)= 1  Area_Integral(2)= 2".
    p.expr_count = 2;
    p.integrals.resize(2, 2);
    p.integrals[1] = 1;
    p.integrals[2] = 2;
    label(p);
    const std::string pre = c.prefix;
    EXPECT_EQ(footer_at(p, 1), pre + "Integral(1)= 1  " + pre + "Integral(2)= 2");
}

// In the axisymmetric systems 5 and 6 the surface flag raises the measure by one dimension: Area_
// becomes Vol_ for a contour and Line_ becomes Surf_ for an elevation. In the Cartesian plane the
// flag adds no prefix. On a 3-D cut the plot kind decides, with the flag off.
INSTANTIATE_TEST_SUITE_P(
    Plots, IntegralNames,
    testing::Values(
        IntegralCase{"axisymmetric_contour", 5, 2, PlotKinds::contour, false, false, "Area_"},
        IntegralCase{"axisymmetric_contour_volume", 6, 2, PlotKinds::contour, true, false, "Vol_"},
        IntegralCase{"axisymmetric_surface", 5, 2, PlotKinds::surface, false, false, "Area_"},
        IntegralCase{"axisymmetric_elevation", 5, 2, PlotKinds::elevation, false, false, "Line_"},
        IntegralCase{"axisymmetric_elevation_surface", 6, 2, PlotKinds::elevation, true, false,
                     "Surf_"},
        IntegralCase{"cartesian_plane", 2, 2, PlotKinds::contour, true, false, ""},
        IntegralCase{"three_d_cut_contour", 3, 3, PlotKinds::contour, false, true, "Surf_"},
        IntegralCase{"three_d_cut_elevation", 3, 3, PlotKinds::elevation, false, true, "Line_"}),
    [](const testing::TestParamInfo<IntegralCase>& info) { return std::string(info.param.label); });

// An index stays one character wide: 10 prints as A and 11 as B. The values are not assigned after
// the resize and are expected to read as 0.
TEST_F(PlotLabels, IntegralIndicesRunOnIntoLetters) {
    Plot& p = plot(PlotKinds::contour);
    p.integrate = 1;
    p.expr_count = 11;
    p.integrals.resize(11, 11);
    label(p);
    const std::string line = footer_at(p, 1);
    EXPECT_NE(line.find("Integral(9)= 0  Integral(A)= 0  Integral(B)= 0"), std::string::npos)
        << line;
}

TEST_F(PlotLabels, MessagePagesAreCentredRedAndShown) {
    const struct {
        void (Plot::*page)(DrawingTarget&);
        const char* text;
    } cases[] = {{&Plot::empty_plot, "EMPTY PLOT DOMAIN"},
                 {&Plot::unimplemented_plot, "UNIMPLEMENTED PLOT FORM"},
                 {&Plot::plot_crash, "ARITHMETIC ERROR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The fault flag is global and plot_crash leaves it at 2, so each case starts from 0 to
        // show what its own page does to it.
        global_data().arithmetic_fault = 0;
        Plot& p = plot(PlotKinds::contour);
        PageRecorder& D = page(p);
        (p.*c.page)(D);
        ASSERT_EQ(D.texts.size(), 1u);
        const PageRecorder::Text& t = D.texts[0];
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.list, 1);
        EXPECT_EQ(t.at.x, 0.5);
        EXPECT_EQ(t.at.y, 0.5);
        EXPECT_EQ(t.h, 0.5);
        EXPECT_EQ(t.v, 0.5);
        EXPECT_EQ(t.size, 20);
        EXPECT_EQ(t.colour, D.fixed_color(FixedColor::red));
        // In a window of 1 by 1 the anchor (0.5, 0.5) is the middle of the page, and h = v = 0.5
        // centres the text on it.
        EXPECT_EQ(t.window.xmax, 1);
        EXPECT_EQ(t.window.ymax, 1);
        EXPECT_EQ(D.shown, 1);
        EXPECT_EQ(global_data().arithmetic_fault.load(), c.page == &Plot::plot_crash ? 2 : 0);
    }
    // The last case is plot_crash, so without this reset its 2 would stay in the global flag for
    // later tests in the process.
    global_data().arithmetic_fault = 0;
}

TEST_F(PlotLabels, EveryPlotOwnsItsDrawing) {
    {
        Plot& p = plot(PlotKinds::contour);
        // The copy belongs to this pointer and not to the fixture's plots, so it dies at the end
        // of the block while the plot it came from lives on. That is why one drawing is destroyed
        // there and the second after plots.clear().
        std::unique_ptr<Plot> copy(p.replicate(2));
        EXPECT_NE(copy->drawing, nullptr);
        EXPECT_NE(copy->drawing, p.drawing);
        EXPECT_EQ(maker.made, 2);
    }
    EXPECT_EQ(maker.destroyed, 1);
    plots.clear();
    EXPECT_EQ(maker.destroyed, 2);
}

TEST_F(PlotLabels, WithoutAFooterSourceTheRunStatusIsShown) {
    DoPlot::set_footer_source(nullptr);
    problem_->job_name.assign("heat");
    problem_->grid_number = 2;
    Plot& p = plot(PlotKinds::contour);
    label(p);
    // rfind from position 0 can match nowhere but at the start, so this is a prefix test; the text
    // after the "P" is left unchecked.
    EXPECT_EQ(footer_at(p, 2).rfind("heat:  Grid#2  P", 0), 0u) << footer_at(p, 2);
}

}  // namespace
