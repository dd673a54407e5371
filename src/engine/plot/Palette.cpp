/*
 * Builds a table of packed colours numbered from 1, with two ramps that hold indices into it. init
 * empties everything and then appends the fixed colours, the colour ramp and the greys; that order
 * alone decides each index, so moving a line renumbers what follows. Every colour enters through
 * add_rgb, which keeps the two byte orders in step. The shared instance is empty until init is
 * called on it.
 */
#include "plot/Palette.h"

namespace {

struct Step {
    uint8_t r, g, b;
};

// Ramp steps 12 to 127, from orange-red through yellow, green, cyan and blue
// to magenta; steps 1 to 11 are the dark reds (150 + 5 (i - 1), 0, 0).
constexpr Step ramp_tail[] = {
    {202, 10, 0},  {204, 20, 0},  {204, 30, 0},  {204, 40, 0},  {204, 50, 0},  {204, 60, 0},
    {204, 65, 0},  {204, 70, 0},  {204, 75, 0},  {204, 80, 0},  {204, 85, 0},  {204, 90, 0},
    {204, 95, 0},  {204, 100, 0}, {204, 105, 0}, {204, 110, 0}, {204, 115, 0}, {204, 120, 0},
    {204, 126, 0}, {204, 132, 0}, {204, 138, 0}, {204, 144, 0}, {204, 150, 0}, {204, 156, 0},
    {204, 162, 0}, {204, 168, 0}, {204, 174, 0}, {204, 180, 0}, {204, 185, 0}, {204, 190, 0},
    {204, 192, 0}, {204, 195, 0}, {204, 199, 0},  // 12 to 44
    {204, 204, 0}, {195, 204, 0}, {187, 204, 0}, {178, 204, 0}, {170, 204, 0}, {161, 204, 0},
    {153, 204, 0}, {144, 204, 0}, {136, 204, 0}, {127, 204, 0}, {119, 204, 0}, {110, 204, 0},
    {102, 204, 0}, {93, 204, 0},  {85, 204, 0},  {76, 204, 0},  {68, 204, 0},  {34, 204, 0},
    {0, 204, 0},  // 45 to 63
    {0, 204, 17},  {0, 204, 34},  {0, 204, 51},  {0, 204, 68},  {0, 204, 76},  {0, 204, 85},
    {0, 204, 103}, {0, 204, 122}, {0, 204, 131}, {0, 204, 140}, {0, 205, 152}, {0, 207, 165},
    {0, 205, 173}, {0, 204, 182}, {0, 204, 194}, {0, 204, 206}, {0, 204, 210}, {0, 204, 215},
    {0, 204, 222}, {0, 204, 230}, {0, 204, 242}, {0, 204, 255},  // 64 to 85
    {0, 196, 242}, {0, 189, 230}, {0, 179, 230}, {0, 170, 230}, {0, 157, 230}, {0, 145, 230},
    {0, 133, 230}, {0, 122, 230}, {0, 112, 230}, {0, 102, 230}, {0, 92, 230},  {0, 82, 230},
    {0, 72, 230},  {0, 63, 230},  {3, 55, 230},  {6, 47, 230},  {3, 23, 230},  {0, 0, 230},
    {0, 17, 230},  {0, 34, 230},  {26, 17, 230},  // 86 to 106
    {52, 0, 230},  {67, 0, 230},  {82, 0, 230},  {97, 0, 230},  {113, 0, 230}, {120, 0, 230},
    {128, 0, 230}, {135, 0, 230}, {143, 0, 230}, {156, 0, 230}, {170, 0, 230}, {178, 0, 230},
    {187, 0, 230}, {195, 0, 230}, {204, 0, 230}, {211, 0, 230}, {218, 0, 230}, {224, 0, 230},
    {230, 0, 230}, {236, 0, 236}, {242, 0, 242},  // 107 to 127
};
// 127 - 11 = 116 entries: init computes the first 11 steps by formula, so a longer table also
// needs a larger ramp_steps.
static_assert(sizeof(ramp_tail) / sizeof(ramp_tail[0]) == Palette::ramp_steps - 11,
              "ramp steps 12 to 127");

// The values fall from light to dark, so grey step 1 is 212 and step 32 is 52.
constexpr uint8_t grey_values[] = {212, 209, 205, 201, 197, 193, 189, 185, 180, 175, 170,
                                   165, 160, 155, 150, 145, 139, 133, 127, 121, 115, 109,
                                   103, 97,  91,  85,  79,  73,  67,  62,  57,  52};
static_assert(sizeof(grey_values) == Palette::grey_steps, "32 grey steps");

// Swaps red and blue and leaves alpha and green in place: 0xFF0A141E becomes 0xFF1E140A.
uint32_t to_bgr(uint32_t argb) {
    const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return (argb & 0xFF000000u) | (b << 16) | (g << 8) | r;
}

}  // namespace

Palette::~Palette() {
    release();
}

// All four go together, because the ramps hold indices that mean nothing once the colours are
// gone.
void Palette::release() {
    ramp.release();
    grey.release();
    colors.release();
    colors_bgr.release();
}

// Both tables are pushed here and nowhere else, so one index names the same colour in each.
int Palette::add_rgb(int r, int g, int b) {
    const uint32_t argb = make_argb(r, g, b);
    colors_bgr.push(to_bgr(argb));
    return colors.push(argb);
}

int Palette::add_named(const char* name) {
    const RGBColor c = X11ColorTable::rgb(name);
    return add_rgb(c.r, c.g, c.b);
}

void Palette::init(int format_number) {
    // Without this a second init would append after the 172 old colours, and black would get index
    // 173.
    release();
    format = format_number;
    black = static_cast<uint16_t>(add_rgb(0, 0, 0));
    white = static_cast<uint16_t>(add_rgb(255, 255, 255));
    red = static_cast<uint16_t>(add_rgb(255, 0, 0));
    orange = static_cast<uint16_t>(add_named("orange"));
    yellow = static_cast<uint16_t>(add_rgb(255, 255, 100));
    green = static_cast<uint16_t>(add_rgb(0, 255, 0));
    cyan = static_cast<uint16_t>(add_rgb(0, 255, 255));
    blue = static_cast<uint16_t>(add_rgb(0, 0, 255));
    magenta = static_cast<uint16_t>(add_rgb(255, 0, 255));
    gray50 = static_cast<uint16_t>(add_named("gray50"));
    gray60 = static_cast<uint16_t>(add_named("gray60"));
    gray75 = static_cast<uint16_t>(add_named("gray75"));
    gray90 = static_cast<uint16_t>(add_named("gray90"));
    // Red runs from 150 at i = 1 to 200 at i = 11, and the table carries on from 202. Step 1 gets
    // index 14, right after the 13 fixed colours.
    for (int i = 1; i <= 11; ++i) ramp.push(add_rgb(150 + 5 * (i - 1), 0, 0));
    for (const Step& s : ramp_tail) ramp.push(add_rgb(s.r, s.g, s.b));
    for (uint8_t v : grey_values) grey.push(add_rgb(v, v, v));
}

RGBColor Palette::rgb(int index) const {
    if (index < 1 || index > colors.length) return RGBColor{};
    const uint32_t c = colors[index];
    // Each cast keeps the low 8 bits: 0xFFCC2200 >> 16 is 0xFFCC, which leaves red 0xCC without
    // the alpha.
    return RGBColor{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                    static_cast<uint8_t>(c)};
}

Palette& process_palette() {
    static Palette palette;
    return palette;
}
