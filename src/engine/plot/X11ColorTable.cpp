/*
 * Finds colours by a linear scan of the name table; rgb and argb only repackage the entry that
 * find returns.
 */
#include "plot/X11ColorTable.h"

#include <strings.h>

#include <cstring>

int X11ColorTable::count() {
    static const int n = [] {
        int k = 0;
        while (std::strcmp(x11_color_entries[k].name, "NoMore") != 0) ++k;
        // The end entry is counted, so n - 1 in find is its index, the fallback for unknown names.
        return k + 1;
    }();
    return n;
}

const X11ColorEntry& X11ColorTable::find(const char* name) {
    const int n = count();
    if (name) {
        for (int k = 0; k < n; ++k) {
            if (strcasecmp(x11_color_entries[k].name, name) == 0) return x11_color_entries[k];
        }
    }
    return x11_color_entries[n - 1];
}

RGBColor X11ColorTable::rgb(const char* name) {
    const X11ColorEntry& e = find(name);
    return RGBColor{e.r, e.g, e.b};
}

uint32_t X11ColorTable::argb(const char* name) {
    const X11ColorEntry& e = find(name);
    return make_argb(e.r, e.g, e.b);
}
