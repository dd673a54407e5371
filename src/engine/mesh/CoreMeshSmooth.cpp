// Smoothing of node positions: stretching towards weighted cell centroids
// (2-D and 3-D), the orthogonality relaxation on surfaces, and the Newton
// relaxation driver. Every pass changes only positions.

#include <cmath>
#include <vector>

#include "expr/EvaluationState.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "mesh/NodeRelax.h"
#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "toolkit/RanTable.h"

namespace {

inline DPoint3 add(const DPoint3& a, const DPoint3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline DPoint3 scale(double s, const DPoint3& a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/// The surface tree of a region, none when the vector has no such entry.
const Tree* region_tree(const std::vector<Tree*>& trees, int region) {
    return region >= 0 && region < static_cast<int>(trees.size()) ? trees[region] : nullptr;
}

}  // namespace

// Moves each free node of a triangle mesh halfway towards the mean of its cells' centroids,
// weighted by squared distance. Centroids at distances 1 and 3 get weights 1 and 9, so the node is
// drawn towards the larger cell. The sums of a pass are complete before a node moves. Passes end
// when the residual reaches the tolerance or after 40.
void CoreMesh::stretch_mesh(DVector& scales, const std::vector<Tree*>& surfaces,
                            const std::vector<Tree*>& gradients, Evaluator& evaluator,
                            const LVector& skipped, double tolerance) {
    smoothpasses = 0;
    smoothresidual = 0;
    if (ncells == 0) return;
    MeshTimingClock clock;
    // Scales count only when they cover all nodes; a shorter vector is ignored and the scale is 1.
    const bool scaled = scales.length >= nnodes && nnodes > 0;
    const bool onsurface = !surfaces.empty() && domain != nullptr;
    BVector skipcell;
    skipcell.name = "skipcell";
    skipcell.resize(ncells, ncells);
    for (int c = 1; c <= ncells; ++c) {
        skipcell[c] =
            skipped.length > 0 && (cellflags[c] & CellFlags::LIVE) && skipped.find(cellreg[c]) > 0;
    }
    DPoint3Vector xyz;
    xyz.name = "xyz";
    xyz.resize(nnodes, nnodes);
    DVector wr;
    wr.name = "wr";
    wr.resize(nnodes, nnodes);
    auto push = [&](DPoint3& p, int region, double s) {
        if (!onsurface) return;
        domain->push_to_surface(p, region_tree(surfaces, region), region_tree(gradients, region),
                                evaluator, s);
    };
    double residual = 0;
    do {
        ++smoothpasses;
        for (int n = 1; n <= nnodes; ++n) {
            xyz[n] = {0, 0, 0};
            wr[n] = 0;
        }
        double T = 0;
        for (int c = 1; c <= ncells; ++c) {
            if (!(cellflags[c] & CellFlags::LIVE) || skipcell[c]) continue;
            const int u[3] = {nodix(c, 1), nodix(c, 2), nodix(c, 3)};
            DPoint3 g = scale(1.0 / 3, add(add(pos[u[0]], pos[u[1]]), pos[u[2]]));
            if (onsurface) {
                // The smallest of the three node scales is passed on for the push of the centroid.
                const double s =
                    scaled ? std::fmin(std::fmin(scales[u[0]], scales[u[1]]), scales[u[2]]) : 1.0;
                // The centroid goes onto the surface before the distances are taken, so the
                // weights refer to the point the nodes are drawn to.
                push(g, cellreg[c], s);
            }
            for (int k : u) {
                const DPoint3 d = sub(pos[k], g);
                const double dk = dot(d, d);
                xyz[k] = add(xyz[k], scale(dk, g));
                wr[k] += dk;
                T += dk;
            }
        }
        // A length typical of the cells, used below to make the residual relative when there are
        // no node scales.
        const double R = std::sqrt(T / ncells);
        double sum = 0;
        int count = 0;
        for (int n = 1; n <= nnodes; ++n) {
            // Nodes of a nonzero kind stay where they are. Frozen nodes do too, and a node with no
            // weight is passed over because its mean would divide by 0.
            if (!(nodeflags[n] & NodeFlags::LIVE) || nodekind[n] != 0) continue;
            if ((nodeflags[n] & NodeFlags::FROZEN) || !(wr[n] > 0)) continue;
            const double s = scaled ? scales[n] : 1.0;
            DPoint3 t = scale(1.0 / wr[n], xyz[n]);
            // The region of the node's first cell chooses the surface for both pushes; a node
            // without cells uses index 0.
            const int first = nodecells[n].length > 0 ? cellreg[nodecells[n][1]] : 0;
            push(t, first, s);
            const DPoint3 delta = sub(t, pos[n]);
            double e = dot(delta, delta);
            // Both lengths are squared, so this measures the move in units of the node's own
            // scale.
            if (scaled) e /= scales[n] * scales[n];
            sum += e;
            ++count;
            // Half a step damps the motion. The point halfway between two points of a curved
            // surface is generally off it, hence the second push.
            pos[n] = add(pos[n], scale(0.5, delta));
            push(pos[n], first, s);
        }
        residual = count > 0 ? std::sqrt(sum / count) : 0;
        // A residual already 0 stays 0, whatever R is.
        if (!scaled && residual != 0) residual /= R;
    } while (residual > tolerance && smoothpasses < 40);
    smoothresidual = residual;
    clock.line("Stretch_Mesh ms=%d\n");
}

// Proposes a place for the node opposite side A-B: a point above the side's midpoint, at right
// angles to the side. Adds it to acc with weight w and returns w, so the caller can divide by the
// sum of the weights. Coinciding ends give weight 0 and leave acc untouched.
double CoreMesh::ortho2(double s, DPoint3& acc, const DPoint3& A, const DPoint3& B,
                        const Tree* surface, const Tree* gradient, Evaluator* evaluator) {
    const bool onsurface =
        surface != nullptr && gradient != nullptr && evaluator != nullptr && domain != nullptr;
    DPoint3 m = scale(0.5, add(A, B));
    DPoint3 g{0, 0, 1};
    if (onsurface) {
        domain->push_to_surface(m, surface, gradient, *evaluator, s);
        // The gradient at the midpoint serves as the surface normal. It is not scaled to length 1;
        // the loop below corrects f for that.
        evaluator->eval_vec_root(g, gradient, m);
    }
    double L = std::sqrt(dot(sub(A, B), sub(A, B)));
    if (L == 0) return 0;
    double w = 1, f = 0.866025 / L;
    // A smaller scale weighs more: a scale of 0.5 gives weight 2. With a unit normal the first
    // height is 0.55 times the scale.
    if (s > 0) {
        w = 1 / s;
        f = 0.55 * s / L;
    }
    const DPoint3 e = sub(B, A);
    // Normal times side points to the left of the way from A to B. In the plane, A = (0,0) and B =
    // (1,0) give (0,1), the inner side of a triangle numbered counterclockwise.
    const DPoint3 ge = cross(g, e);
    MeshRun* run = run_view();
    thread_local RanTable fallback;
    EvaluationState* state = run != nullptr ? &run->evaluation() : nullptr;
    // The run's generator is preferred. The fallback is one per thread and keeps its state from
    // call to call.
    RanTable& random = state != nullptr && state->random != nullptr ? *state->random : fallback;
    DPoint3 q = m;
    // Brings the height and L together. The update of f keeps f times L constant, so on a flat
    // mesh the product of height and L is kept too. Starting from height 0.866 and L = 1, a blend
    // of one half gives 0.933; the next height is about 0.928, which is within one percent, and
    // the loop ends. On a surface the push can change the height, so it is measured afresh each
    // time.
    for (int guard = 0; guard < 1000; ++guard) {
        q = add(m, scale(f, ge));
        if (onsurface) domain->push_to_surface(q, surface, gradient, *evaluator, s);
        const double beta = 0.4 + 0.2 * random.ranf();
        const double Lq = (1 - beta) * std::sqrt(dot(sub(q, m), sub(q, m))) + beta * L;
        // Stops before the division below when the blended length is 0 or not a number.
        if (!(Lq > 0)) break;
        f = f * L / Lq;
        const bool done = std::fabs(L - Lq) < 0.01 * Lq;
        L = Lq;
        if (done) break;
    }
    acc = add(acc, scale(w, q));
    return w;
}

// Each triangle proposes a place for each of its free nodes through ortho2, and a node then moves
// halfway to the weighted mean of its proposals. Only triangles are handled, as three nodes are
// read per cell. Boundary nodes keep their places but still shape the proposals.
void CoreMesh::relax_mesh(DVector& scales, const std::vector<Tree*>& surfaces,
                          const std::vector<Tree*>& gradients, Evaluator& evaluator,
                          double tolerance) {
    MeshTimingClock clock;
    smoothpasses = 0;
    smoothresidual = 0;
    const bool scaled = scales.length >= nnodes && nnodes > 0;
    const bool onsurface = !surfaces.empty() && domain != nullptr;
    DPoint3Vector xyz;
    xyz.name = "xyz";
    xyz.resize(nnodes, nnodes);
    DVector wr;
    wr.name = "wr";
    wr.resize(nnodes, nnodes);
    // The box persists across passes, starting as the origin.
    DPoint3 lo{0, 0, 0}, hi{0, 0, 0};
    // Keeps this value when there are no node scales, so ortho2 then works with weight 1 and a
    // first factor of 0.55 / L.
    double s = 1;
    for (;;) {
        ++smoothpasses;
        for (int n = 1; n <= nnodes; ++n) {
            xyz[n] = {0, 0, 0};
            wr[n] = 0;
        }
        for (int c = 1; c <= ncells; ++c) {
            if (!(cellflags[c] & CellFlags::LIVE)) continue;
            const int u[3] = {nodix(c, 1), nodix(c, 2), nodix(c, 3)};
            if (scaled) s = (scales[u[0]] + scales[u[1]] + scales[u[2]]) / 3;
            const Tree* F = onsurface ? region_tree(surfaces, cellreg[c]) : nullptr;
            const Tree* G = onsurface ? region_tree(gradients, cellreg[c]) : nullptr;
            for (int k = 0; k < 3; ++k) {
                const int v = u[k];
                if (nodekind[v] != 0) continue;
                // Taking the other two corners in cyclic order keeps the triangle's orientation,
                // so the proposal falls on the node's side. For k = 1 the side runs from u[2] to
                // u[0].
                wr[v] +=
                    ortho2(s, xyz[v], pos[u[(k + 1) % 3]], pos[u[(k + 2) % 3]], F, G, &evaluator);
            }
        }
        double sum = 0;
        for (int n = 1; n <= nnodes; ++n) {
            if (!(nodeflags[n] & NodeFlags::LIVE) || nodekind[n] != 0 || !(wr[n] > 0)) continue;
            lo = {std::fmin(lo.x, pos[n].x), std::fmin(lo.y, pos[n].y), std::fmin(lo.z, pos[n].z)};
            hi = {std::fmax(hi.x, pos[n].x), std::fmax(hi.y, pos[n].y), std::fmax(hi.z, pos[n].z)};
            const DPoint3 delta = sub(scale(1.0 / wr[n], xyz[n]), pos[n]);
            sum += dot(delta, delta);
            pos[n] = add(pos[n], scale(0.5, delta));
            // A node without cells has no region to choose a surface by, so it is not pushed.
            if (onsurface && nodecells[n].length > 0) {
                const int region = cellreg[nodecells[n][1]];
                domain->push_to_surface(pos[n], region_tree(surfaces, region),
                                        region_tree(gradients, region), evaluator,
                                        scaled ? scales[n] : 1.0);
            }
        }
        const DPoint3 span = sub(hi, lo);
        smoothresidual = std::sqrt(sum);
        // The residual is the root of the summed squares, not a mean, and counts the full
        // distances rather than the half steps. With a tolerance of 0.001 and a box of 3 by 4 the
        // limit is 0.005. The pass count is capped at 40.
        if (smoothresidual <= tolerance * std::sqrt(dot(span, span)) || smoothpasses >= 40) break;
    }
    clock.line("Relax_Mesh ms=%d\n");
}

// Sweeps over the free nodes and lets NodeRelax move them one at a time, so a node already sees
// the new positions of those before it. A nonzero selector limits the sweep to nodes with that
// identifier. Returns the number of passes, at most 20.
int CoreMesh::relax2(int selector, DVector& scales, double tolerance) {
    MeshTimingClock clock;
    NodeRelax relax;
    relax.construct(2, 4.0);
    relax.mesh = this;
    const bool scaled = scales.length >= nnodes && nnodes > 0;
    // Only positions change in the passes: the moving nodes and the sides
    // of their cells are looked up once, then read in sweep order.
    std::vector<int32_t> moving, ends;
    size_t sides = 0;
    for (int n = 1; n <= nnodes; ++n) {
        if (!(nodeflags[n] & NodeFlags::LIVE) || nodekind[n] != 0) continue;
        if (selector != 0 && nbdid[n] != selector) continue;
        moving.push_back(n);
        sides += static_cast<size_t>(nodecells[n].length);
    }
    // The extra last entry closes the list: the sides of entry k run from first[k] up to, not
    // including, first[k + 1]. Two nodes with 5 and 6 sides give 0, 5, 11. Each side takes two
    // places in ends, hence the halving here and the doubling in the sweep.
    std::vector<int32_t> first(moving.size() + 1);
    ends.reserve(2 * sides);
    for (size_t k = 0; k < moving.size(); ++k) {
        first[k] = static_cast<int32_t>(ends.size() / 2);
        NodeRelax::side_ends2(*this, moving[k], ends);
    }
    first[moving.size()] = static_cast<int32_t>(ends.size() / 2);
    int passes = 0;
    double residual = 0;
    do {
        ++passes;
        double sum = 0;
        int count = 0;
        for (size_t k = 0; k < moving.size(); ++k) {
            const int n = moving[k];
            // The relaxation moves the node in place, so the old position is kept to measure the
            // move.
            const DPoint3 p0 = pos[n];
            relax.relax_node2(n, ends.data() + 2 * static_cast<size_t>(first[k]),
                              first[k + 1] - first[k], scaled ? &scales : nullptr, 1.0);
            const DPoint3 d = sub(pos[n], p0);
            // Without node scales the residual is divided by 1.
            const double h = scaled ? scales[n] : 1.0;
            sum += dot(d, d) / (h * h);
            ++count;
        }
        // A positive sum implies at least one node, so an empty selection ends with residual 0 and
        // no division by 0.
        residual = sum > 0 ? std::sqrt(sum / count) : 0;
        test_interrupt();
    } while (residual > tolerance && passes < 20);
    smoothpasses = passes;
    smoothresidual = residual;
    clock.line("RELAX2 = %d MS\n");
    relax.destruct();
    return passes;
}

// The version for tetrahedra: targets are again centroids weighted by squared distance, but a step
// that would leave a cell with no positive volume is shortened or dropped. A selector of 1 or more
// limits cells and nodes to that region and caps the step; below 1 the whole mesh is taken.
// Returns the number of passes, at most 101.
int CoreMesh::stretch_mesh3(int selector, DVector& scales, double tolerance) {
    MeshTimingClock clock;
    const bool scaled = scales.length >= nnodes && nnodes > 0;
    LVector docells, donodes;
    docells.name = "docells";
    donodes.name = "donodes";
    DVector dlimit;
    dlimit.name = "dlimit";
    dlimit.resize(nnodes, nnodes);
    for (int c = 1; c <= ncells; ++c) {
        if ((cellflags[c] & CellFlags::LIVE) && (selector < 1 || cellreg[c] == selector))
            docells.push(c);
    }
    LVector near;
    for (int n = 1; n <= nnodes; ++n) {
        if (!(nodeflags[n] & NodeFlags::LIVE) || nodekind[n] != 0) continue;
        if (selector >= 1 && nbdid[n] != selector) continue;
        donodes.push(n);
        if (selector >= 1) {
            // The distance to the nearest neighbour is taken once from the starting positions and
            // is not renewed as the nodes move.
            double d = 1e37;
            node_nabors(near, n);
            for (int k = 1; k <= near.length; ++k) {
                const DPoint3 e = sub(pos[near[k]], pos[n]);
                d = std::fmin(d, std::sqrt(dot(e, e)));
            }
            dlimit[n] = d;
        }
    }
    DPoint3Vector pnew;
    pnew.name = "pnew";
    pnew.resize(nnodes, nnodes);
    DVector wr;
    wr.name = "wr";
    wr.resize(nnodes, nnodes);
    int passes = 0;
    for (;;) {
        ++passes;
        // Only the nodes to be moved are cleared. The cells also add to the sums of their other
        // nodes, but those sums are not read.
        for (int k = 1; k <= donodes.length; ++k) {
            pnew[donodes[k]] = {0, 0, 0};
            wr[donodes[k]] = 0;
        }
        for (int k = 1; k <= docells.length; ++k) {
            const int c = docells[k];
            const int u[4] = {nodix(c, 1), nodix(c, 2), nodix(c, 3), nodix(c, 4)};
            DPoint3 g{0, 0, 0};
            double h = 0;
            for (int v : u) {
                g = add(g, pos[v]);
                h += scaled ? scales[v] : 1.0;
            }
            g = scale(0.25, g);
            h *= 0.25;
            for (int v : u) {
                const DPoint3 d = sub(g, pos[v]);
                // The distance is taken relative to the mean scale of the cell's four nodes, so a
                // cell that is large for its scale pulls harder.
                const double w = dot(d, d) / (h * h);
                pnew[v] = add(pnew[v], scale(w, g));
                wr[v] += w;
            }
        }
        double sum = 0;
        for (int k = 1; k <= donodes.length; ++k) {
            const int n = donodes[k];
            if (wr[n] == 0) continue;
            DPoint3 delta = sub(scale(1.0 / wr[n], pnew[n]), pos[n]);
            const double len = std::sqrt(dot(delta, delta));
            // With a limit of 2, a step of length 5 is cut to 1, and the first try below then uses
            // 0.5.
            if (selector >= 1 && len > dlimit[n]) delta = scale(dlimit[n] / 2 / len, delta);
            // Counts the step before the tries, so a node that is held back still adds to the
            // residual.
            sum += dot(delta, delta);
            const DPoint3 p0 = pos[n];
            bool stands = false;
            // Tries a half, a quarter and so on down to 1/32 of the step, and keeps the first
            // position at which the node's cells all have positive volume. If none does, the node
            // is back at its old place. Moves take effect at once, so later nodes are tested
            // against them.
            for (int t = 0; t < 5 && !stands; ++t) {
                delta = scale(0.5, delta);
                pos[n] = add(p0, delta);
                stands = true;
                const LVector& cells = nodecells[n];
                for (int i = 1; i <= cells.length && stands; ++i) {
                    if (cell_volume3(cells[i]) <= 0) stands = false;
                }
                if (!stands) pos[n] = p0;
            }
        }
        // The tolerance is a plain length here, compared with the root of the summed squares and
        // not divided by a scale or mesh size.
        if (std::sqrt(sum) < tolerance || passes >= 101) break;
    }
    clock.line("Timing: Stretch_Mesh ms=%d\n");
    return passes;
}
