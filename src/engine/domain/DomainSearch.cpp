// The point-in-region search, the lookups by name, tag, layer and surface,
// region labels and bounding boxes.

#include <cstring>

#include "host/Dialog.h"
#include "domain/Domain.h"
#include "runtime/TraceStack.h"

// Locates points in regions, resolves names and numbers to regions, layers and surfaces, and
// builds region labels and boxes. test_region counts edge crossings: an odd number gives 1 for
// inside, an even one -1 for outside, and a point on an edge gives 0. It first rejects points
// outside the region's box, so bound_regions must have filled the boxes before any point search.
// The joint marks are cleared for each loop so that loops do not influence one another.
// exclude_point and find_region both build on this test.
int32_t Domain::test_region(const DPoint3& point, int32_t r) const {
    if (r < 1 || r > regions.count) return -1;
    const Region& region = *regions[r];
    const DRect3& b = region.box;
    if (region.loops.length == 0 || point.x < b.xmin || point.x > b.xmax || point.y < b.ymin ||
        point.y > b.ymax) {
        return -1;
    }
    const DPoint2 p{point.x, point.y};
    BVector marks(joints.count + 1);
    uint8_t crossings = 0;  // only the parity counts
    for (int k = 1; k <= region.loops.length; ++k) {
        const int32_t l = region.loops[k];
        if (l < 1 || l > loops.count) continue;
        marks.fill(0);
        const LVector& list = loops[l]->edges;
        for (int i = 1; i <= list.length; ++i) {
            const int32_t e = list[i] < 0 ? -list[i] : list[i];
            if (e < 1 || e > edges.count) continue;
            const int c = edges[e]->crossing(p, marks);
            if (c == 0) return 0;
            if (c > 0) ++crossings;
        }
    }
    return (crossings & 1) ? 1 : -1;
}

// Returns the result for the first excluded region that contains or touches the point, or -1 if
// there is none.
int32_t Domain::exclude_point(const DPoint3& point) const {
    for (int k = 1; k <= excluded.length; ++k) {
        const int32_t t = test_region(point, excluded[k]);
        if (t >= 0) return t;
    }
    return -1;
}

// Searches from the last region down, so where regions overlap the later one wins: a point in both
// 1 and 2 gives 2. A point on the edge of an excluded region is still searched for, as
// exclude_point then gives 0.
int32_t Domain::find_region(const DPoint3& point) const {
    if (excluded.length > 0 && exclude_point(point) > 0) return 0;
    for (int32_t r = regions.count; r >= 1; --r) {
        if (regions[r]->kind != includereg) continue;
        if (test_region(point, r) >= 0) return r;
    }
    return 0;
}

// A name in regionnames takes precedence over the region's own. The result is never null, and it
// points into the stored string, so it must not be kept beyond a change to that name.
const char* Domain::region_name(int32_t r) const {
    if (r >= 1 && r <= regionnames.count && regionnames[r].length > 0)
        return regionnames[r].c_str();
    if (r >= 1 && r <= regions.count && regions[r]->name.length > 0)
        return regions[r]->name.c_str();
    return "";
}

int32_t Domain::find_region_name(const char* text) const {
    if (!text) return 0;
    for (int32_t r = 1; r <= regions.count; ++r) {
        const char* n = region_name(r);
        // Unnamed regions are passed over, so empty text matches none of them.
        if (*n && std::strcmp(n, text) == 0) return r;
    }
    return 0;
}

// Tags are searched through all regions before any base number, so a tag wins over an equal base
// in an earlier region. Only when both fail is n taken as a plain index, and then just for an
// included region.
int32_t Domain::find_region_tag(int32_t n) const {
    if (n < 1) return 0;  // tag and base 0 both mean none
    for (int32_t r = 1; r <= regions.count; ++r) {
        if (regions[r]->tag == n) return r;
    }
    for (int32_t r = 1; r <= regions.count; ++r) {
        if (regions[r]->base == n) return r;
    }
    if (n >= 1 && n <= regions.count && regions[n]->kind == includereg) return n;
    return 0;
}

namespace {

int32_t find_name(const BStringVector& names, const char* text) {
    if (!text) return 0;
    for (int k = 1; k <= names.count; ++k) {
        if (names[k].length > 0 && std::strcmp(names[k].c_str(), text) == 0) return k;
    }
    return 0;
}

}  // namespace

int32_t Domain::find_layer_name(const char* text) const {
    return find_name(layernames, text);
}

int32_t Domain::find_sheet_name(const char* text) const {
    return find_name(sheetnames, text);
}

// Returns the entry as the region stores it, sign included. If two regions share the face, the
// lower-numbered region's sign is returned.
int32_t Domain::get_face_reference(int32_t face) const {
    for (int32_t r = 1; r <= regions.count; ++r) {
        const LVector& list = regions[r]->faces;
        for (int k = 1; k <= list.length; ++k) {
            if (list[k] == face || list[k] == -face) return list[k];
        }
    }
    Dialog::askok(nullptr, "", "Can't find face reference!");
    return 0;
}

// Uses the same precedence as find_region_tag: tag, then base, then index. A region at index 7
// with tag 0 and base 3 shows as 3.
int32_t Domain::region_display_number(int32_t r) const {
    if (r < 1 || r > regions.count) return r;
    const Region& region = *regions[r];
    if (region.tag >= 1) return region.tag;
    if (region.base >= 1) return region.base;
    return r;
}

// Builds text such as "Layer 2('Top') Region 3('Core')". The layer part appears only in 3D, and a
// layer without a name gets spaces in place of the brackets.
void Domain::region_label(BString& out, int32_t r, int32_t layer) const {
    BString layer_part, region_part;
    if (dimension == 3) {
        const char* lname =
            layer >= 1 && layer <= layernames.count ? layernames[layer].c_str() : "";
        if (*lname) {
            layer_part.assign("Layer ").append(BString().from_int(layer)).append("('");
            layer_part.append(lname).append("')");
        } else {
            layer_part.assign("Layer ").append(BString().from_int(layer)).append("  ");
        }
    }
    const char* rname = region_name(r);
    region_part.assign("Region ").append(BString().from_int(region_display_number(r)));
    if (*rname) region_part.append("('").append(rname).append("')");
    out.assign(layer_part).append(" ").append(region_part);
}

void Domain::region_label_of(BString& out, int32_t r) const {
    region_label(out, r, r >= 1 && r <= regions.count ? regions[r]->layer : 0);
}

// Joins the boxes of a region's edges, so the edge boxes must be up to date.
void Domain::bound_regions() {
    TRACE("Domain::bound_regions");
    for (int32_t r = 1; r <= regions.count; ++r) {
        Region& region = *regions[r];
        // The box starts inside out, so the first edge box replaces both limits. A region without
        // usable edges keeps it that way, and test_region then rejects its points.
        DRect3 b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        for (int k = 1; k <= region.loops.length; ++k) {
            const int32_t l = region.loops[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& list = loops[l]->edges;
            for (int i = 1; i <= list.length; ++i) {
                const int32_t e = list[i] < 0 ? -list[i] : list[i];
                if (e >= 1 && e <= edges.count) b.include_box(edges[e]->box);
            }
        }
        // A margin of a thousandth of the size keeps points on the border from being lost to
        // rounding. An extent of 0 to 10 becomes -0.01 to 10.01.
        const double dx = 0.001 * (b.xmax - b.xmin), dy = 0.001 * (b.ymax - b.ymin),
                     dz = 0.001 * (b.zmax - b.zmin);
        region.box = {b.xmin - dx, b.ymin - dy, b.zmin - dz, b.xmax + dx, b.ymax + dy, b.zmax + dz};
    }
}
