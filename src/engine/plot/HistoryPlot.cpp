// HISTORY plots: the recorded samples of each value (per AT point or
// eigenmode) against the run's instants, stage numbers or a VERSUS
// quantity; and the line graphs that histories and arrays share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "containers/DVector2.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshEvaluation.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "runtime/BString.h"
#include "runtime/TraceStack.h"

namespace {

/// Whether the instant is one of the listed times.
bool listed_time(const DVector& times, double t) {
    // The tolerance is absolute for listed times up to 1 in size and relative above: 0.5 matches
    // within 1e-9, 1000 within 1e-6. An empty list matches nothing, so callers test its length
    // first.
    for (int k = 1; k <= times.length; ++k) {
        if (std::fabs(times[k] - t) <= 1e-9 * std::max(1.0, std::fabs(times[k]))) return true;
    }
    return false;
}

/// Values five to a line (12 significant digits in 15 places), only those
/// at listed times when a list is given; a line end after the last.
void print_values(FILE* f, const DVector& x, const DVector& v, const DVector& times) {
    // Counts the values printed, not those visited, so skipped instants leave no gaps in a line.
    // The loop runs over v, so x needs an entry for each of its values when a list is given.
    int on_line = 0;
    for (int k = 1; k <= v.length; ++k) {
        if (times.length > 0 && !listed_time(times, x[k])) continue;
        print_double(f, 12, 15, v[k]);
        if (++on_line == 5) {
            std::fputc('\n', f);
            on_line = 0;
        }
    }
    // Closes a partly filled line only: seven values end here after the second line, while five or
    // ten already ended in the loop and get no blank line.
    if (on_line > 0) std::fputc('\n', f);
}

/// The curve tag: the outer character, then the inner letter at position t.
std::string curve_tag(bool outer_tag, char outer, int t, int inner) {
    // With t = 0 the tag is the outer character or empty. With t = 1 the inner letter replaces
    // whatever stood there. With t = 2, outer '2' is padded to "22" and its second place then
    // takes the inner letter.
    std::string tag;
    if (outer_tag) tag += outer;
    if (t > 0) {
        tag.resize(static_cast<size_t>(t), outer);
        tag[static_cast<size_t>(t - 1)] = DrawingTarget::label_char(inner);
    }
    return tag;
}

/// Margins of one axis of a line graph.
void widen(double& lo, double& hi, bool logarithmic, bool relative_floor) {
    // Logarithmic limits move by a share of themselves, so a positive lower limit stays positive:
    // 1 to 100 becomes 0.95 to 105.
    if (logarithmic) {
        lo -= 0.05 * lo;
        hi += 0.05 * hi;
        return;
    }
    const double span = hi - lo, mid = 0.5 * (lo + hi);
    // The floor gives a constant curve some height: at a steady 200 the span is 0, yet the margin
    // is 0.02.
    const double m = relative_floor ? std::max(1e-4 * std::fabs(mid), 0.05 * span) : 0.05 * span;
    lo -= m;
    hi += m;
}

}  // namespace

void HistoryPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("HistoryPlot::do_plot");
    plot_setup(keep, ev, second);
    write_print_file([&](FILE* f) { time_plot(work_range, ev, f); });
    show_plot(keep, ev);
    if (PDEData* p = problem_data()) p->test_interrupt();
}

// Cuts the abscissa and every series to one window, writes the text output, then draws. Drawing
// comes last because the limits are known only once all series have been copied.
void HistoryPlot::time_plot(PlotRange& r, Evaluator& ev, FILE* print_file) {
    TRACE("Plot::time_plot");
    PDEData* p = problem_data();
    if (p == nullptr) return;
    // The instants kept: all of the plot's own abscissa, or a tail or run
    // of the recorded times; every series is cut at the same places.
    DVector x;
    const char* xtitle = versus_label.c_str();
    // An empty window until one of the branches below sets it; both ends are positions counted
    // from 1.
    int first = 1, last = 0;
    bool exact_range = false;
    if (versus || kind_letter == 'S') {
        x = abscissa;
        last = x.length;
    } else {
        const int n = static_cast<int>(p->history_times.size());
        x.resize(n, n);
        for (int k = 1; k <= n; ++k) x[k] = p->history_times[static_cast<size_t>(k - 1)];
        last = n;
        // At most one restriction applies, in this order of precedence. An instant equal to
        // start_after is dropped, whereas one exactly at the window's or range's lower edge is
        // kept.
        if (start_after > -1e37) {
            while (first <= n && !(x[first] > start_after)) ++first;
        } else if (window > 0) {
            while (first <= n && x[first] < p->current_time - window) ++first;
        } else if (time_range[1] > time_range[0]) {
            while (first <= n && x[first] < time_range[0]) ++first;
            // Starts from an empty run and extends it, relying on ascending times. For times 0, 1,
            // 2, 3, 4 and range 1 to 3, first is 2 and last grows from 1 to 4.
            last = first - 1;
            while (last + 1 <= n && x[last + 1] <= time_range[1]) ++last;
            exact_range = true;
        }
    }
    const int kept = std::max(0, last - first + 1);
    DVector kx;
    kx.resize(kept, kept);
    for (int k = 1; k <= kept; ++k) kx[k] = x[first + k - 1];
    double xmin = 1e300, xmax = -1e300;
    for (int k = 1; k <= kept; ++k) {
        xmin = std::min(xmin, kx[k]);
        xmax = std::max(xmax, kx[k]);
    }
    // A requested time range fixes the axis limits even where the samples cover less of it.
    if (exact_range) {
        xmin = time_range[0];
        xmax = time_range[1];
    }

    // Series by layout: E x P, M x P (modes outer), E x M (modes inner).
    const int E = std::max(expr_count, 1);
    const int P = std::max(at_exprs.count, 1);
    const int M = std::max(p->MODES, 1);
    // With two expressions and three AT points, layout 0 gives outer 2, inner 3 and total 6.
    // Absent points or modes count as one, so neither factor is ever zero.
    const int outer = history_layout == 1 ? M : E;
    const int inner = history_layout == 2 ? M : P;
    const int total = outer * inner;
    at_points.resize(0, at_points.limit);
    get_atpoints(ev);

    // Null for file-only output: drawing steps are skipped, but the printing and the integrals
    // still run.
    DrawingTarget* D = file_only ? nullptr : drawing;
    const int L = static_cast<int>(style.title_size);
    auto label_list = [&]() {
        if (D == nullptr) return;
        D->select_list(2);
        D->set_window(DRect2{0, 0, 20, static_cast<double>(L)}, false);
        D->txcenter(0, 0);
        D->title_font(0);
        D->txcolor(style.text_color, 0);
        D->text(DPoint2{1, static_cast<double>(L - 2)}, "HISTORY");
        double row = L - 4;
        for (int k = 1; k <= expr_count; ++k, row -= 1) {
            const char* name = k <= expr_names.count ? expr_names[k].c_str() : "";
            char text[256];
            if (expr_count == 1) {
                std::snprintf(text, sizeof text, "%s", name);
            } else {
                std::snprintf(text, sizeof text, "%c: %s", DrawingTarget::digit36_char(k), name);
            }
            // The name takes the colour of the first curve in its group: with inner 3, the second
            // expression uses colour 4 of total.
            D->txcolor(D->level_color((k - 1) * inner + 1, total), 0);
            D->text(DPoint2{1, row}, text);
        }
        if (p->eigen && p->MODES > 1 && history_layout != 0) {
            char text[64];
            if (history_layout == 1) {
                std::snprintf(text, sizeof text, "Modes 1-%d", p->MODES);
            } else {
                std::snprintf(text, sizeof text, "Modes a-%c", DrawingTarget::label_char(p->MODES));
            }
            D->txcolor(style.text_color, 0);
            D->text(DPoint2{1, row}, text);
        }
    };
    // One sample makes no line, so only the labels appear; nothing is printed and
    // history_integrals stays as it was.
    if (kept < 2) {
        label_list();
        return;
    }

    // The outline with the AT points in the colours of their curves.
    if (D != nullptr) {
        D->select_list(2);
        D->title_font(0);
        if (CoreMesh* mesh = computation_mesh(p)) {
            mesh->draw_outline(*D, view, coordinate_name(*p, 1), coordinate_name(*p, 2),
                               coordinate_name(*p, 3));
        }
        D->txcenter(0.5, 0.5);
        for (int j = 1; j <= at_points.length; ++j) {
            // Colour j is that of curve j in the first outer group; later groups draw the same
            // letters in other colours.
            D->txcolor(D->level_color(j, total), 0);
            const char text[2] = {DrawingTarget::label_char(j), 0};
            D->text(DPoint2{at_points[j].x, at_points[j].y}, text);
        }
    }

    if (print && print_file != nullptr) print_header(print_file, total);
    // Also serves as the switch for the DATA blocks below: it is null when FORMAT is given, and
    // the one-line-per-instant form is written instead.
    FILE* f = print && !print_format ? print_file : nullptr;
    if (f != nullptr) {
        std::fprintf(f, "\n %s  %d\n", xtitle, at_times.length > 0 ? at_times.length : kept);
        print_values(f, kx, kx, at_times);
    }

    // The kept part of every series, its limits and integral.
    DVector2 series;  // row (s - 1) * inner + q
    series.Resize_rows(total, kept);
    double ymin = 1e300, ymax = -1e300;
    if (integrate) {
        // The table only grows, in both directions, so entries beyond this plot's outer and inner
        // counts are not cut off.
        history_integrals.Resize(std::max(history_integrals.count, outer), 0);
        for (int s = 1; s <= outer; ++s) {
            if (history_integrals[s].length < inner) history_integrals[s].resize(inner, inner);
        }
    }
    // The loop changes the mode in the shared problem data. It is put back after the loop, so an
    // early exit added in between would have to restore it too.
    const int saved_mode = p->eigenmode;
    for (int s = 1; s <= outer; ++s) {
        for (int q = 1; q <= inner; ++q) {
            if (history_layout == 1) p->eigenmode = s;
            if (history_layout == 2) p->eigenmode = q;
            DVector& v = series[(s - 1) * inner + q];
            const DVector* all =
                s <= samples.count && q <= samples[s].count ? &samples[s][q] : nullptr;
            // Position k in the window is position first + k - 1 in the samples, which keeps
            // values paired with kx. A missing or short series reads as zero, and those zeros
            // count towards the limits.
            for (int k = 1; k <= kept; ++k) {
                const int at = first + k - 1;
                v[k] = all != nullptr && at <= all->length ? (*all)[at] : 0;
                ymin = std::min(ymin, v[k]);
                ymax = std::max(ymax, v[k]);
            }
            // Integrates over the kept instants only, so a narrower window changes the result.
            const double integral = integrate ? simpsint(kx, v) : 0;
            if (integrate) history_integrals[s][q] = integral;
            if (f == nullptr) continue;
            const char* title = titles.count >= 1 ? titles[1].c_str() : "";
            // When the outer index counts modes it can pass the number of names; the last name is
            // then repeated. With one name and four modes, all four blocks carry that name.
            const int e = std::min(s, std::max(expr_names.count, 1));
            const char* name = e <= expr_names.count ? expr_names[e].c_str() : "";
            if (at_points.length >= q && at_exprs.count > 0) {
                const DPoint3& a = at_points[q];
                std::fprintf(f, "\n DATA { %s : %s AT (%g", title, name, a.x);
                if (p->dimension >= 2) std::fprintf(f, ",%g", a.y);
                if (p->dimension >= 3) std::fprintf(f, ",%g", a.z);
                std::fprintf(f, ") }\n");
            } else {
                std::fprintf(f, "\n DATA { %s : %s }\n", title, name);
            }
            if (integrate) std::fprintf(f, "{ Integral=%14.10e }\n", integral);
            print_values(f, kx, v, at_times);
        }
    }
    p->eigenmode = saved_mode;
    // FORMAT: one line per kept instant with the values of every curve.
    if (print && print_format && print_file != nullptr) {
        std::vector<double> row(static_cast<size_t>(total));
        const DPoint3 at = at_points.length > 0 ? at_points[1] : DPoint3{0, 0, 0};
        for (int k = 1; k <= kept; ++k) {
            if (at_times.length > 0 && !listed_time(at_times, kx[k])) continue;
            for (int c = 1; c <= total; ++c) row[static_cast<size_t>(c - 1)] = series[c][k];
            print_point(print_file, at, at, row.data(), total, format, 0, kx[k], format_loc, false);
        }
    }
    if (D == nullptr) return;

    label_list();
    // The range's limits are a minimum extent unless fixed: limits 0 to 1 with data from -0.2 to
    // 0.8 give -0.2 to 1.
    DRect2 box{xmin, r.level_min, xmax, r.level_max};
    if (!fixed_range) {
        box.ymin = std::min(box.ymin, ymin);
        box.ymax = std::max(box.ymax, ymax);
    }
    D->select_list(1);
    const bool tags = total >= 2 && !notags;
    const bool outer_tag = tags && outer > 1;
    // The letter's place in the tag: none for a single inner curve, first when there is just one
    // outer group, second behind the outer character otherwise.
    const int t = !tags || inner == 1 ? 0 : outer == 1 ? 1 : 2;
    std::vector<const DVector*> group;
    for (int s = 1; s <= outer; ++s) {
        group.clear();
        for (int q = 1; q <= inner; ++q) {
            group.push_back(&series[(s - 1) * inner + q]);
        }
        // The first group must go through line_plot, which sets the map, axes and clipping that
        // the later groups draw into. The clipping lasts until unclip after the loop.
        if (s == 1) {
            line_plot(box, kx, group, xtitle, outer_tag, t, total);
        } else {
            add_line_plot(kx, group, DrawingTarget::digit36_char(s), outer_tag, t, (s - 1) * inner,
                          total);
        }
    }
    D->unclip();
}

void Plot::line_plot(const DRect2& box, const DVector& x, const std::vector<const DVector*>& curves,
                     const char* xtitle, bool outer_tag, int tag_length, int total) {
    TRACE("Plot::line_plot");
    if (drawing == nullptr) return;
    DrawingTarget& D = *drawing;
    check_logs(2, box.xmin, box.ymin, 0);
    double x0 = box.xmin, x1 = box.xmax, y0 = box.ymin, y1 = box.ymax;
    widen(x0, x1, (log_axes & 1) != 0, true);
    // Bit 1 of log_axes stands for x and bit 2 for y. Without range_min the y margin has the
    // relative floor; with it the margin is purely 5 % of the span.
    widen(y0, y1, (log_axes & 2) != 0, range_min == nullptr);
    D.set_plot_map_rect(DRect2{x0, y0, x1, y1}, log_axes & 3, false);
    D.axes(xtitle, titles.count >= 1 ? titles[1].c_str() : "");
    D.clipwin(D.data_window());
    // Emptied once per graph, not per group, since every curve call is handed this same list.
    label_spots.resize(0, label_spots.limit);
    add_line_plot(x, curves, '1', outer_tag, tag_length, 0, total);
}

// Needs the map and clipping already set by line_plot. Base is the number of curves in earlier
// groups, so colours run on: with inner 3, the second group has base 3 and takes colours 4 to 6.
void Plot::add_line_plot(const DVector& x, const std::vector<const DVector*>& curves,
                         char outer_char, bool outer_tag, int tag_length, int base, int total) {
    if (drawing == nullptr) return;
    DrawingTarget& D = *drawing;
    for (size_t i = 0; i < curves.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        const std::string tag = curve_tag(outer_tag, outer_char, tag_length, k);
        const int colour = D.level_color(base + k, total);
        D.pencolor(colour);
        D.txcolor(colour, 0);
        D.curve(x, *curves[i], label_spots, tag.c_str());
    }
}
