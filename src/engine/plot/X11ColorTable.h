#pragma once
/// The colour names of the X Window System (rgb.txt) with their colour bytes:
/// the names the palette and scripts may use for colours.

#include <cstdint>

/// Red, green and blue bytes of a colour.
struct RGBColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

/// One entry of the name table.
struct X11ColorEntry {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    const char* name;
};

/// The table in rgb.txt's order, ended by the entry "NoMore" (black). The
/// data lives in its own generated source.
extern const X11ColorEntry x11_color_entries[];

/// 0xFF000000 | r << 16 | g << 8 | b.
inline uint32_t make_argb(int r, int g, int b) {
    return 0xFF000000u | (static_cast<uint32_t>(r & 0xFF) << 16) |
           (static_cast<uint32_t>(g & 0xFF) << 8) | static_cast<uint32_t>(b & 0xFF);
}

/// Lookups by name, ignoring case. The first matching entry wins, the end
/// entry included; an unknown (or null) name gives the end entry, black.
class X11ColorTable {
public:
    static RGBColor rgb(const char* name);
    static uint32_t argb(const char* name);
    /// Entries up to and including "NoMore", counted once.
    static int count();
    static const X11ColorEntry& find(const char* name);
};
