// The 2-D plot map of a drawing: world window with margins, log axes and
// equal scaling, nice ticks, the frame with its tick marks and labels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Drawing.h"
#include "plot/PlotStyle.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"

namespace {

// Coordinates on a logarithmic axis are natural logarithms, so one decade is ln10 units wide in
// plot_box.
constexpr double ln10 = 2.302585092994046;

// Style values with the defaults a drawing without a style uses.
double title_size(const PlotStyle* s) {
    // The size is a divisor, not a length: 35 makes a character 1/35 of the plot span, so a larger
    // value gives smaller text. A null style or a value not above zero takes the default.
    return s && s->title_size > 0 ? s->title_size : 35.0;
}
double label_size(const PlotStyle* s) {
    return s && s->label_size > 0 ? s->label_size : 45.0;
}

/// The tick multiples of each decade by density.
struct DecadeTicks {
    int count;
    int multiple[9];
};
// Indexed by the density that log_decades sets, 1 to 4. Every row starts with 1, the decade
// itself; log_axis relies on this when it draws the remaining multiples from index 1.
constexpr DecadeTicks decade_ticks[5] = {
    {1, {1}}, {1, {1}}, {2, {1, 2}}, {4, {1, 2, 4, 8}}, {9, {1, 2, 3, 4, 5, 6, 7, 8, 9}}};

double three_digits(double v) {
    // Zero has no finite logarithm and returns early. Otherwise q is the unit of the third
    // significant digit: 1234 gives q = 10 and the result 1230.
    if (v == 0) return 0;
    const double q = std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 2);
    return std::round(v / q) * q;
}

double limit37(double v) {
    // A float reaches about 3.4e38, so the clamp keeps the later narrowing of window values within
    // its range.
    return std::clamp(v, -1e37, 1e37);
}

/// Six significant digits, trailing zeros and leading blanks gone.
std::string number_text(double v) {
    BString t;
    t.format_double(6, true, false, v);
    const char* s = t.text ? t.text : "";
    while (*s == ' ') ++s;
    return std::string(s);
}

/// Writes a drawing warning to the main thread's output file.
void main_file_warning(const char* text) {
    ThreadContext* main = context_at(0);
    FILE* f = main ? main->out : nullptr;
    // Without a main context or an output file the warning is dropped silently.
    if (!f) return;
    std::fprintf(f, "%s\n", text);
    std::fflush(f);
}

}  // namespace

// ---- Ticks.

Drawing::TickStep Drawing::nice_step(int n, double lo, double hi, double tolerance) {
    // The result describes ticks at i * s * p for i from i1 to i2, with p = 10^e and k minor
    // intervals per step. For 0 to 10 with n = 5, f is 5 / 3.75 = 1.33, so s = 1, p = 1 and the
    // ticks run from 0 to 10.
    TickStep t;
    if (lo > hi) std::swap(lo, hi);
    // A range that is not finite has no step: one tick at its finite end.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        t.s = std::isfinite(hi) ? hi : std::isfinite(lo) ? lo : 0;
        return t;
    }
    const double big = std::max(std::fabs(lo), std::fabs(hi));
    // Halves first: the span of two values near the largest double overflows.
    const double span = hi / 2 - lo / 2;
    // A range narrower than about 1e-6 of its larger end counts as a single value. Only s is set
    // then; the other fields keep the defaults of TickStep. The absolute limit covers both ends
    // being zero.
    if (span < (big > 0 ? 0.5e-6 * big : 0.5e-6)) {
        t.s = hi;
        return t;
    }
    double f = span / (0.75 * std::max(n, 1));
    double p = 1;
    int e = 0;
    // The two loops bring f between 0.7071 and 7.071 while p and e record the scale. An f of 8
    // becomes 0.8 with p ten times larger, so the step is 1 of the next decade instead of 5 of
    // this one.
    while (f < 1) {
        f *= 10;
        p /= 10;
        --e;
    }
    while (f >= 7.071) {
        f /= 10;
        p *= 10;
        ++e;
    }
    double s;
    int k;
    if (f > 3.162) {
        s = 5, k = 5;
    } else if (f > 1.732) {
        s = 3, k = 3;
    } else if (f > 1.414) {
        s = 2, k = 5;
    } else {
        s = 1, k = 5;
    }
    double q = s * p;
    // Many ticks far from zero would number them past an int: a step ten
    // times wider keeps the numbers in range and stays a nice step.
    constexpr double most_ticks = 1e9;
    while (std::max(std::fabs(lo), std::fabs(hi)) / q + 1 > most_ticks) {
        p *= 10;
        ++e;
        q = s * p;
    }
    // Adding 0.9999 before truncating rounds the magnitude up, and the test below corrects
    // negative ends. With q = 1, lo = 2.5 gives 3, while lo = -2.5 gives first -3 and then -2, the
    // first tick inside the range.
    int i1 = static_cast<int>(std::fabs(lo) / q + 0.9999);
    if (lo < 0) i1 = -i1;
    if (lo > (i1 + tolerance) * q) ++i1;
    int i2 = static_cast<int>(std::fabs(hi) / q + 0.9999);
    if (hi < 0) i2 = -i2;
    // A tick beyond hi by no more than the tolerance survives: with q = 1 and tolerance 0.01, hi =
    // 7.995 keeps 8 but hi = 7.5 falls back to 7.
    if ((i2 - tolerance) * q > hi) --i2;
    // Label digits: mantissas of one digit before the point where possible.
    for (int guard = 0; guard < 40 && std::fabs(s * i1) >= 10 && std::fabs(s * i2) >= 10; ++guard) {
        // s and p change in opposite directions, so s * p and the tick positions stay put. Ticks
        // 100 to 110 in steps of 1 become mantissas 1.00 to 1.10 with e = 2.
        s /= 10;
        p *= 10;
        ++e;
    }
    // The guard is needed when i1 and i2 are both 0: the products then stay 0 however large s
    // grows.
    for (int guard = 0; guard < 40 && std::fabs(s * i1) < 1 && std::fabs(s * i2) < 1; ++guard) {
        s *= 10;
        p /= 10;
        --e;
    }
    t.s = s;
    t.p = p;
    t.i1 = i1;
    t.i2 = i2;
    t.e = e;
    t.k = k;
    return t;
}

// d1 is rounded down and d2 up, so the outer decades can lie outside the range and callers must
// test each tick. With n = 10, a range of 3 decades exceeds 10 / 4 but not 10 / 2 and gets density
// 3, the multiples 1, 2, 4 and 8.
Drawing::LogDecades Drawing::log_decades(int n, double ln_lo, double ln_hi) {
    LogDecades d;
    d.d1 = static_cast<int>(std::floor(ln_lo / ln10));
    d.d2 = static_cast<int>(std::ceil(ln_hi / ln10));
    const double decades = (ln_hi - ln_lo) / ln10;
    if (decades > n) {
        d.density = 1;
    } else if (decades > n / 2.0) {
        d.density = 2;
    } else if (decades > n / 4.0) {
        d.density = 3;
    } else {
        d.density = 4;
    }
    return d;
}

// With n = 5 and a range of 0.5 to 9.5 the plain ticks are 1 to 9. With expand they become 0 to
// 10, and pin then replaces the two ends, giving 0.5, 1 to 9 and 9.5.
void Drawing::linear_ticks(int n, DVector& values, bool expand, bool pin, double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    values.resize(0, -1);
    // A range given with an end that is not finite (a RANGE of 1/0): one
    // level at the finite end.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        values.push(std::isfinite(lo) ? lo : std::isfinite(hi) ? hi : 0);
        return;
    }
    TickStep t;
    for (int m = std::max(n, 1);; --m) {
        t = nice_step(m, lo, hi, 0.01);
        if (expand) {
            if (t.i1 * t.s * t.p > lo) --t.i1;
            if (hi > t.i2 * t.s * t.p) ++t.i2;
        }
        // More than 64 values means another try with a smaller count, hence a coarser step. At m =
        // 1 the result is taken as it is.
        if (t.i2 - t.i1 + 1 <= 64 || m <= 1) break;
    }
    for (int i = t.i1; i <= t.i2; ++i) values.push(i * t.s * t.p);
    // The range can fall between two ticks: n = 1 over 0.1 to 4.9 gives a step of 5 with i1 = 1
    // and i2 = 0.
    if (values.length == 0) {
        values.push(lo);
        return;
    }
    if (!pin || values.length < 2) return;
    // A first value that is all but lo gives way to it; two values never
    // shrink to one, they become lo and hi.
    if (values.length > 2 && (lo - values[1]) / (values[2] - values[1]) > 0.99999) {
        // Values are numbered from 1. Shifting them down drops the first, because writing lo over
        // it would leave two nearly equal values at the start.
        for (int k = 1; k < values.length; ++k) values[k] = values[k + 1];
        values.resize(values.length - 1, -1);
    }
    values[1] = lo;
    const int m = values.length;
    // The same check at the other end: when hi practically equals the last value but one, the last
    // is dropped so that hi replaces its near twin.
    if (m > 2 && (hi - values[m - 1]) / (values[m] - values[m - 1]) < 0.0001) {
        values.resize(m - 1, -1);
    }
    values[values.length] = hi;
}

// For 2.5 to 50 with n = 10 the range spans 1.3 decades, so all nine multiples are used: 3 to 9,
// then 10 to 60 in tens. With expand the list starts at 2.
void Drawing::log_ticks(int n, DVector& values, bool expand, double lo, double hi) {
    values.resize(0, -1);
    if (lo > hi) std::swap(lo, hi);
    // A lower end of zero or below has no logarithm, so it is raised to 18 decades under hi.
    lo = std::max(lo, 1e-18 * hi);
    if (!(hi > 0)) return;
    const LogDecades d = log_decades(n, std::log(lo), std::log(hi));
    const DecadeTicks& table = decade_ticks[d.density];
    double below = 0;
    bool have_below = false;
    {
        // The tick just below the first decade, for an expanded start.
        const int m = table.multiple[table.count - 1];
        // Needed when lo is itself the start of a decade: for lo = 10 with all nine multiples, the
        // tick below is 9, which the loop does not visit.
        below = std::exp((d.d1 - 1) * ln10 + std::log(double(m)));
        have_below = true;
    }
    double last = -1e300;
    for (int decade = d.d1; decade <= d.d2 || expand; ++decade) {
        for (int j = 0; j < table.count; ++j) {
            // Compared as appended, so that 1e6 is not a hair above itself.
            const double v =
                three_digits(std::exp(decade * ln10 + std::log(double(table.multiple[j]))));
            if (v >= lo) {
                if (expand && values.length == 0 && have_below) values.push(three_digits(below));
                values.push(v);
                last = v;
            } else {
                below = v;
            }
            // The test follows the push, so the first tick above hi stays in the list; last then
            // ends the outer loop too.
            if (v > hi) break;
        }
        if (hi < last) break;
        if (decade > d.d2 + 400) break;  // never past the range of doubles
    }
}

// ---- The plot map.

void Drawing::set_plot_map(int flags, bool equal, double x1, double y1, double x2, double y2) {
    // data_box holds data values and plot_box the same region in plot coordinates, which are
    // logarithms on a log axis. The axis and curve methods read both, so the map must be set
    // before they run.
    data_box = DRect2{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    log_x = log_y = 0;
    log_mode = 0;
    if (flags & 1) {
        // The box is already sorted, so a positive xmin proves that both ends have a logarithm.
        if (data_box.xmin > 0) {
            log_x = 1;
            log_mode |= 1;
        } else {
            main_file_warning("Negative X reverts to linear scale");
            message("Negative X reverts to linear scale");
        }
    }
    if (flags & 2) {
        if (data_box.ymin > 0) {
            log_y = 1;
            log_mode |= 2;
        } else {
            main_file_warning("Negative Y reverts to linear scale");
            message("Negative Y reverts to linear scale");
        }
    }
    plot_box = data_box;
    if (log_x) {
        plot_box.xmin = std::log(data_box.xmin);
        plot_box.xmax = std::log(data_box.xmax);
    }
    if (log_y) {
        plot_box.ymin = std::log(data_box.ymin);
        plot_box.ymax = std::log(data_box.ymax);
    }
    centre_x = (plot_box.xmin + plot_box.xmax) / 2;
    centre_y = (plot_box.ymin + plot_box.ymax) / 2;
    auto span_of = [](double a, double b, bool logarithmic) {
        double span = b - a;
        if (logarithmic) {
            // A logarithmic axis covers at least one decade: a range of 2 to 3 is widened about
            // its centre to roughly 0.775 to 7.75.
            span = std::max(span, ln10);
        } else {
            span = std::max(span, 1e-9 * std::max(std::fabs(a), std::fabs(b)));
        }
        // Only a linear range with both ends at zero gets here with no span; it becomes -0.5 to
        // 0.5, which avoids a zero divisor or character size.
        return span == 0 ? 1.0 : span;
    };
    x_span = span_of(plot_box.xmin, plot_box.xmax, log_x);
    y_span = span_of(plot_box.ymin, plot_box.ymax, log_y);
    // Equal scaling applies only when both axes are of the same kind, since a unit of logarithm
    // and a unit of data cannot be compared.
    if (equal && log_x == log_y) x_span = y_span = std::max(x_span, y_span);
    plot_box = DRect2{centre_x - x_span / 2, centre_y - y_span / 2, centre_x + x_span / 2,
                      centre_y + y_span / 2};
    // The spans may have grown, so the data limits are derived again from the final plot_box.
    data_box = plot_box;
    if (log_x) {
        data_box.xmin = std::exp(plot_box.xmin);
        data_box.xmax = std::exp(plot_box.xmax);
    }
    if (log_y) {
        data_box.ymin = std::exp(plot_box.ymin);
        data_box.ymax = std::exp(plot_box.ymax);
    }
    char_height = y_span / title_size(style);
    char_width = x_span / title_size(style);
    // This needs the final plot_box and spans, and it sets the window before the win_ values are
    // passed on below.
    frame_layout();
    if (current) {
        current->setplotmap(
            flags | 8, static_cast<float>(limit37(win_x0)), static_cast<float>(limit37(win_y0)),
            static_cast<float>(limit37(win_xrange)), static_cast<float>(limit37(win_yrange)));
    }
}

// The frame box adds room for labels and titles on the left and bottom. With the defaults the left
// margin is 4/45 + 2/35, about 0.146 of the x span, and the right margin 1/35, about 0.029.
void Drawing::frame_layout() {
    const double a = 1 / title_size(style), b = 1 / label_size(style);
    const bool y_horizontal = style ? style->y_labels_horizontal != 0 : true;
    const bool x_vertical = style ? style->x_labels_vertical != 0 : false;
    const double left = ((y_horizontal || log_y) ? 4 * b + 2 * a : 2 * b + 2 * a) * x_span;
    const double bottom = ((x_vertical || log_x) ? 4 * b + 2 * a : 2 * b + 2 * a) * y_span;
    frame_box = DRect2{plot_box.xmin - left, plot_box.ymin - bottom, plot_box.xmax + a * x_span,
                       plot_box.ymax + a * y_span};
    set_window(frame_box, true);
}

void Drawing::set_plot_map_margin(const DRect2& r, int flags, bool equal) {
    double x1 = std::min(r.xmin, r.xmax), x2 = std::max(r.xmin, r.xmax);
    double y1 = std::min(r.ymin, r.ymax), y2 = std::max(r.ymin, r.ymax);
    // 5 % at each end, of the logarithm where the axis will be logarithmic.
    auto widen = [](double& a, double& b, bool logarithmic) {
        if (logarithmic) {
            // For 1 to 100 the margin is a tenth of a decade, giving about 0.794 to 126; a linear
            // 0 to 10 becomes -0.5 to 10.5.
            const double la = std::log(a), lb = std::log(b), m = 0.05 * (lb - la);
            a = std::exp(la - m);
            b = std::exp(lb + m);
        } else {
            const double m = 0.05 * (b - a);
            a -= m;
            b += m;
        }
    };
    // The condition matches the fallback in set_plot_map, so a range that will revert to linear is
    // also widened linearly.
    widen(x1, x2, (flags & 1) && x1 > 0);
    widen(y1, y2, (flags & 2) && y1 > 0);
    set_plot_map(flags, equal, x1, y1, x2, y2);
}

void Drawing::set_plot_map_rect(const DRect2& r, int flags, bool equal) {
    set_plot_map(flags, equal, r.xmin, r.ymin, r.xmax, r.ymax);
}

void Drawing::plot_frame(const DRect2& r, int flags, bool equal, const char* xtitle,
                         const char* ytitle) {
    set_plot_map_margin(r, flags, equal);
    axes(xtitle, ytitle);
}

// ---- Axes.

void Drawing::axes(const char* xtitle, const char* ytitle) {
    pencolor(style ? style->frame_color : 0);
    rect(plot_box);
    // Each text_setup leaves the label font and centring that the axis call after it depends on,
    // so the pairs must stay in this order.
    text_setup(false, xtitle);
    if (log_x) {
        log_axis(false);
    } else {
        linear_axis(false);
    }
    text_setup(true, ytitle);
    if (log_y) {
        log_axis(true);
    } else {
        linear_axis(true);
    }
}

void Drawing::text_setup(bool y_axis, const char* title) {
    txcolor(style ? style->text_color : 0, 0);
    char_height = y_span / title_size(style);
    char_width = x_span / title_size(style);
    if (title && *title) {
        title_font(y_axis ? 90 : 0);
        txcenter(0.5, 0);
        if (y_axis) {
            text_xy(title, frame_box.xmin + 1.2 * char_width, centre_y);
        } else {
            text_xy(title, centre_x, frame_box.ymin + 0.2 * char_height);
        }
    }
    if (y_axis) {
        // A log axis forces horizontal y labels, and vertical x labels below, just as frame_layout
        // reserves the wider margin for them.
        const bool horizontal = (style ? style->y_labels_horizontal != 0 : true) || log_y;
        label_font(horizontal ? 0 : 90);
        if (horizontal) {
            txcenter(1, 0.5);
        } else {
            txcenter(0.5, 0);
        }
    } else {
        const bool vertical = (style ? style->x_labels_vertical != 0 : false) || log_x;
        label_font(vertical ? 90 : 0);
        if (vertical) {
            txcenter(1, 0.5);
        } else {
            txcenter(0.5, 1);
        }
    }
}

void Drawing::tick_mark(bool y_axis, double at, double length, bool major) {
    // A is on the near axis, B on the far one; d points into the plot.
    DPoint2 a, b, d;
    if (y_axis) {
        a = DPoint2{plot_box.xmin, at};
        b = DPoint2{plot_box.xmax, at};
        d = DPoint2{length, 0};
    } else {
        a = DPoint2{at, plot_box.ymin};
        b = DPoint2{at, plot_box.ymax};
        d = DPoint2{0, length};
    }
    auto seg = [this](DPoint2 p, DPoint2 q) { line_xy(p.x, p.y, q.x, q.y); };
    const DPoint2 a_in{a.x + d.x, a.y + d.y}, a_out{a.x - d.x, a.y - d.y};
    const DPoint2 b_in{b.x - d.x, b.y - d.y}, b_out{b.x + d.x, b.y + d.y};
    // Styles 0 and 1 point inwards and 2 and 3 outwards, with the odd ones marking both sides.
    // Styles 4 and 5 turn major ticks into grid lines; any other value draws no ticks.
    switch (style ? style->tick_style : 3) {
        case 0:
            seg(a, a_in);
            break;
        case 1:
            seg(a, a_in);
            seg(b, b_in);
            break;
        case 2:
            seg(a, a_out);
            break;
        case 3:
            seg(a, a_out);
            seg(b, b_out);
            break;
        case 4:
            if (major) {
                // The grid line stops one tick length short of both edges, whereas style 5 runs
                // one tick length past them.
                seg(a_in, b_in);
            } else {
                seg(a, a_in);
                seg(b, b_in);
            }
            break;
        case 5:
            if (major) {
                seg(a_out, b_out);
            } else {
                seg(a, a_out);
                seg(b, b_out);
            }
            break;
        default:
            break;
    }
}

void Drawing::linear_axis(bool y_axis) {
    const int frame = style ? style->frame_color : 0;
    const int textc = style ? style->text_color : 0;
    const int count = style ? (y_axis ? style->y_ticks : style->x_ticks) : 5;
    const bool minor = style ? (y_axis ? style->y_minor : style->x_minor) > 0 : true;
    const double lo = y_axis ? data_box.ymin : data_box.xmin;
    const double hi = y_axis ? data_box.ymax : data_box.xmax;
    const double pmin = y_axis ? plot_box.ymin : plot_box.xmin;
    const double pmax = y_axis ? plot_box.ymax : plot_box.xmax;
    const double along = y_axis ? char_height : char_width;   // along the axis
    const double across = y_axis ? char_width : char_height;  // towards the labels
    const TickStep t = nice_step(count, lo, hi, 0.01);
    pencolor(frame);
    txcolor(textc, 0);
    // Outside e = -1 to 2 the labels show mantissas and the power is written once at the axis end:
    // 0 to 20000 with n = 5 is labelled 0, 3, 6 up to 18, with e3.
    const bool exponent = t.e < -1 || t.e > 2;
    if (exponent) {
        char e[16];
        std::snprintf(e, sizeof e, "e%d", t.e);
        if (y_axis) {
            text_xy(e, plot_box.xmin - 3 * char_width, plot_box.ymax);
        } else {
            text_xy(e, plot_box.xmax, plot_box.ymin - 2 * char_height);
        }
    }
    for (int i = t.i1; i <= t.i2; ++i) {
        const double at = i * t.s * t.p;
        const std::string label = number_text(exponent ? i * t.s : at);
        if (y_axis) {
            text_xy(label.c_str(), plot_box.xmin - 0.5 * across, at);
        } else {
            text_xy(label.c_str(), at, plot_box.ymin - 0.5 * across);
        }
    }
    // Starting one step early yields the minor ticks before the first labelled one; the major tick
    // there is dropped when it lies below the box.
    for (int i = t.i1 - 1; i <= t.i2; ++i) {
        double at = i * t.s * t.p;
        if (at - pmin > -0.01 * along) tick_mark(y_axis, at, 0.4 * across, true);
        if (!minor || t.k <= 1) continue;
        for (int j = 2; j <= t.k; ++j) {
            at += t.s * t.p / t.k;
            if (at >= pmin - 0.01 * along && at <= pmax + 0.01 * along) {
                tick_mark(y_axis, at, 0.2 * across, false);
            }
        }
    }
}

void Drawing::log_axis(bool y_axis) {
    const int frame = style ? style->frame_color : 0;
    const int textc = style ? style->text_color : 0;
    const double pmin = y_axis ? plot_box.ymin : plot_box.xmin;
    const double pmax = y_axis ? plot_box.ymax : plot_box.xmax;
    const double across = y_axis ? char_width : char_height;
    // The box ends are logarithms recomputed from the centre and span, so a
    // decade on an end may miss it by a rounding: the linear axis's 0.01
    // character tolerance keeps it.
    const double slack = 0.01 * (y_axis ? char_height : char_width);
    // The count is fixed at 10, so the style's tick counts do not affect a log axis.
    const LogDecades d = log_decades(10, pmin, pmax);
    const DecadeTicks& table = decade_ticks[d.density];
    pencolor(frame);
    txcolor(textc, 0);
    auto label_at = [&](const char* s, double at) {
        if (y_axis) {
            text_xy(s, plot_box.xmin - 0.5 * across, at);
        } else {
            text_xy(s, at, plot_box.ymin - 0.5 * across);
        }
    };
    for (int decade = d.d1; decade <= d.d2; ++decade) {
        const double base = decade * ln10;
        if (base >= pmin - slack && base <= pmax + slack) {
            char s[16];
            std::snprintf(s, sizeof s, "1e%d", decade);
            label_at(s, base);
            tick_mark(y_axis, base, 0.2 * across, true);
        }
        // Index 0 is the decade, drawn above. The others are labelled with the bare digit, which
        // fits the small buffer.
        for (int j = 1; j < table.count; ++j) {
            const double at = base + std::log(double(table.multiple[j]));
            if (at < pmin - slack || at > pmax + slack) continue;
            char s[4];
            std::snprintf(s, sizeof s, "%d", table.multiple[j]);
            label_at(s, at);
            tick_mark(y_axis, at, 0.2 * across, false);
        }
    }
}

// Relies on centre_x and plot_box, so a plot map must already be set.
void Drawing::plot_title(const char* text) {
    title_font(0);
    txcolor(style ? style->text_color : 0, 0);
    txcenter(0.5, -1);
    text_xy(text, centre_x, plot_box.ymax);
}

void Drawing::xy_plot(const DVector& x, const DVector& y, int flags, const char* xtitle,
                      const char* ytitle) {
    const int n = std::min(x.length, y.length);
    if (n < 1) return;
    double ylo = y[1], yhi = y[1];
    for (int k = 2; k <= n; ++k) {
        ylo = std::min(ylo, y[k]);
        yhi = std::max(yhi, y[k]);
    }
    // Only the first and last x are used, so x is expected to run in order; y is searched in full.
    // No margin is added, so the curve can touch the box.
    set_plot_map(flags, false, x[1], ylo, x[n], yhi);
    axes(xtitle, ytitle);
    pencolor(style ? style->curve_color : 0);
    // The modes come from log_x and log_y rather than flags, because set_plot_map may have
    // reverted an axis to linear.
    poly_log_xy(x, y, (log_x ? 1 : 0) | (log_y ? 2 : 0));
}
