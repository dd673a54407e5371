// The border-node grid of the 2-D spacing look-up.
#include "mesh/BorderIndex.h"

#include <algorithm>
#include <cmath>

#include "containers/LDVector.h"

void BorderIndex::clear() {
    usable_ = false;
    list_ = nullptr;
    length_ = nodes_ = 0;
    beyond_ = false;
    nx_ = ny_ = 0;
    start_.clear();
    at_.clear();
    h_.clear();
}

void BorderIndex::build(const LDVector& border, const DPoint3* positions, int nodes) {
    clear();
    list_ = &border;
    length_ = border.length;
    nodes_ = nodes;
    std::vector<int32_t> kept;
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    hmin_ = 1e300;
    for (int i = 1; i <= border.length; ++i) {
        const int n = border.index[i];
        beyond_ = beyond_ || n > nodes;
        if (n <= 0 || n > nodes) continue;
        const DPoint3& Q = positions[n];
        const double h = border.value[i];
        // The prunes compare sums of these: anything not finite is left to
        // the plain scan.
        if (!std::isfinite(Q.x) || !std::isfinite(Q.y) || !std::isfinite(Q.z) ||
            !std::isfinite(h)) {
            return;
        }
        kept.push_back(i);
        lo_x = std::min(lo_x, Q.x), hi_x = std::max(hi_x, Q.x);
        lo_y = std::min(lo_y, Q.y), hi_y = std::max(hi_y, Q.y);
        hmin_ = std::min(hmin_, h);
    }
    if (kept.empty()) return;
    // About as many cells as entries: a point near the border then meets a
    // few dozen entries, one far inside crosses mostly empty cells.
    const double extent = std::max(hi_x - lo_x, hi_y - lo_y);
    const int per_axis = std::max(1, static_cast<int>(std::ceil(std::sqrt(double(kept.size())))));
    delta_ = extent > 0 ? extent / per_axis : 1.0;
    x0_ = lo_x;
    y0_ = lo_y;
    nx_ = std::clamp(static_cast<int>((hi_x - lo_x) / delta_) + 1, 1, per_axis + 1);
    ny_ = std::clamp(static_cast<int>((hi_y - lo_y) / delta_) + 1, 1, per_axis + 1);
    // Rounding in the cell numbers can misplace an entry by a few units in
    // the last place of the coordinates; every distance bound is lowered by
    // far more than that.
    slack_ = 1e-9 * (delta_ + std::fabs(x0_) + std::fabs(y0_) + extent);
    auto cell_of = [&](const DPoint3& Q) {
        const int i = std::clamp(static_cast<int>((Q.x - x0_) / delta_), 0, nx_ - 1);
        const int j = std::clamp(static_cast<int>((Q.y - y0_) / delta_), 0, ny_ - 1);
        return j * nx_ + i;
    };
    const size_t cells = static_cast<size_t>(nx_) * static_cast<size_t>(ny_);
    start_.assign(cells + 1, 0);
    for (const int i : kept) ++start_[static_cast<size_t>(cell_of(positions[border.index[i]])) + 1];
    for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    at_.resize(kept.size());
    h_.resize(kept.size());
    for (const int i : kept) {
        const DPoint3& Q = positions[border.index[i]];
        const int32_t k = fill[static_cast<size_t>(cell_of(Q))]++;
        at_[static_cast<size_t>(k)] = Q;
        h_[static_cast<size_t>(k)] = border.value[i];
    }
    usable_ = true;
}

bool BorderIndex::search(const DPoint3& P, double grow, bool mean, double& s, double& d1,
                         double& d2) const {
    if (!usable_ || !(grow >= 0)) return false;
    const double fx = (P.x - x0_) / delta_, fy = (P.y - y0_) / delta_;
    if (!(fx >= 0 && fy >= 0 && fx <= nx_ && fy <= ny_) || !std::isfinite(P.z)) return false;
    if (grow == 0) {
        // Every entry gives its own spacing: the smallest wins, wherever it is.
        s = std::min(s, hmin_);
        if (!mean) return true;
    } else if (!mean && s <= hmin_) {
        return true;  // h + grow x d >= hmin >= s for every entry
    }
    const int ci = std::min(static_cast<int>(fx), nx_ - 1);
    const int cj = std::min(static_cast<int>(fy), ny_ - 1);
    auto visit = [&](int i, int j) {
        const size_t c = static_cast<size_t>(j) * static_cast<size_t>(nx_) + static_cast<size_t>(i);
        for (int32_t k = start_[c], end = start_[c + 1]; k < end; ++k) {
            const double d = distance(at_[static_cast<size_t>(k)], P);
            s = std::min(s, h_[static_cast<size_t>(k)] + grow * d);
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    };
    for (int r = 0;; ++r) {
        const int i0 = ci - r, i1 = ci + r, j0 = cj - r, j1 = cj + r;
        if (r == 0) {
            visit(ci, cj);
        } else {
            for (int i = std::max(i0, 0); i <= std::min(i1, nx_ - 1); ++i) {
                if (j0 >= 0) visit(i, j0);
                if (j1 < ny_) visit(i, j1);
            }
            for (int j = std::max(j0 + 1, 0); j <= std::min(j1 - 1, ny_ - 1); ++j) {
                if (i0 >= 0) visit(i0, j);
                if (i1 < nx_) visit(i1, j);
            }
        }
        // The nearest any entry outside the rings seen can be.
        double bound = 1e300;
        if (i0 > 0) bound = std::min(bound, P.x - (x0_ + i0 * delta_));
        if (i1 < nx_ - 1) bound = std::min(bound, x0_ + (i1 + 1) * delta_ - P.x);
        if (j0 > 0) bound = std::min(bound, P.y - (y0_ + j0 * delta_));
        if (j1 < ny_ - 1) bound = std::min(bound, y0_ + (j1 + 1) * delta_ - P.y);
        if (bound == 1e300) return true;  // every cell seen
        bound = std::max(0.0, bound - slack_);
        const bool spacing_final = grow == 0 || hmin_ + grow * bound >= s;
        const bool mean_final = !mean || bound >= d2;
        if (spacing_final && mean_final) return true;
    }
}
