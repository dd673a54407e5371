// The cell finder: its lazy, lock-guarded build of the box tree over the
// cell centroids, the descent, and the search that hands the descent's cell
// to the mesh's walking search.

#include "mesh/Finder.h"

#include <algorithm>
#include <cmath>

#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/TraceStack.h"

namespace {

constexpr double h = 0.5;

/// Squared distance over all three axes.
double distance2(const DPoint3& a, const DPoint3& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

/// Loads the cell the search answers into the locator's element context
/// and localizes the point there: the straight-cell coordinates load
/// nothing, and the walk or the scan may have left another cell loaded.
void place_in(CoreMesh& m, int cell, Locator& locator) {
    if (locator.element) m.load_element(*locator.element, cell);
    m.cell_coords(cell, locator);
}

bool finite(const DPoint3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// Grows a vector to length n, doubling its room when it must grow, so that
/// appending box by box stays linear.
template <class V>
void grow(V& v, int n) {
    v.resize(n, v.limit < n ? 2 * n : -1);
}

}  // namespace

const DPoint3 Finder::child_offset[4][9] = {
    {},
    {{}, {-h, 0, 0}, {h, 0, 0}},
    {{}, {-h, -h, 0}, {h, -h, 0}, {-h, h, 0}, {h, h, 0}},
    {{},
     {-h, -h, -h},
     {h, -h, -h},
     {-h, h, -h},
     {h, h, -h},
     {-h, -h, h},
     {h, -h, h},
     {-h, h, h},
     {h, h, h}},
};

void Finder::construct() {
    built.store(false, std::memory_order_relaxed);
    dimension = children = 0;
    mesh = nullptr;
    name.assign("Nameless");
    boxctr.name = "boxctr";
    boxdelta.name = "boxdelta";
    kbox.name = "kbox";
    subbox.name = "subbox";
    ctroid.name = "ctroid";
}

void Finder::destruct() {
    boxctr.release();
    boxdelta.release();
    kbox.release();
    subbox.Release();
    built.store(false, std::memory_order_release);
}

void Finder::build_finder(CoreMesh& m, const char* label) {
    if (built.load(std::memory_order_acquire)) return;
    Locker lock(mutex, "Finder::build_finder", thread_index());
    if (built.load(std::memory_order_acquire)) return;
    // Searches read the mesh reference while a build runs; it is written
    // only when it changes.
    if (mesh != &m) mesh = &m;
    dimension = m.dim;
    children = 1 << std::max(0, std::min(dimension, 3));
    if (label != nullptr) name.assign(label);
    build_tree();
    built.store(true, std::memory_order_release);
}

void Finder::build_tree() {
    CoreMesh& m = *mesh;
    TraceScope trace("Finder::build_finder", m.ThreadIndex);
    const int room = std::max(m.ncells, 1);
    boxctr.resize(1, room);
    boxdelta.resize(1, room);
    kbox.resize(1, room);
    kbox[1] = 0;
    subbox.Resize(1, children, room);
    subbox.fill_row(1, 0);
    ctroid.resize(m.ncells, m.ncells);

    // The root cube covers every node, dead ones included, and is placed at
    // the lower corner rather than centred on the shorter axes.
    DPoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int n = 1; n <= m.nnodes; ++n) {
        const DPoint3& p = m.pos[n];
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    double E = std::max({hi.z - lo.z, hi.y - lo.y, hi.x - lo.x});
    if (!(E >= 0) || !std::isfinite(E)) {
        E = 0;
        lo = {0, 0, 0};
    }
    boxctr[1] = {lo.x + E / 2, lo.y + E / 2, lo.z + E / 2};
    boxdelta[1] = {1.01 * E, 1.01 * E, 1.01 * E};

    if (dimension >= 1 && dimension <= 3) {
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            ctroid[c] = m.map_point(c, m.element);
            // A centroid that is not a number can be told from no other and
            // would split boxes without end.
            if (finite(ctroid[c])) insert_cell(c, 1);
        }
        collect_cells(1);
    }
    ctroid.release();
}

int Finder::descend(const DPoint3& p, int box) const {
    int b = box;
    switch (dimension) {
        case 1:
            while (kbox[b] < 0) b = subbox(b, 1 + (p.x > boxctr[b].x));
            return b;
        case 2:
            while (kbox[b] < 0) {
                const DPoint3& c = boxctr[b];
                b = subbox(b, 1 + (p.x > c.x) + 2 * (p.y > c.y));
            }
            return b;
        case 3:
            while (kbox[b] < 0) {
                const DPoint3& c = boxctr[b];
                b = subbox(b, 1 + (p.x > c.x) + 2 * (p.y > c.y) + 4 * (p.z > c.z));
            }
            return b;
        default:
            return 0;
    }
}

void Finder::split_box(int b) {
    const int first = kbox.length + 1;
    const int last = kbox.length + children;
    grow(boxctr, last);
    grow(boxdelta, last);
    grow(kbox, last);
    if (last > subbox.row_capacity()) {
        subbox.Resize(last, children, 2 * last);
    } else {
        subbox.Resize(last, children, 0);
    }
    const DPoint3 c = boxctr[b];
    const DPoint3 e = boxdelta[b];
    for (int k = 1; k <= children; ++k) {
        const int n = first + k - 1;
        const DPoint3& o = child_offset[dimension][k];
        boxctr[n] = {c.x + h * e.x * o.x, c.y + h * e.y * o.y, c.z + h * e.z * o.z};
        boxdelta[n] = {h * e.x, h * e.y, h * e.z};
        kbox[n] = 0;
        subbox.fill_row(n, 0);
        subbox(b, k) = n;
    }
    kbox[b] = -1;
}

int Finder::insert_cell(int j, int b) {
    const CoreMesh& m = *mesh;
    const DPoint3 pj = ctroid[j];
    for (;;) {
        const int L = descend(pj, b);
        if (L == 0) return 0;
        const int c = kbox[L];
        if (c == 0) {
            kbox[L] = j;
            return L;
        }
        // Centroids closer than this are one point: c keeps the leaf. Equal
        // counts as one too, so that centroids of a mesh of zero extent stop
        // the splitting; so does an edge halved down to nothing.
        const double edge = boxdelta[L].x;
        const double d = std::sqrt(distance2(pj, ctroid[c]));
        if (d <= 1e-9 * edge * std::sqrt(3.0) || !(edge > 0)) return 0;
        bool same = true;
        for (int a = 1; a <= m.nvert && same; ++a) {
            bool found = false;
            for (int k = 1; k <= m.nvert && !found; ++k) found = m.nodix(j, a) == m.nodix(c, k);
            same = found;
        }
        if (same) return 0;
        split_box(L);
        // c goes into an empty child at once; j then descends again from L.
        kbox[descend(ctroid[c], L)] = c;
        b = L;
    }
}

void Finder::collect_cells(int b) {
    const int n = kbox.length;
    filed.assign(n + 1, 0);
    for (int k = 1; k <= n; ++k) filed[k] = kbox[k] > 0;
    lo.assign(n + 1, DPoint3{});
    hi.assign(n + 1, DPoint3{});
    held.assign(n + 1, 0);
    fill_empty(b);
    filed = {};
    lo = {};
    hi = {};
    held = {};
}

void Finder::fill_empty(int b) {
    bool any = false;
    DPoint3 l{}, u{};
    auto widen = [&](const DPoint3& a, const DPoint3& z) {
        if (!any) {
            l = a;
            u = z;
            any = true;
            return;
        }
        l = {std::min(l.x, a.x), std::min(l.y, a.y), std::min(l.z, a.z)};
        u = {std::max(u.x, z.x), std::max(u.y, z.y), std::max(u.z, z.z)};
    };
    for (int k = 1; k <= children; ++k) {
        const int ch = subbox(b, k);
        if (kbox[ch] < 0) {
            fill_empty(ch);
            if (held[ch]) widen(lo[ch], hi[ch]);
        } else if (kbox[ch] > 0) {
            const DPoint3& c = ctroid[kbox[ch]];
            lo[ch] = hi[ch] = c;
            held[ch] = 1;
            widen(c, c);
        }
    }
    held[b] = any;
    lo[b] = l;
    hi[b] = u;
    if (!any) return;
    for (int k = 1; k <= children; ++k) {
        const int ch = subbox(b, k);
        if (kbox[ch] != 0) continue;
        int best = 0;
        double dbest = 0;
        nearest_filed(b, boxctr[ch], best, dbest);
        kbox[ch] = best;
    }
}

void Finder::nearest_filed(int b, const DPoint3& p, int& best, double& dbest) const {
    if (!held[b]) return;
    if (best > 0) {
        // The distance to the box of the centroids below b, summed in the
        // order distance2 sums: rounding is monotone, so no centroid inside
        // comes nearer. The slack keeps that true under a contracted
        // multiply-add; a box at an equal distance can only tie, and a tie
        // found later in this order never replaces the cell kept.
        const double gx = p.x < lo[b].x ? lo[b].x - p.x : (p.x > hi[b].x ? p.x - hi[b].x : 0);
        const double gy = p.y < lo[b].y ? lo[b].y - p.y : (p.y > hi[b].y ? p.y - hi[b].y : 0);
        const double gz = p.z < lo[b].z ? lo[b].z - p.z : (p.z > hi[b].z ? p.z - hi[b].z : 0);
        const double bound = gx * gx + gy * gy + gz * gz;
        if (bound > dbest * (1 + 1e-12)) return;
    }
    if (kbox[b] > 0) {
        if (!filed[b]) return;
        const double d = distance2(ctroid[kbox[b]], p);
        if (best == 0 || d < dbest) {
            best = kbox[b];
            dbest = d;
        }
        return;
    }
    if (kbox[b] < 0) {
        for (int k = 1; k <= children; ++k) nearest_filed(subbox(b, k), p, best, dbest);
    }
}

int Finder::find_cell(Locator& locator, const DPoint3& point, bool exhaustive, int region,
                      double tolerance) {
    if (mesh == nullptr) return 0;
    if (!built.load(std::memory_order_acquire)) build_finder(*mesh);
    CoreMesh& m = *mesh;
    const int leaf = descend(point, 1);
    if (leaf == 0 || kbox[leaf] <= 0) return 0;
    const int r = m.walk_search(point, kbox[leaf], locator, tolerance);
    if (r > 0) {
        if (region > 0 && locator.min_coord(m.dim) < tolerance) {
            const int k = locator.smallest_abs_coord(m.dim);
            const int n = k > 0 ? m.nabor(r, k) : 0;
            if (n > 0 && m.cellreg[r] != region && m.cellreg[n] == region) return n;
        }
        return r;
    }
    const int c = -r;
    if (!exhaustive) {
        place_in(m, c, locator);
        return -c;
    }
    double best = locator.min_coord(m.dim);
    int nearest = c;
    for (int cell = 1; cell <= m.ncells; ++cell) {
        if (!(m.cellflags[cell] & CellFlags::LIVE)) continue;
        const double g = m.cell_coords(cell, locator);
        if (g > -tolerance) {
            place_in(m, cell, locator);
            return cell;
        }
        if (g > best) {
            best = g;
            nearest = cell;
        }
    }
    place_in(m, nearest, locator);
    return -nearest;
}

int Finder::find_cell_hint(Locator& locator, const DPoint3& point, int hint_cell, bool exhaustive,
                           double tolerance) {
    if (mesh != nullptr && hint_cell > 0 && hint_cell <= mesh->ncells &&
        (mesh->cellflags[hint_cell] & CellFlags::LIVE)) {
        const int r = mesh->ring_search(point, hint_cell, locator, tolerance);
        if (r > 0) return r;
    }
    return find_cell(locator, point, exhaustive, 0, tolerance);
}

void Finder::print_finder(FILE* file, const char* title) const {
    std::fprintf(file, "\n%s FINDER LIST (%% = split box)\n", title ? title : "");
    std::fputs(" box  | cell |       center       |       delta     |    Tree\n", file);
    const int used = std::max(1, std::min(dimension, 3));
    auto put_point = [file, used](const DPoint3& p) {
        std::fputc('(', file);
        if (used == 1) point_vector::put_list(file, 10, {p.x});
        if (used == 2) point_vector::put_list(file, 10, {p.x, p.y});
        if (used == 3) point_vector::put_list(file, 10, {p.x, p.y, p.z});
        std::fputc(')', file);
    };
    for (int b = 1; b <= kbox.length; ++b) {
        const bool split = kbox[b] < 0;
        std::fprintf(file, "%6d%c| %6d |", b, split ? '%' : ' ', split ? 0 : kbox[b]);
        put_point(boxctr[b]);
        put_point(boxdelta[b]);
        for (int k = 1; k <= children && k <= subbox.J; ++k) {
            std::fprintf(file, " %5d", b <= subbox.I ? subbox(b, k) : 0);
        }
        std::fputc('\n', file);
    }
}
