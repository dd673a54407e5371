// Data curves with labels that keep clear of each other, and the level
// legend of contour-type plots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Drawing.h"
#include "domain/DrawingTarget.h"
#include "plot/Palette.h"
#include "plot/PlotStyle.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ErrorEntries.h"

// Logarithms are taken here for the axes set logarithmic, because `curve_label` draws its points
// as they come and expects plot units. Values on such an axis must be positive.
void Drawing::curve(const DVector& x, const DVector& y, DPoint2Vector& labels, const char* text) {
    if (x.length != y.length) {
        char message[64];
        std::snprintf(message, sizeof message, "LENGTH ERROR (%d,%d)", x.length, y.length);
        trap(message);
    }
    DPoint2Vector points(x.length);
    for (int k = 1; k <= x.length; ++k) {
        double px = x[k], py = y[k];
        if (log_x) px = std::log(px);
        if (log_y) py = std::log(py);
        points[k] = DPoint2{px, py};
    }
    curve_label(points, labels, text);
}

// With both axes linear, data units are already plot units, so the points pass through uncopied.
void Drawing::curve_points(const DPoint2Vector& points, DPoint2Vector& labels, const char* text) {
    if (!log_x && !log_y) {
        curve_label(points, labels, text);
        return;
    }
    DPoint2Vector plot(points.length);
    for (int k = 1; k <= points.length; ++k) {
        plot[k] = DPoint2{log_x ? std::log(points[k].x) : points[k].x,
                          log_y ? std::log(points[k].y) : points[k].y};
    }
    curve_label(plot, labels, text);
}

// The points stay in data units: `curve_points`, reached through `curve_segments_points`, takes
// the logarithms, and taking them here as well would apply them twice.
void Drawing::curve_segments(const DVector& x, const DVector& y, DPoint2Vector& labels,
                             const char* text, const BVector& mask) {
    if (x.length != y.length) trap("LENGTH ERROR");
    DPoint2Vector points(x.length);
    for (int k = 1; k <= x.length; ++k) points[k] = DPoint2{x[k], y[k]};
    curve_segments_points(points, labels, text, mask);
}

void Drawing::curve_segments_points(const DPoint2Vector& points, DPoint2Vector& labels,
                                    const char* text, const BVector& mask) {
    // Each run is copied to a vector counted from 1 and drawn as a curve of its own, so the pieces
    // are not joined. Every run of two or more points gets the label text again; a single point
    // draws nothing.
    DrawingTarget::for_each_run(points.length, mask, [&](int first, int last) {
        DPoint2Vector run(last - first + 1);
        for (int k = first; k <= last; ++k) run[k - first + 1] = points[k];
        curve_points(run, labels, text);
    });
}

void Drawing::curve_label(const DPoint2Vector& points, DPoint2Vector& labels, const char* text) {
    const int n = points.length;
    if (n < 2) return;
    poly(points);
    if (!text || !*text) return;
    // Distances between labels are measured in character sizes; the fallback of 1 avoids dividing
    // by zero when no size has been set.
    const double ch = char_height > 0 ? char_height : 1;
    const double cw = char_width > 0 ? char_width : 1;
    DPoint2 at{0, 0};
    for (int attempt = 1; attempt <= 10; ++attempt) {
        // One random number picks both the segment and the place on it. j lies in 2..n, so j - 1
        // is a valid index, and c is an odd sixteenth, which keeps the label between the segment's
        // ends. With n = 5 and r = 32775, j = 7 % 4 + 2 = 5 and c = 1.5 / 8 = 0.1875.
        const long r = std::rand();
        const int j = static_cast<int>((r % 32768) % (n - 1)) + 2;
        const double c = (static_cast<double>((r / 32768) % 8) + 0.5) / 8;
        at = DPoint2{c * points[j - 1].x + (1 - c) * points[j].x,
                     c * points[j - 1].y + (1 - c) * points[j].y};
        if (labels.length == 0) break;
        double d = 100;
        for (int k = 1; k <= labels.length; ++k) {
            const double dy = (labels[k].y - at.y) / ch, dx = (labels[k].x - at.x) / cw;
            d = std::min(d, dy * dy + dx * dx);
        }
        // d is a squared distance: one width and one height away from the nearest label gives 1 +
        // 1 = 2, just enough. After ten failed tries the last spot is used anyway, so the label is
        // still drawn.
        if (d >= 2) break;
    }
    txcenter(0.5, 0.5);
    text_xy(text, at.x, at.y);
    labels.push(at);
}

namespace {

/// The scale exponent of a magnitude: 0 within 0.1..999.999.
int scale_exponent(double f) {
    // 1234 gives 3, and 0.05 gives -1 - 1 = -2. Zero falls through to 0 and never reaches the
    // logarithm.
    if (f > 999.999) return static_cast<int>(std::floor(std::log10(f)));
    if (f < 0.1 && f > 0) return -static_cast<int>(std::fabs(std::log10(f))) - 1;
    return 0;
}

/// A legend value: rounded to (o - r) places, o significant digits (o + 3
/// trimmed when the row has its own exponent r).
std::string legend_value(double v, int o, int r) {
    // With v = 1234.5678, o = 5 and r = 3, q is 100 and v becomes 1234.57. Products from 1e9 up
    // skip the rounding.
    const double q = std::pow(10.0, o - r);
    if (std::fabs(v * q) < 1e9) v = std::round(v * q) / q;
    BString t;
    if (r != 0) {
        t.format_double(o + 3, true, false, v);
    } else {
        t.format_double(o, false, false, v);
    }
    const char* s = t.text ? t.text : "";
    while (*s == ' ') ++s;
    return std::string(s);
}

}  // namespace

void Drawing::level_legend(const DVector& levels, bool minmax, bool exponents, bool bars,
                           const BStringVector& titles, double vmin, double vmax, int number) {
    // Without levels (grid and mesh plots) the legend is its titles alone.
    const int n = levels.length;
    const int black = process_palette().black;
    const int textc = style ? style->text_color : 0;
    // Common scale and digits.
    int m = 0, o = 5;
    if (!exponents && n >= 1) {
        const double l1 = levels[1], ln = levels[n];
        const double f = std::max(std::fabs(l1), std::fabs(ln));
        int u = 5;
        // Digits must suffice to tell neighbouring levels apart, so the smallest of the mean,
        // first and last step counts. For f = 1000 and w = 0.1 that is int(4 + 2.999999) = 6.
        // Levels are expected in ascending order; a step of zero or less leaves 5.
        if (n > 1) {
            double w = (ln - l1) / (n - 1);
            w = std::min(w, levels[2] - levels[1]);
            w = std::min(w, levels[n] - levels[n - 1]);
            if (w > 0 && f > 0) u = static_cast<int>(std::log10(f / w) + 2.999999);
        }
        m = scale_exponent(f);
        o = std::max(u, 5);
    }
    const double scale = std::pow(10.0, m);
    // Either the row keeps its value and gets its own exponent in r, or the value is divided by
    // the common scale and r is 0.
    auto shown = [&](double v, int& r) {
        r = exponents ? scale_exponent(std::fabs(v)) : 0;
        return exponents ? v : v / scale;
    };
    const int t = titles.count;
    int rows = n + t + 2 + (minmax ? 2 : 0) + (m != 0 ? 2 : 0);
    // The window is H units high and the font has H lines per list height, so one unit of y is one
    // text line. More rows than the label size raise H and shrink the text.
    const double H = std::max<double>(rows, style ? style->label_size : 45.0);
    set_window_xy(false, 0, 0, H / 2, H);
    txfont_size(static_cast<int>(H), 0);
    txcolor(textc, 0);
    txcenter(0, 0);
    double y = H - 2;
    double F, D;
    if (number < 2) {
        for (int k = 1; k <= t; ++k) {
            text_xy(titles[k].text, 1, y);
            y -= 1;
        }
        pencolor(black);
        line_xy(1, y + 0.5, H / 2, y + 0.5);
        F = 1;
        D = 0.2 * H;
    } else {
        // The second legend prints no titles but skips their lines, so its rows stay level with
        // those of a first legend with as many titles.
        y -= t;
        F = 0.3 * H;
        D = 0.5 * H;
    }
    y -= 1;
    const double G = std::min(D, F + o + 4);
    auto row = [&](const char* name, double v) {
        int r;
        const double s = shown(v, r);
        txcenter(0, 0);
        text_xy(name, F, y);
        txcenter(1, 0);
        text_xy(legend_value(s, o, r).c_str(), G, y);
    };
    auto bar_value = [&](double v) {
        int r;
        const double s = shown(v, r);
        txcenter(1, 0.5);
        text_xy(legend_value(s, o, r).c_str(), G, y);
    };
    if (minmax) {
        row("max", vmax);
        y -= 1;
    }
    // n levels bound n - 1 colour boxes, drawn from the top down with a tick and value at each
    // boundary. The half-line shifts before and after make the block use n lines in total, as the
    // list form below does.
    if (bars && n >= 1) {
        pencolor(black);
        y += 0.5;
        line_xy(F + 2, y, F + 3, y);
        bar_value(levels[n]);
        y -= 1;
        for (int i = n - 1; i >= 1; --i) {
            const int c = PlotStyle::level_color(style, i, n - 1);
            color(c, c);
            rectfill(DRect2{F, y, F + 2, y + 1});
            pencolor(black);
            line_xy(F + 2, y, F + 3, y);
            bar_value(levels[i]);
            y -= 1;
        }
        y -= 0.5;
    } else {
        for (int i = n; i >= 1; --i) {
            // `row` sets no colour, so name and value both appear in the level's colour; the text
            // colour is restored after the loop for the rows that follow.
            txcolor(PlotStyle::level_color(style, i, n), 0);
            char name[16];
            if (number > 0) {
                std::snprintf(name, sizeof name, "%d%c :", number, label_char(i));
            } else {
                std::snprintf(name, sizeof name, "%c :", label_char(i));
            }
            row(name, levels[i]);
            y -= 1;
        }
    }
    txcolor(textc, 0);
    if (minmax) {
        row("min", vmin);
        y -= 1;
    }
    txcenter(0, 0);
    // The printed values were divided by 10^m, so the reader needs this line: levels up to 25000
    // show as 2.5 with "Scale = E4".
    if (m != 0) {
        char s[24];
        std::snprintf(s, sizeof s, "Scale = E%d", m);
        text_xy(s, F, y - 1);
    }
}
