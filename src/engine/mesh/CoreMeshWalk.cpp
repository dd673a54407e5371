// The two searches that find the cell holding a point from a nearby cell:
// the walk across the sides beyond which the point lies, and the ring search
// over the neighbours of a cell. Both only read the mesh; any number of
// threads may search one mesh at once, each with its own locator.

#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "expr/MeshRunLink.h"

namespace {

/// The last cells a walk has been in, oldest first, in the call's own
/// storage: the walk allocates nothing. Full, it forgets its oldest entry.
class VisitedCells {
public:
    static constexpr int room = 100;

    void push(int cell) {
        if (count_ == room) {
            first_ = (first_ + 1) % room;
            --count_;
        }
        cells_[(first_ + count_) % room] = cell;
        ++count_;
    }
    bool holds(int cell) const {
        for (int i = 0; i < count_; ++i) {
            if (cells_[i] == cell) return true;
        }
        return false;
    }

private:
    int cells_[room];
    int first_ = 0;
    int count_ = 0;
};

/// The local coordinates of the locator, 1-based.
void coords_of(const Locator& at, double c[5]) {
    c[1] = at.P;
    c[2] = at.Q;
    c[3] = at.R;
    c[4] = at.S;
}

}  // namespace

int CoreMesh::walk_search(const DPoint3& point, int start_cell, Locator& locator,
                          double tolerance) {
    const double eps = mesh_run_link().machine_eps;
    ElementContext& context = *locator.element;
    VisitedCells visited;
    int current = start_cell;
    // The next cell depends only on the current one, so a walk longer than
    // the mesh has cells must be circling beyond the reach of the visited
    // list; it turns to the ring search as a detected circle does.
    for (int64_t steps = 0;; ++steps) {
        visited.push(current);
        load_element(context, current);
        locator.localize(point);
        double c[5];
        coords_of(locator, c);
        // Local indices by ascending coordinate (insertion sort, stable).
        int order[4] = {1, 2, 3, 4};
        for (int i = 1; i < nvert; ++i) {
            const int k = order[i];
            int j = i;
            for (; j > 0 && c[order[j - 1]] > c[k]; --j) order[j] = order[j - 1];
            order[j] = k;
        }
        const double m = c[order[0]];
        int next = 0;
        for (int i = 0; i < dim && next == 0; ++i) {
            const int k = order[i];
            const double ck = c[k];
            if (!(ck < -eps)) continue;
            const int n = nabor(current, k);
            if (n > 0) {
                next = n;
            } else if (n < 0) {
                // A periodic partner lies elsewhere in space; a contact one
                // is the cell on the other side of the same side.
                const bool periodic = dim != 1 && validsides && sidix(current, k) > 0 &&
                                      (sideflags[sidix(current, k)] & SideFlags::PBC);
                if (!periodic) next = -n;
            }
        }
        if (next == 0) {
            if (m > -eps || m > -tolerance) return current;
            return -current;
        }
        if (visited.holds(next) || steps >= ncells) {
            return ring_search(point, current, locator, tolerance);
        }
        current = next;
    }
}

int CoreMesh::ring_search(const DPoint3& point, int cell, Locator& locator, double tolerance) {
    ElementContext& context = *locator.element;
    load_element(context, cell);
    locator.localize(point);
    if (locator.min_coord(dim) > -tolerance) return cell;

    LVector ring, next;
    auto enter_nabors = [&](LVector& list, int c) {
        for (int k = 1; k <= nvert; ++k) {
            const int n = nabor(c, k);
            if (n > 0) {
                list.push_unique(n);
            } else if (n < 0 && side_boundary_value(c, k) == 0) {
                list.push_unique(-n);
            }
        }
    };
    enter_nabors(ring, cell);
    for (int pass = 0; pass < 4; ++pass) {
        for (int i = 1; i <= ring.length; ++i) {
            load_element(context, ring[i]);
            locator.localize(point);
            if (locator.min_coord(dim) > -tolerance) return ring[i];
        }
        next.resize(0, -1);
        for (int i = 1; i <= ring.length; ++i) enter_nabors(next, ring[i]);
        ring.move(next);
    }
    return -cell;
}
