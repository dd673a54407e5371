// SUMMARY pages: a title and one line per REPORT item, in one or two columns.
#include <algorithm>
#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "plot/Plot.h"
#include "plot/PlotOutput.h"
#include "runtime/TraceStack.h"

// plot_setup has to come first, as summary_plot and plot_labels work on what it prepared. The
// interrupt test stands last, after the page has been drawn and printed.
void SummaryPlot::do_plot(bool keep, Evaluator& evaluator, Evaluator& second) {
    TRACE("SummaryPlot::do_plot");
    plot_setup(keep, evaluator, second);
    summary_plot(evaluator);
    // The page is the report: no report line in the footer.
    plot_labels(false, evaluator);
    if (drawing) drawing->swap_redraw();
    if (PDEData* p = problem_data()) p->test_interrupt();
}

void Plot::summary_plot(Evaluator& evaluator) {
    TRACE("Plot::summary_plot");
    PDEData* p = problem_data();
    std::FILE* f = nullptr;
    if (print) {
        f = get_print_file(draw_count);
        if (f) {
            print_header(f, report_names.count);
        } else {
            print = 0;
        }
    }
    PlotOutput::Guard close(f);

    const std::string title = titles.count >= 1 ? titles[1].c_str() : "";
    const bool with_title = !title.empty();
    // The window set below is L by L units, so one unit of y is one text line and L is the number
    // of lines the page height holds.
    int L = static_cast<int>(style.title_size);
    const int R = report_names.count;
    const int h = with_title ? 5 : 3;
    if (R > L - h) {
        int longest = 0;
        for (int k = 1; k <= R; ++k)
            longest = std::max(longest, static_cast<int>(report_names[k].length));
        // Long names get one column, short ones two. With L = 35, a title and 60 items, a longest
        // name of 20 gives 140 < 60, false, so n is 30 and L stays 35; a longest of 50 gives 140 <
        // 150, so n is 60 and L grows to 65, which makes the text smaller.
        const int n = 4 * std::max(L, R / 2) < 3 * longest ? R : R / 2;
        L = std::max(L, n + h);
    }

    DrawingTarget* D = drawing;
    if (D) {
        D->select_list(1);
        D->unclip();
        D->pencolor(style.text_color);
        D->txcolor(style.text_color, 0);
        D->txfont(L, style.text_style, 0);
        D->txcenter(0, 0);
        D->set_window(DRect2{0, 0, static_cast<double>(L), static_cast<double>(L)}, false);
    }
    auto line = [&](double x, double y, const std::string& text) {
        if (D) D->text(DPoint2{x, y}, text.c_str());
        if (f) std::fprintf(f, " %s\n", text.c_str());
    };
    double y = L - 2;
    if (with_title) {
        line(1, y, title);
        y -= 2;
    }
    const double y0 = y;
    double x = 1;
    for (int k = 1; k <= R; ++k) {
        std::string text = report_names[k].c_str();
        // Items past the evaluated rows show their name alone.
        const treeVECTOR* row = k <= report_values.count ? &report_values.rows[k] : nullptr;
        for (int j = 1; row && p && j <= row->count; ++j) {
            BString value;
            p->format_value((*row)[j], evaluator, value);
            text += j == 1 ? "= " : ", ";
            text += value.c_str();
        }
        line(x, y, text);
        // The row at y = 0 is the last of a column. The next item starts half a page to the right,
        // at the height of the first row.
        if (y - 1 < 0) {
            x += L / 2;
            y = y0;
        } else {
            y -= 1;
        }
    }
}
