// The uniform box grid: its layout over a box, filing and moving items,
// gathering the boxes around a point, renumbering and the printers.

#include "mesh/BoxGrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

/// trunc((v - origin) / delta) + 1, held to the int range (NaN gives 0), so
/// that a far point never overflows the conversion.
int box_index(double v, double origin, double delta) {
    const double i = std::trunc((v - origin) / delta) + 1;
    if (!(i == i)) return 0;
    return static_cast<int>(std::clamp(i, -1e9, 1e9));
}

int clamp_index(int i, int n) {
    return std::clamp(i, 1, std::max(n, 1));
}

/// Boxes needed on an axis of the given extent, as a double so that a huge
/// count is compared before it is converted.
double box_count(double lo, double hi, double margin, double delta) {
    return std::trunc((hi - lo + margin) / delta) + 1;
}

}  // namespace

double BoxGrid::build(const DRect3& box, int search_radius, double start_delta) {
    double d = start_delta;
    // A box edge that is not a positive number cannot lay a grid: start
    // from the edge that spreads the largest extent over the allowed boxes.
    if (!(d > 0) || !std::isfinite(d)) {
        const double e = std::max({box.xmax - box.xmin, box.ymax - box.ymin, box.zmax - box.zmin});
        d = (e > 0 && std::isfinite(e)) ? e / max_boxes : 1;
    }
    double cx, cy, cz;
    for (;;) {
        const double margin = 0.002 * d;
        cx = std::max(1.0, box_count(box.xmin, box.xmax, margin, d));
        cy = std::max(1.0, box_count(box.ymin, box.ymax, margin, d));
        cz = std::max(1.0, box_count(box.zmin, box.zmax, margin, d));
        const double r = std::max({cx, cy, cz});
        if (r <= max_boxes || !std::isfinite(r)) break;
        // The growth factor is single precision, as the grids have always
        // been laid out with it.
        d = d * static_cast<double>(static_cast<float>(r) / 50.0f);
    }
    nx = static_cast<int>(std::min(cx, double(max_boxes)));
    ny = static_cast<int>(std::min(cy, double(max_boxes)));
    nz = static_cast<int>(std::min(cz, double(max_boxes)));
    delta = d;
    x0 = box.xmin - 0.001 * d;
    y0 = box.ymin - 0.001 * d;
    z0 = box.zmin - 0.001 * d;
    boxes.name = "boxes";
    boxes.Resize(nx, 0);
    for (int i = 1; i <= nx; ++i) {
        boxes[i].Resize(ny, 0);
        for (int j = 1; j <= ny; ++j) boxes[i][j].Resize_rows(nz, 0);
    }
    gathered.resize(0, -1);
    radius = search_radius;
    return delta;
}

int BoxGrid::box_key(const DPoint3& p) const {
    return box_key_of(box_index(p.x, x0, delta), box_index(p.y, y0, delta),
                      box_index(p.z, z0, delta));
}

int BoxGrid::clamped_box(const DPoint3& p, int& i, int& j, int& k) const {
    i = clamp_index(box_index(p.x, x0, delta), nx);
    j = clamp_index(box_index(p.y, y0, delta), ny);
    k = clamp_index(box_index(p.z, z0, delta), nz);
    return box_key_of(i, j, k);
}

int BoxGrid::insert(int item, const DPoint3& p) {
    int i, j, k;
    const int key = clamped_box(p, i, j, k);
    boxes[i][j][k].push(item);
    return key;
}

int BoxGrid::insert_unique(int item, const DPoint3& p) {
    int i, j, k;
    const int key = clamped_box(p, i, j, k);
    boxes[i][j][k].push_nonzero(item);
    return key;
}

int BoxGrid::move(int item, int old_key, const DPoint3& p) {
    int i, j, k;
    const int key = clamped_box(p, i, j, k);
    if (key == old_key) return key;
    const int oi = old_key & 0xFF, oj = (old_key >> 8) & 0xFF, ok = (old_key >> 16) & 0xFF;
    if (oi >= 1 && oi <= nx && oj >= 1 && oj <= ny && ok >= 1 && ok <= nz) {
        boxes[oi][oj][ok].remove_value(item);
    }
    boxes[i][j][k].push(item);
    return key;
}

int BoxGrid::gather(const DPoint3& p, bool clear_first) {
    if (clear_first) gathered.resize(0, -1);
    int i, j, k;
    const int key = clamped_box(p, i, j, k);
    // The boxes of one gather are distinct but for the centre, which comes
    // first; only the lists gathered before need a look-up, in a sorted copy
    // instead of a scan of the whole list per box.
    thread_local std::vector<const LVector*> before;
    before.clear();
    if (gathered.length > 0) before.assign(gathered.data + 1, gathered.data + 1 + gathered.length);
    std::sort(before.begin(), before.end());
    auto gathered_before = [&](const LVector* box) {
        return std::binary_search(before.begin(), before.end(), box);
    };
    LVector* centre = &boxes[i][j][k];
    if (!gathered_before(centre)) gathered.push(centre);
    for (int a = std::max(1, i - radius); a <= std::min(nx, i + radius); ++a) {
        for (int b = std::max(1, j - radius); b <= std::min(ny, j + radius); ++b) {
            for (int c = std::max(1, k - radius); c <= std::min(nz, k + radius); ++c) {
                LVector* box = &boxes[a][b][c];
                if (box == centre || gathered_before(box)) continue;
                gathered.push(box);
            }
        }
    }
    return key;
}

void BoxGrid::renumber(const LVector& map) {
    for (int i = 1; i <= nx; ++i) {
        for (int j = 1; j <= ny; ++j) {
            for (int k = 1; k <= nz; ++k) {
                LVector& list = boxes[i][j][k];
                int n = 0;
                for (int t = 1; t <= list.length; ++t) {
                    const int a = list[t];
                    const int to = (a >= 1 && a <= map.length) ? map[a] : 0;
                    if (to > 0) list[++n] = to;
                }
                list.length = n;
            }
        }
    }
}

void BoxGrid::clear() {
    boxes.Release(1);
    gathered.release();
    nx = 0;
}

void BoxGrid::print(FILE* file, const char* label) const {
    if (!file) return;
    std::fprintf(file, "%s (%d,%d,%d) DELTA=%g\n", label ? label : "", nx, ny, nz, delta);
    boxes.print(file, "BOXES", 5, 10);
}

void BoxGrid::print_keys(FILE* file, const char* label, const BVector& keys) {
    if (!file) return;
    std::fputs(label ? label : "", file);
    const int n = keys.length / 3;
    for (int t = 1; t <= n; ++t) {
        if ((t - 1) % 10 == 0) std::fprintf(file, "\n %d|", t);
        const uint8_t* b = keys.data + 3 * (t - 1) + 1;
        std::fprintf(file, " (%d,%d,%d)", b[0], b[1], b[2]);
    }
    std::fputc('\n', file);
}

BString BoxGrid::key_text(const uint8_t key[3]) {
    char text[24];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", key[0], key[1], key[2]);
    return BString(text);
}
