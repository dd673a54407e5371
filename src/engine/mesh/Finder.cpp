// The cell finder: its lazy, lock-guarded build of the box tree over the
// cell centroids, the descent, and the search that hands the descent's cell
// to the mesh's walking search.

#include "mesh/Finder.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshWorkers.h"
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
    const Cube root{{lo.x + E / 2, lo.y + E / 2, lo.z + E / 2}, {1.01 * E, 1.01 * E, 1.01 * E}};

    // The tree is grown in the compact node list first, so that the box
    // arrays are sized once to the final count and written once. Room for
    // a few boxes per cell is only reserved: untouched pages cost nothing.
    node.clear();
    node.reserve(static_cast<size_t>(std::max(m.ncells, 1)) * 4 + 2);
    node.assign(2, 0);
    switch (dimension) {
        case 1:
            file_cells<1>(root);
            break;
        case 2:
            file_cells<2>(root);
            break;
        case 3:
            file_cells<3>(root);
            break;
        default:
            break;
    }
    switch (dimension) {
        case 1:
            store_boxes<1>(root);
            break;
        case 2:
            store_boxes<2>(root);
            break;
        case 3:
            store_boxes<3>(root);
            break;
        default:
            store_boxes<0>(root);  // the root alone
            break;
    }
    if (kbox[1] < 0) {
        span.reset(new Span[(node.size() - 2) / children]);
        // On a pool the leaves are listed first and filled after: each
        // search reads only the filed cells and spans below its parent, all
        // final by then, and writes only its own box.
        const int boxes = static_cast<int>(node.size()) - 1;
        ServiceThreadVector* pool = mesh_workers::pool_for(m.pdedata, m.ThreadIndex, boxes);
        deferred = pool != nullptr;
        fill_empty(1);
        if (pool) {
            auto fill = [this](int first, int last, int) {
                for (int i = first; i <= last; ++i) {
                    const auto [b, ch] = empty[static_cast<size_t>(i - 1)];
                    fill_leaf(b, ch);
                }
            };
            mesh_workers::for_ranges(*pool, static_cast<int>(empty.size()), fill, "finder fill");
        }
        // Assigning `{}` would keep the capacity: swap it away.
        std::vector<std::pair<int32_t, int32_t>>().swap(empty);
        span.reset();
    }
    std::vector<int32_t>().swap(node);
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

template <int D>
int Finder::child_bits(const DPoint3& p, const DPoint3& c) {
    int k = p.x > c.x;
    if constexpr (D >= 2) k += 2 * (p.y > c.y);
    if constexpr (D >= 3) k += 4 * (p.z > c.z);
    return k;
}

template <int D>
void Finder::file_cells(const Cube& root) {
    CoreMesh& m = *mesh;
    if (ServiceThreadVector* pool = mesh_workers::pool_for(m.pdedata, m.ThreadIndex, m.ncells)) {
        // The centroids on the workers, each into its cell's slot; the
        // filing that shapes the tree stays in cell order here.
        auto centroids = [&m, this](int first, int last, int) {
            // A context of the worker's own for the basis values, with the
            // orientation factors the mesh's context holds.
            ElementContext local;
            std::copy(std::begin(m.element.orient), std::end(m.element.orient), local.orient);
            for (int j = first; j <= last; ++j) {
                if (m.cellflags[j] & CellFlags::LIVE) ctroid[j] = m.map_point(j, local);
            }
        };
        mesh_workers::for_ranges(*pool, m.ncells, centroids, "finder centroids");
        for (int j = 1; j <= m.ncells; ++j) {
            if ((m.cellflags[j] & CellFlags::LIVE) && finite(ctroid[j])) insert_cell<D>(j, root);
        }
        return;
    }
    for (int j = 1; j <= m.ncells; ++j) {
        if (!(m.cellflags[j] & CellFlags::LIVE)) continue;
        ctroid[j] = m.map_point(j, m.element);
        // A centroid that is not a number can be told from no other and
        // would split boxes without end.
        if (finite(ctroid[j])) insert_cell<D>(j, root);
    }
}

template <int D>
void Finder::insert_cell(int j, const Cube& root) {
    const CoreMesh& m = *mesh;
    const DPoint3 pj = ctroid[j];
    // The centre and edge of the current box are carried down rather than
    // stored, by the arithmetic the box arrays are written with later: a
    // child's centre is the parent's plus or minus h * edge * h on each of
    // the first D axes (the products are exact halvings, and the other
    // axes never steer the descent); its edge is h * edge.
    int b = 1;
    DPoint3 c = root.centre;
    double e = root.delta.x;
    for (;;) {
        for (int v = node[b]; v < 0; v = node[b]) {
            const double t = h * e * h;
            if (pj.x > c.x) {
                c.x = c.x + t;
                b = -v + 1;
            } else {
                c.x = c.x + -t;
                b = -v;
            }
            if constexpr (D >= 2) {
                if (pj.y > c.y) {
                    c.y = c.y + t;
                    b += 2;
                } else {
                    c.y = c.y + -t;
                }
            }
            if constexpr (D >= 3) {
                if (pj.z > c.z) {
                    c.z = c.z + t;
                    b += 4;
                } else {
                    c.z = c.z + -t;
                }
            }
            e = h * e;
        }
        const int occupant = node[b];
        if (occupant == 0) {
            node[b] = j;
            return;
        }
        // Centroids closer than this are one point: the occupant keeps the
        // leaf. Equal counts as one too, so that centroids of a mesh of zero
        // extent stop the splitting; so does an edge halved down to nothing.
        const double d = std::sqrt(distance2(pj, ctroid[occupant]));
        if (d <= 1e-9 * e * std::sqrt(3.0) || !(e > 0)) return;
        bool same = true;
        for (int a = 1; a <= m.nvert && same; ++a) {
            bool found = false;
            for (int k = 1; k <= m.nvert && !found; ++k) {
                found = m.nodix(j, a) == m.nodix(occupant, k);
            }
            same = found;
        }
        if (same) return;
        // Split: the children are appended in a row; the occupant goes into
        // its empty child at once, and j then descends again from b.
        const int first = static_cast<int>(node.size());
        for (int k = 0; k < 1 << D; ++k) node.push_back(0);
        node[b] = -first;
        node[first + child_bits<D>(ctroid[occupant], c)] = occupant;
    }
}

template <int D>
void Finder::store_boxes(const Cube& root) {
    const int n = static_cast<int>(node.size()) - 1;
    // Storage too small for this tree is dropped rather than grown, so that
    // nothing stale is copied; storage that fits is reused.
    if (boxctr.limit < n) boxctr.release();
    if (boxdelta.limit < n) boxdelta.release();
    if (kbox.limit < n) kbox.release();
    if (subbox.J != children || subbox.row_capacity() < n) subbox.Release();
    boxctr.resize(n, n);
    boxdelta.resize(n, n);
    kbox.resize(n, n);
    subbox.Resize(n, children, 0);
    boxctr[1] = root.centre;
    boxdelta[1] = root.delta;
    // Children are numbered after their parent, so one pass in box order
    // meets every parent's centre and edge before its children's.
    for (int b = 1; b <= n; ++b) {
        const int v = node[b];
        int32_t* row = &subbox(b, 1);
        if (v >= 0) {
            kbox[b] = v;
            std::fill_n(row, children, 0);
            continue;
        }
        kbox[b] = -1;
        const DPoint3 c = boxctr[b];
        const DPoint3 e = boxdelta[b];
        for (int k = 1; k <= 1 << D; ++k) {
            const int ch = -v + k - 1;
            const DPoint3& o = child_offset[D][k];
            boxctr[ch] = {c.x + h * e.x * o.x, c.y + h * e.y * o.y, c.z + h * e.z * o.z};
            boxdelta[ch] = {h * e.x, h * e.y, h * e.z};
            row[k - 1] = ch;
        }
    }
}

void Finder::fill_empty(int b) {
    const int first = -node[b];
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
    for (int ch = first; ch < first + children; ++ch) {
        const int v = node[ch];
        if (v < 0) {
            fill_empty(ch);
            const Span& s = span_of(ch);
            if (s.held) widen(s.lo, s.hi);
        } else if (v > 0) {
            const DPoint3& c = ctroid[v];
            widen(c, c);
        }
    }
    Span& s = span_of(b);
    s.held = any;
    s.lo = l;
    s.hi = u;
    if (!any) return;
    for (int ch = first; ch < first + children; ++ch) {
        if (node[ch] != 0) continue;
        if (deferred) {
            empty.push_back({b, ch});
        } else {
            fill_leaf(b, ch);
        }
    }
}

void Finder::fill_leaf(int b, int ch) {
    int best = 0;
    double dbest = 0;
    nearest_filed(b, boxctr[ch], best, dbest);
    kbox[ch] = best;
}

void Finder::nearest_filed(int b, const DPoint3& p, int& best, double& dbest) const {
    if (best > 0) {
        // The distance to the span of the centroids below b, summed in the
        // order distance2 sums: rounding is monotone, so no centroid inside
        // comes nearer. The slack keeps that true under a contracted
        // multiply-add; a box at an equal distance can only tie, and a tie
        // found later in this order never replaces the cell kept.
        const Span& s = span_of(b);
        const double gx = p.x < s.lo.x ? s.lo.x - p.x : (p.x > s.hi.x ? p.x - s.hi.x : 0);
        const double gy = p.y < s.lo.y ? s.lo.y - p.y : (p.y > s.hi.y ? p.y - s.hi.y : 0);
        const double gz = p.z < s.lo.z ? s.lo.z - p.z : (p.z > s.hi.z ? p.z - s.hi.z : 0);
        const double bound = gx * gx + gy * gy + gz * gz;
        if (bound > dbest * (1 + 1e-12)) return;
    }
    const int first = -node[b];
    for (int ch = first; ch < first + children; ++ch) {
        const int v = node[ch];
        if (v > 0) {
            // A leaf's span is its centroid, whose bound is this distance
            // itself: only a nearer one can win.
            const double d = distance2(ctroid[v], p);
            if (best == 0 || d < dbest) {
                best = v;
                dbest = d;
            }
        } else if (v < 0 && span_of(ch).held) {
            nearest_filed(ch, p, best, dbest);
        }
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
