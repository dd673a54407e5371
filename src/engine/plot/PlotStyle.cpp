/*
 * Holds the look of one plot and turns contour level numbers into palette indices. The constructor
 * runs default_ticks and set_palette, so a new style starts with complete tick settings and level
 * counts, and the setters later change one group of fields at a time. level_color reads levels,
 * palette_kind and reverse together, so a new palette kind changes both the number of steps and
 * the ramp they are taken from.
 */
#include "plot/PlotStyle.h"

#include "plot/Palette.h"

PlotStyle::PlotStyle(int kind, int reverse_ramp, int family, int style) {
    default_ticks();
    title_size = 35;
    label_size = 45;
    header_size = 2.5f;
    footer_size = 4;
    // Just the low byte is kept here, so 0x105 becomes 5; set_fonts stores its arguments without
    // this mask.
    font_family = static_cast<int16_t>(family & 0xFF);
    text_style = static_cast<int16_t>(style & 0xFF);
    set_palette(kind);
    reverse = static_cast<uint8_t>(reverse_ramp);
}

void PlotStyle::set_palette(int kind) {
    palette_kind = kind;
    const Palette& p = process_palette();
    if (kind == 0 || kind == 1) {
        levels = levels2 = kind == 0 ? Palette::ramp_steps : Palette::grey_steps;
        set_colors(p.black, p.gray50, p.gray50, p.black, p.white);
    } else {
        levels = levels2 = 2;
    }
}

void PlotStyle::set_ticks(int style) {
    if (style == 6) {
        default_ticks();
    } else {
        tick_style = style;
    }
}

void PlotStyle::default_ticks() {
    tick_style = 3;
    set_tick_counts(5, 5, 0, 5, 5, 1);
}

void PlotStyle::set_tick_counts(int x_count, int x_minor_ticks, int x_vertical, int y_count,
                                int y_minor_ticks, int y_horizontal) {
    x_ticks = x_count;
    x_minor = x_minor_ticks;
    x_labels_vertical = x_vertical;
    y_ticks = y_count;
    y_minor = y_minor_ticks;
    y_labels_horizontal = y_horizontal;
}

void PlotStyle::set_sizes(float title, float label, float footer, float header) {
    title_size = title < 1 ? 35.0f : title;
    label_size = label < 1 ? 45.0f : label;
    footer_size = footer < 1 ? 4.0f : footer;
    header_size = header < 1 ? 2.5f : header;
}

void PlotStyle::set_colors(int curve, int second, int frame, int text, int fifth) {
    curve_color = static_cast<int16_t>(curve);
    second_color = static_cast<int16_t>(second);
    frame_color = static_cast<int16_t>(frame);
    text_color = static_cast<int16_t>(text);
    fifth_color = static_cast<int16_t>(fifth);
}

void PlotStyle::copy_colors(const PlotStyle& other) {
    set_colors(other.curve_color, other.second_color, other.frame_color, other.text_color,
               other.fifth_color);
    levels = other.levels;
    levels2 = other.levels2;
}

void PlotStyle::set_fonts(int family, int style) {
    font_family = static_cast<int16_t>(family);
    text_style = static_cast<int16_t>(style);
}

void PlotStyle::copy(const PlotStyle& other) {
    *this = other;
}

int PlotStyle::level_color(const PlotStyle* style, int a, int n) {
    if (!style) return a;
    const Palette& p = process_palette();
    const int d = style->levels;
    // A style without levels has no step to give: white, never a division by 0.
    if (d < 1) return p.white;
    int e;
    if (n != 0) {
        const double q = static_cast<double>(d) / n;
        if (q < 1) {
            // With fewer steps than levels the steps repeat in a cycle: 2 steps over 5 levels give
            // 1, 2, 1, 2, 1.
            e = ((a - 1) % d) + 1;
        } else {
            // Spreads the levels evenly over the ramp, each at the middle of its share. With 127
            // steps and n = 10, q is 12.7: level 1 gives 6.85, cut to 6, and level 10 gives
            // 121.15, cut to 121.
            e = static_cast<int>(q * (a - 0.5) + 0.5);
        }
    } else {
        e = d / 2;
    }
    if (e > d || e < 1) return p.white;
    // A step beyond the palette's ramps (levels copied from an odd style)
    // also gives white rather than a read outside the ramp.
    auto pick = [&p](const NVector& ramp, int step) -> int {
        if (step < 1 || step > ramp.length) return p.white;
        return ramp[step];
    };
    switch (style->palette_kind) {
        case 0:
            // A reversed ramp mirrors the step: of 127, step 6 becomes 122. The grey ramp ignores
            // reverse.
            return pick(p.ramp, style->reverse ? d - e + 1 : e);
        case 1:
            return pick(p.grey, e);
        case 2:
            // The two levels of this kind become grey steps 8 and 24, well apart on the ramp.
            return pick(p.grey, 16 * e - 8);
        default:
            return p.red;
    }
}
