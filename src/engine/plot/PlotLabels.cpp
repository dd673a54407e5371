// The header and footer texts of a plot page and the one-line message pages.
#include <cmath>
#include <cstdio>
#include <string>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "runtime/BString.h"
#include "runtime/TraceStack.h"

namespace {

/// A number as the problem's value formatter writes it.
std::string problem_number(PDEData& problem, Evaluator& evaluator, double x) {
    // The number is wrapped in a tree because format_value takes one; eigenvalues are thus written
    // by the same formatter as the report values.
    Tree value(x);
    BString text;
    problem.format_value(&value, evaluator, text);
    return text.c_str();
}

/// Eight significant digits.
std::string integral_number(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.8g", x);
    return text;
}

/// The name an integral is shown under, before "Integral".
const char* integral_prefix(const Plot& plot, const PDEData& problem) {
    // For systems 5 and 6 the name follows the plot kind and the surface_integral flag: a contour
    // gives "Vol_" with the flag and "Area_" without. Otherwise only a 3-D problem plotted on a
    // cut plane gets a prefix; every other case returns the empty string.
    const int system = problem.metric.system;
    if (system == 5 || system == 6) {
        if (plot.kind == PlotKinds::elevation) return plot.surface_integral ? "Surf_" : "Line_";
        if (plot.kind == PlotKinds::contour || plot.kind == PlotKinds::surface) {
            return plot.surface_integral ? "Vol_" : "Area_";
        }
        return "";
    }
    if (problem.dimension == 3 && plot.plotbase && plot.plotbase->oncutplane) {
        return plot.kind == PlotKinds::elevation ? "Line_" : "Surf_";
    }
    return "";
}

// One character per expression number: 9 gives '9', 10 gives 'A', 12 gives 'C'. Numbers above 35
// would run past 'Z'.
char index_digit(int i) {
    return i <= 9 ? static_cast<char>('0' + i) : static_cast<char>('A' + i - 10);
}

}  // namespace

// Writes the header into list 3 and the footer into list 4, each with its own window and font.
// Both need the drawing and the problem; without either the page gets no labels.
void Plot::plot_labels(bool with_reports, Evaluator& evaluator) {
    TRACE("Plot::plot_labels");
    PDEData* p = problem_data();
    if (!drawing || !p) return;
    DrawingTarget& D = *drawing;

    D.select_list(3);
    // The window is two units high, one for each text line, so the time stamp stands at y = 1 and
    // the version text at y = 0.
    D.set_window(DRect2{0, 0, 1, 2}, false);
    D.unclip();
    D.txfont(static_cast<int>(style.header_size), style.text_style, 0);
    D.txcolor(style.text_color, 0);
    D.txcenter(0, 0);
    D.text(DPoint2{0, 0.3}, p->title.c_str());
    D.txcenter(1, 0);
    D.text(DPoint2{1, 1}, p->run_time_stamp.c_str());
    D.text(DPoint2{1, 0}, global_data().title_and_version.c_str());

    D.select_list(4);
    // Three units for three lines: status at 2, reports at 1, integrals below them.
    D.set_window(DRect2{0, 0, 1, 3}, false);
    D.unclip();
    D.txfont(static_cast<int>(style.footer_size), style.text_style, 0);
    D.txcolor(style.text_color, 0);
    D.txcenter(0, 0);
    BString status, scratch;
    DoPlot::footer_text(*p, status, scratch);
    std::string footer = status.c_str();
    if (mode != 0) {
        footer += " Mode " + std::to_string(mode);
        // A mode beyond the stored eigenvalues is shown with 0 instead of reading past the end of
        // the vector.
        const double re = mode <= p->eigenvalues_real.length ? p->eigenvalues_real[mode] : 0;
        const double im = mode <= p->eigenvalues_imag.length ? p->eigenvalues_imag[mode] : 0;
        // The imaginary part appears only when it is more than rounding noise beside the real
        // part. With a real part of 4 the limit is 4e-9, so 1e-10 is left out; with a real part of
        // 0 any nonzero imaginary part is shown.
        if (std::fabs(im) > 1e-9 * std::fabs(re)) {
            footer += " Lambda=(" + problem_number(*p, evaluator, re) + "," +
                      problem_number(*p, evaluator, im) + ")  ";
        } else {
            footer += " Lambda=" + problem_number(*p, evaluator, re) + "  ";
        }
    }
    if (p->stage_count > 0) footer += " Stage " + std::to_string(p->stage);
    D.text(DPoint2{0, 2}, footer.c_str());

    // Integrals take the second line unless reports fill it; then they move down to y = 0.
    double integral_y = 1;
    if (with_reports && report_names.count > 0) {
        std::string line = "   ";
        for (int k = 1; k <= report_names.count; ++k) {
            line += report_names[k].c_str();
            // A report name without a row of values is still printed, only without the equals
            // sign. A row with two values reads "name= 1, 2".
            const treeVECTOR* row = k <= report_values.count ? &report_values.rows[k] : nullptr;
            for (int j = 1; row && j <= row->count; ++j) {
                BString value;
                p->format_value(row->items[j], evaluator, value);
                line += (j == 1 ? "= " : ", ");
                line += value.c_str();
            }
            line += "  ";
        }
        D.text(DPoint2{0, 1}, line.c_str());
        integral_y = 0;
    }
    // A HISTORY keeps its integrals per series in the print file: no line.
    if (integrate && integrals.length > 0) {
        const char* prefix = integral_prefix(*this, *p);
        std::string line;
        for (int i = 1; i <= expr_count; ++i) {
            if (i > 1) line += "  ";
            line += prefix;
            // A single expression gives "Integral= "; with several, each gets its index, as in
            // "Integral(2)= ". An expression without a stored integral shows 0.
            if (expr_count == 1) {
                line += "Integral= ";
            } else {
                line += "Integral(";
                line += index_digit(i);
                line += ")= ";
            }
            line += integral_number(i <= integrals.length ? integrals[i] : 0);
        }
        D.text(DPoint2{0, integral_y}, line.c_str());
    }
}

namespace {

// Writes one red text in the middle of list 1. With show false the swap is left to the caller, who
// can add to the page before it is displayed.
void message_page(const PlotStyle& style, DrawingTarget& D, const char* text, bool show = true) {
    D.select_list(1);
    D.set_window(DRect2{0, 0, 1, 1}, false);
    D.txcenter(0.5, 0.5);
    D.txfont(20, style.text_style, 0);
    D.txcolor(D.fixed_color(FixedColor::red), 0);
    D.text(DPoint2{0.5, 0.5}, text);
    if (show) D.swap_redraw();
}

}  // namespace

void Plot::empty_plot(DrawingTarget& target) {
    empty_plot(target, true);
}

void Plot::empty_plot(DrawingTarget& target, bool show) {
    message_page(style, target, "EMPTY PLOT DOMAIN", show);
}

void Plot::unimplemented_plot(DrawingTarget& target) {
    message_page(style, target, "UNIMPLEMENTED PLOT FORM");
}

void Plot::plot_crash(DrawingTarget& target) {
    global_data().arithmetic_fault = 2;
    message_page(style, target, "ARITHMETIC ERROR");
}
