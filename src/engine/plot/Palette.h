#pragma once
/// The program's one colour palette: display lists carry indices into it,
/// never colours. Every program builds it identically at start-up.

#include <cstdint>

#include "plot/X11ColorTable.h"
#include "containers/NVector.h"
#include "containers/UVector.h"

/// Palette of 0xAARRGGBB colours indexed from 1, with the indices of the
/// fixed colours and of the colour and grey ramps.
class Palette {
public:
    static constexpr int ramp_steps = 127;
    static constexpr int grey_steps = 32;

    int32_t format = 0;  ///< Format number (7 for the palette of this program).
    // The fixed colours, as built by `init`.
    uint16_t black = 1, white = 2, red = 3, orange = 4, yellow = 5, green = 6, cyan = 7, blue = 8,
             magenta = 9, gray50 = 10, gray60 = 11, gray75 = 12, gray90 = 13;
    NVector ramp{"Palette::ramp", ThreadIndex(-1)};      ///< Palette index of ramp step 1..127.
    NVector grey{"Palette::grey", ThreadIndex(-1)};      ///< Palette index of grey step 1..32.
    UVector colors{"Palette::colors", ThreadIndex(-1)};  ///< 0xAARRGGBB, alpha 0xFF.
    UVector colors_bgr{"Palette::colors_bgr", ThreadIndex(-1)};  ///< 0xAABBGGRR copies.

    Palette() = default;
    Palette(const Palette&) = delete;
    Palette& operator=(const Palette&) = delete;
    ~Palette();

    /// Builds the 172 colours: 13 fixed, the colour ramp (14..140) and the
    /// grey ramp (141..172), then the 0xAABBGGRR copy. A palette built
    /// before is replaced.
    void init(int format_number);
    /// Appends a colour (to both copies) and returns its index.
    int add_rgb(int r, int g, int b);
    int add_named(const char* name);
    /// The bytes of an index; black for an index outside the palette.
    RGBColor rgb(int index) const;
    int size() const { return colors.length; }
    void release();
};

/// The palette of the process.
Palette& process_palette();
