// The values of a plot at its plot nodes: scalar samples for contour,
// surface and painted plots, plane vectors for vector plots, and the grid
// a MATRIX value is drawn on.
#include <algorithm>
#include <cmath>

#include "containers/BitVector.h"
#include "containers/DComplex.h"
#include "containers/DMatrix.h"
#include "control/PDEData.h"
#include "expr/ArrayEvaluation.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CoreMesh.h"
#include "expr/Tree.h"
#include "expr/TreeVector.h"
#include "mesh/MeshEntities.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

// Number of nodes or cells between two calls of the problem's service(); serve() acts only on
// exact multiples of it.
constexpr int service_every = 4096;

/// The empty range: single-precision limits widened to double.
void empty_range(PlotRange& r) {
    // The limits start inverted so that the first ordinary value replaces both. A sample without
    // any finite value leaves the minimum above the maximum.
    r.data_min = static_cast<double>(1e37f);
    r.data_max = -static_cast<double>(1e37f);
}

/// Strict comparisons: of equal extremes the first keeps the mark. A value
/// that is not finite is left out, so the plot spans the finite values.
void widen(PlotRange& r, double v, const DPoint3& at) {
    if (!std::isfinite(v)) return;
    if (v > r.data_max) {
        r.data_max = v;
        r.max_x = at.x;
        r.max_y = at.y;
    }
    if (v < r.data_min) {
        r.data_min = v;
        r.min_x = at.x;
        r.min_y = at.y;
    }
}

const Tree* tree_for(const treeVECTOR& trees, int region) {
    return region >= 1 && region <= trees.count ? trees[region] : nullptr;
}

/// An evaluation fault of the expression (not a script error or a stop).
bool arithmetic_fault(const RTException& e) {
    return e.category == stop_exec || e.category == sys_err;
}

void serve(PlotBase* pb, int k) {
    if (k % service_every != 0) return;
    if (pb->pdelink && *pb->pdelink) (*pb->pdelink)->service();
}

/// Area factor |N| / |Nz| of a surface node, capped at 1e6 where the face
/// stands (almost) vertical.
double area_factor(const DPoint3& n) {
    // A normal of (0, 3, 4) gives 25 / 16 under the root and so a factor of 1.25. Working with
    // squares makes the sign and length of the normal irrelevant, and a zero normal takes the
    // capped value.
    const double w = n.x * n.x + n.y * n.y + n.z * n.z;
    const double z2 = n.z * n.z;
    return z2 > 1e-6 * w ? std::sqrt(w / z2) : 1e6;
}

/// The plotted surface's face of a tetrahedron (the last listed one) and its
/// normal; 0 when none lies on the surface.
int surface_face(const PlotBase& pb, CoreMesh& cmesh, int cell, DPoint3& normal) {
    int face = 0;
    for (int k = 1; k <= 4 && k <= cmesh.nvert; ++k) {
        if (pb.plotfaces.find(cmesh.cell_sbdid(cell, k)) > 0) face = k;
    }
    if (face == 0) return 0;
    // The face opposite local vertex `face`.
    DPoint3 p[3];
    int m = 0;
    for (int k = 1; k <= 4; ++k) {
        if (k != face) p[m++] = cmesh.pos[cmesh.nodix(cell, k)];
    }
    const DPoint3 a{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const DPoint3 b{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    // The cross product is not normalized and its direction depends on the local vertex order;
    // area_factor is sensitive to neither.
    normal = DPoint3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return face;
}

// The problem's own mesh is preferred, with refmesh as the fallback when no problem or mesh is
// linked. The result is null if the problem's mesh is not a CoreMesh.
CoreMesh* problem_mesh(PlotBase* pb) {
    PDEData* p = pb->pdelink ? *pb->pdelink : nullptr;
    if (!p || !p->mesh) return pb->refmesh;
    return const_cast<CoreMesh*>(dynamic_cast<const CoreMesh*>(&p->mesh->element_mesh()));
}

}  // namespace

// Fills values by plot node number and widens range along the way. With keep_range the incoming
// limits are kept, so several samples can share one range. False means that there is nothing to
// draw: no mesh, a matrix that is too small, or an evaluation fault.
bool PlotBase::build_contour_data(PlotBase* pb, DVector& values, PlotRange& range,
                                  const treeVECTOR& trees, Evaluator& ev, bool weights,
                                  bool keep_range) {
    TRACE("PlotBase::build_contour_data");
    pb->thread_index = static_cast<int16_t>(ev.owner);
    if (!keep_range) empty_range(range);
    // An evaluation fault (what the fault guard makes of a signal) fails
    // the sampling; script errors and stops go on to the caller.
    auto guarded = [](auto&& evaluate) -> bool {
        try {
            evaluate();
            return true;
        } catch (const RTException& e) {
            if (arithmetic_fault(e)) return false;
            throw;
        }
    };
    {
        if (pb->matrixgrid) {
            DMatrix M;
            if (!guarded(
                    [&] { Matrices::eval_matrix(ev, M, trees.count >= 1 ? trees[1] : nullptr); })) {
                return false;
            }
            const int r = M.I, c = M.J;
            values.resize(r * c, -1);
            // A single row or column encloses no cells, so there would be no grid to draw on.
            if (r < 2 || c < 2) return false;
            for (int i = 1; i <= r; ++i) {
                for (int j = 1; j <= c; ++j) {
                    const double v = M(i, j);
                    // Values are stored row by row: with 3 columns, row 2 column 1 is entry 4.
                    // build_matrixgrid numbers its nodes in the same order, and the two must stay
                    // alike.
                    values[(i - 1) * c + j] = v;
                    // A value that is not finite stays in the sample but does not affect the
                    // range.
                    if (!std::isfinite(v)) continue;
                    if (v > range.data_max) range.data_max = v;
                    if (v < range.data_min) range.data_min = v;
                }
            }
            build_matrixgrid(pb, r, c, ev);
            return true;
        }
        PlotMesh* m = pb->pmesh;
        CoreMesh* cmesh = pb->refmesh;
        if (!m || !cmesh) return false;
        const int k = m->nvert;
        values.resize(m->nnodes, -1);
        if (weights) pb->surfweight.resize(m->nnodes, -1);
        // A node shared by several plot cells is evaluated once, through the first cell that
        // reaches it.
        BitVector visited("build_contour_data", ev.owner);
        visited.create(m->nnodes, m->nnodes);
        const bool surface = weights && pb->onsurface > 0;
        for (int c = 1; c <= m->ncells; ++c) {
            const int r = m->REFCELL[c];
            if (r == 0) Exec_Error("Invalid Plot Cell Map");
            // The computation cell must be loaded before its nodes are handled, since both
            // localize() and the choice of the expression by region work on ev.element.
            cmesh->load_element(ev.element, r);
            DPoint3 g{0, 0, 0};
            for (int q = 1; q <= k; ++q) {
                const DPoint3& p = m->REFPOS[m->nodix(c, q)];
                g.x += p.x, g.y += p.y, g.z += p.z;
            }
            // For a triangle with x = 0, 3 and 6, g is 0.009 and shrink is 1.003, so the node at 0
            // is evaluated near 0.009 while the centre at 3 stays put. Each node moves about 0.3
            // percent of the way inwards.
            g = DPoint3{0.001 * g.x, 0.001 * g.y, 0.001 * g.z};
            const double shrink = 1 + 0.001 * k;
            for (int q = 1; q <= k; ++q) {
                const int n = m->nodix(c, q);
                if (n <= 0 || visited.test(n)) continue;
                // Drawn a hair towards the cell centre, so a value that jumps
                // between regions comes from this cell's side.
                const DPoint3& p = m->REFPOS[n];
                ev.locator->localize(
                    DPoint3{(p.x + g.x) / shrink, (p.y + g.y) / shrink, (p.z + g.z) / shrink});
                if (pb->oncutplane) ev.locator->set_normal(pb->cutplane.N);
                if (surface) {
                    DPoint3 normal{0, 0, 0};
                    // The weight needs the normal of a face on the plotted surface; a cell without
                    // such a face means that the plot mesh and the surface do not match.
                    if (surface_face(*pb, *cmesh, r, normal) == 0) {
                        Exec_Error("Bad Evaluation Side");
                    }
                    pb->surfweight[n] = area_factor(normal);
                }
                const Tree* t = tree_for(trees, ev.element.region);
                if (t && t->valclass != ValueClass::Scalar)
                    Parse_Error(t->where, "Invalid Plot Data");
                double v = 0;
                // A fault at one node abandons the whole sample, and entries of nodes not yet
                // reached hold no result.
                if (!guarded([&] { v = ev.eval_root(t); })) return false;
                values[n] = v;
                // The extreme is marked at the drawn position, not at the slightly shifted point
                // of evaluation.
                widen(range, v, m->pos[n]);
                visited.set(n);
                serve(pb, n);
            }
            serve(pb, c);
        }
        return true;
    }
}

// Stores one plane vector per plot node and collects the range of their lengths. Unlike
// build_contour_data it has no guard, so evaluation faults reach the caller, and it returns true
// even when there is no mesh.
bool PlotBase::build_vector_data(PlotBase* pb, CoreMesh& cmesh, DPoint2Vector& vectors,
                                 PlotRange& range, const treeVECTOR& trees, Evaluator& ev) {
    TRACE("PlotBase::build_vector_data");
    pb->thread_index = static_cast<int16_t>(ev.owner);
    PDEData* p = pb->pdelink ? *pb->pdelink : nullptr;
    // The largest vector size among the expressions of a 3-D problem decides how a cut plane
    // treats them: with three components the vector is projected into the plane, with fewer the
    // first two are taken as plane components.
    int m3 = 0;
    if (p && p->dimension == 3) {
        for (int r = 1; r <= trees.count; ++r) {
            m3 = std::max(m3, Tree::max_vector_size(trees[r]));
        }
    }
    empty_range(range);
    PlotMesh* m = pb->pmesh;
    if (!m) return true;
    const int k = m->dim + 1;
    vectors.resize(m->nnodes, -1);
    BitVector visited("build_vector_data", ev.owner);
    visited.create(m->nnodes, m->nnodes);
    for (int c = 1; c <= m->ncells; ++c) {
        if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
        cmesh.load_element(ev.element, m->REFCELL[c]);
        for (int q = 1; q <= k; ++q) {
            const int n = m->nodix(c, q);
            if (n <= 0 || visited.test(n)) continue;
            // Evaluated exactly at REFPOS, without the inward shift used for scalar samples.
            ev.locator->localize(m->REFPOS[n]);
            if (pb->oncutplane) ev.locator->set_normal(pb->cutplane.N);
            const Tree* t = tree_for(trees, ev.element.region);
            DPoint3 v{0, 0, 0};
            // A complex value is drawn as the vector (real, imaginary). A region without an
            // expression, or with one of another class, leaves a zero vector.
            if (t && t->valclass == ValueClass::Vector) {
                ev.eval_vec_root(v, t);
            } else if (t && t->valclass == ValueClass::Complex) {
                DComplex z;
                ev.eval_complex_root(z, t);
                v = DPoint3{z.re, z.im, 0};
            }
            DPoint2 stored{v.x, v.y};
            if (pb->oncutplane && m3 >= 3) stored = project(pb, v);
            vectors[n] = stored;
            // The range holds magnitudes, so a stored (3, 4) counts as 5.
            widen(range, std::hypot(stored.x, stored.y), m->pos[n]);
            visited.set(n);
            serve(pb, n);
        }
        serve(pb, c);
    }
    return true;
}

// Replaces the plot mesh by a rectangular grid of nx by ny nodes, nx being the matrix rows and ny
// its columns, each square split into two triangles.
void PlotBase::build_matrixgrid(PlotBase* pb, int nx, int ny, Evaluator& ev) {
    TRACE("PlotBase::build_matrixgrid");
    pb->refmesh = problem_mesh(pb);
    delete pb->pmesh;
    pb->pmesh = new PlotMesh(const_cast<PDEData**>(pb->pdelink), 2);
    PlotMesh& m = *pb->pmesh;
    // A given expression supplies the coordinates and leaves the label alone; without one the axis
    // counts 1 to n and takes the default name.
    auto axis = [&](DVector& out, Tree* tree, int n, BString& label, const char* name) {
        if (tree) {
            arrays::eval_array(ev, out, tree);
        } else {
            out.resize(n, -1);
            for (int i = 1; i <= n; ++i) out[i] = i;
            label.assign(name);
        }
    };
    axis(pb->matrixx, pb->xtree, nx, pb->axlabel, "Index 1");
    axis(pb->matrixy, pb->ytree, ny, pb->aylabel, "Index 2");
    // Longer arrays are accepted and their excess ignored. The test has to precede the reads of
    // the first entries below.
    if (pb->matrixx.length < nx || pb->matrixy.length < ny) {
        Parse_Error(pb->plotloc, "Matrix plot coordinates do not match the matrix size");
    }
    double x0 = pb->matrixx[1], x1 = x0, y0 = pb->matrixy[1], y1 = y0;
    for (int i = 1; i <= nx; ++i)
        x0 = std::min(x0, pb->matrixx[i]), x1 = std::max(x1, pb->matrixx[i]);
    for (int j = 1; j <= ny; ++j)
        y0 = std::min(y0, pb->matrixy[j]), y1 = std::max(y1, pb->matrixy[j]);
    pb->zoombox = DRect3{x0, y0, 0, x1, y1, 0};
    for (int i = 1; i <= nx; ++i) {
        // The inner loop over j gives node (i - 1) * ny + j the place of that matrix entry; the
        // cell loop below relies on the same formula.
        for (int j = 1; j <= ny; ++j) m.new_node(DPoint3{pb->matrixx[i], pb->matrixy[j], 0}, 0);
    }
    for (int i = 2; i <= nx; ++i) {
        for (int j = 1; j <= ny; ++j) {
            const int n = (i - 1) * ny + j;
            // With ny = 3, the square of nodes 1, 2, 4 and 5 becomes the triangles 1-4-2 and
            // 4-5-2, which share the diagonal 4-2. The tests on j keep the cells from wrapping
            // round to the next row.
            if (j > 1) m.make_cell2(n - 1, n, n - ny, 0);
            if (j < ny) m.make_cell2(n - ny, n, n - ny + 1, 0);
        }
    }
    m.REFPOS.resize(m.nnodes, -1);
    // The grid has no separate reference positions, so they are copied from the drawn ones once
    // all nodes exist.
    for (int n = 1; n <= m.nnodes; ++n) m.REFPOS[n] = m.pos[n];
    // Runs last because neighbours can be linked only when all the cells are in place.
    for (int n = 1; n <= m.nnodes; ++n) m.naborize2(n);
}
