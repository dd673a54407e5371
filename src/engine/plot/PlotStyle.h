#pragma once
/// The look of one plot: tick settings, text sizes, fonts, colour roles and
/// the palette kind, and the mapping of contour levels to palette colours.
/// It lives with the plot records, below the graphics layer, because every
/// plot the script reader files holds one.

#include <cstdint>

/// Style of a plot or drawing. Colours are palette indices.
class PlotStyle {
public:
    uint8_t reverse = 0;  ///< The colour ramp runs backwards.
    int32_t x_ticks = 5;
    int32_t x_minor = 5;  ///< Minor ticks are drawn when above 0.
    int32_t y_ticks = 5;
    int32_t y_minor = 5;
    int32_t x_labels_vertical = 0;
    int32_t y_labels_horizontal = 1;
    int16_t font_family = 0;
    float title_size = 35;
    float label_size = 45;
    float header_size = 2.5f;
    float footer_size = 4;
    int16_t text_style = 0;
    int16_t curve_color = 0;
    int16_t second_color = 0;  ///< Stored and copied; no drawing reads it.
    int16_t frame_color = 0;
    int16_t text_color = 0;
    int16_t fifth_color = 0;  ///< Stored and copied; no drawing reads it.
    int32_t levels = 0;
    int32_t levels2 = 0;
    int32_t tick_style = 3;
    int32_t palette_kind = 0;  ///< 0 colour ramp, 1 grey ramp, other: two colours.

    PlotStyle(int kind, int reverse_ramp, int family, int style);

    /// Kind 0: 127 levels, colours black, gray50, gray50, black, white;
    /// kind 1: 32 levels, the same colours; other kinds: 2 levels, colours kept.
    void set_palette(int kind);
    /// 6 restores every tick default; any other value is the tick style.
    void set_ticks(int style);
    void default_ticks();
    void set_tick_counts(int x_count, int x_minor_ticks, int x_vertical, int y_count,
                         int y_minor_ticks, int y_horizontal);
    /// A value below 1 takes its default (35, 45, 4, 2.5).
    void set_sizes(float title, float label, float footer, float header);
    void set_colors(int curve, int second, int frame, int text, int fifth);
    /// The five colours and the two level counts of the other style.
    void copy_colors(const PlotStyle& other);
    void set_fonts(int family, int style);
    void copy(const PlotStyle& other);

    /// The palette index for level a of n: a itself without a style; white
    /// for a step outside the style's levels.
    static int level_color(const PlotStyle* style, int a, int n);
};
