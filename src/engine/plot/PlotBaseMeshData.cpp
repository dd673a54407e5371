// Plot-mesh data of a plot base: the copy of a mesh or of its marked part,
// the sample grid of a vector plot and the node data of a 1-D grid plot.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/MeshEntities.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/TraceStack.h"

namespace {

/// The problem's service point every 4096 entities.
void service_every(const PlotBase* pb, int k) {
    // The mask is zero at 4096, 8192 and so on, so shorter loops never stop here. The number
    // passed in is that of the source entity, so when only a marked part is copied the call
    // happens just for a multiple of 4096 that is itself chosen.
    if ((k & 4095) != 0 || pb->pdelink == nullptr || *pb->pdelink == nullptr) return;
    (*pb->pdelink)->service();
}

void service_now(const PlotBase* pb) {
    if (pb->pdelink != nullptr && *pb->pdelink != nullptr) (*pb->pdelink)->service();
}

/// Calls f for each chosen entity: every one of 1..count that is live, or
/// the set bits of the marks in ascending order.
template <typename Live, typename F>
void each_chosen(bool all, int count, const BitVector& marks, Live live, F f) {
    // With all set the marks are not read, so they may be stale or empty.
    if (all) {
        for (int k = 1; k <= count; ++k) {
            if (live(k)) f(k);
        }
        return;
    }
    // A result of 0 or less from next_set ends the walk, and a mark above count ends it too. A
    // marked entity that is no longer live is still left out.
    for (int k = marks.next_set(0); k > 0 && k <= count; k = marks.next_set(k)) {
        if (live(k)) f(k);
    }
}

}  // namespace

// Builds a new mesh that the caller owns, from the live entities of src or from those marked in
// pb. Each stage fills a map from old to new numbers that later stages read: nodes must come
// before cells, and cells before neighbours, sides and legs. Besides pb's marks it reads ccorners,
// and it writes pcorners.
PlotMesh* PlotBase::copy_pmesh(PlotBase* pb, const CoreMesh& src, bool all) {
    TRACE("PlotBase::copy_pmesh");
    auto* m = new PlotMesh(const_cast<PDEData**>(pb->pdelink), src.dim, src.domain);
    m->set_basis(src.dim, src.order, src.gorder);
    if (src.domain != nullptr) {
        m->nregions = src.domain->regions.count;
        m->nmaterials = static_cast<int32_t>(src.domain->material_count);
    }
    m->validsides = src.validsides;
    m->validlegs = src.validlegs;
    m->refdim = src.dim;
    // Indexed by source number and holding the number in the copy. An entry of 0 means the entity
    // was not copied, and the code below relies on that.
    LVector nodemap(src.nnodes, "copy_pmesh nodes"), cellmap(src.ncells, "copy_pmesh cells");
    LVector sidemap(src.nsides, "copy_pmesh sides"), legmap(src.nlegs, "copy_pmesh legs");

    auto live_node = [&src](int n) { return (src.nodeflags[n] & NodeFlags::LIVE) != 0; };
    each_chosen(all, src.nnodes, pb->nodemarks, live_node, [&](int n) {
        const int k = m->new_node(src.pos[n], src.nbdid[n]);
        m->nodekind[k] = src.nodekind[n];
        m->nbdid[k] = src.nbdid[n];
        m->nodeflags[k] = src.nodeflags[n];
        // The source position is kept apart from pos because a plot may overwrite pos.
        // build_meshplot1 puts an expression value into pos.x and still evaluates at REFPOS.
        m->REFPOS[k] = src.pos[n];
        nodemap[n] = k;
        service_every(pb, n);
    });
    if (all) service_now(pb);

    // Only sizes the storage. Dead cells may be counted, so this is an upper bound, and at least 1
    // is asked for.
    const int cells = all ? src.ncells : pb->cellmarks.count();
    m->more_cells(0, std::max(cells, 1));
    auto live_cell = [&src](int c) { return (src.cellflags[c] & CellFlags::LIVE) != 0; };
    each_chosen(all, src.ncells, pb->cellmarks, live_cell, [&](int c) {
        const int k = m->new_cell(src.cellreg[c]);
        m->cellmat[k] = src.cellmat[c];
        m->cellflags[k] = src.cellflags[c];
        for (int v = 1; v <= src.nvert; ++v) {
            const int n = src.nodix(c, v);
            const int now = n > 0 ? nodemap[n] : 0;
            // A corner whose node was not copied becomes 0, and such a corner gets no entry in the
            // node's cell list.
            m->nodix(k, v) = now;
            if (now > 0) m->new_nodecell(now, k);
            // Cleared now and filled by the side stage below, which touches only the slots of
            // copied sides. The legs are handled the same way.
            if (m->validsides) m->sidix(k, v) = 0;
        }
        if (m->validlegs) {
            for (int l = 1; l <= 6; ++l) m->legix(k, l) = 0;
        }
        // The way back to the source cell, through which build_meshplot1 loads the element from
        // the computing mesh.
        m->REFCELL[k] = c;
        cellmap[c] = k;
        service_every(pb, c);
    });
    if (all) service_now(pb);

    // Neighbours need a pass of their own, since a cell may border one of higher number. If cell 3
    // touches cell 7, cellmap[7] is still 0 while cell 3 is being copied.
    for (int c = 1; c <= src.ncells; ++c) {
        const int k = cellmap[c];
        if (k == 0) continue;
        for (int v = 1; v <= src.nvert; ++v) {
            const int b = src.nabor(c, v);
            int now = 0;
            if (b > 0) {
                // A neighbour left out of the copy gives 0, the same as no neighbour at all.
                now = cellmap[b];
            } else if (b < 0 && src.dim == 1) {
                // In 1-D the negative code is kept but renumbered: -9 becomes -4 when source cell
                // 9 is cell 4 of the copy. In other dimensions it is dropped to 0.
                now = -cellmap[-b];
            }
            m->nabor(k, v) = now;
        }
    }
    // Corner cells are translated into the copy's numbers; one that is out of range or not copied
    // becomes 0.
    for (int k = 1; k <= 4; ++k) {
        const int c = pb->ccorners[k];
        pb->pcorners[k] = c > 0 && c <= src.ncells ? cellmap[c] : 0;
    }

    if (src.validsides) {
        auto live_side = [&src](int s) { return (src.sideflags[s] & SideFlags::LIVE) != 0; };
        // In a curved mesh the bulge array is indexed by side in 2-D and by leg in 3-D, so only
        // one of the two stages copies it.
        const bool bulges = src.dim == 2 && src.curved && src.bulge.length >= src.nsides;
        each_chosen(all, src.nsides, pb->sidemarks, live_side, [&](int s) {
            // A side on a periodic seam holds the image cell as a negative
            // code; the copy keeps only ordinary neighbours, as for nabor.
            auto mapped = [&](int c) {
                if (c > 0) return cellmap[c];
                return c < 0 && src.dim == 1 ? -cellmap[-c] : 0;
            };
            const int a = mapped(src.sidecells(s, 1)), b = mapped(src.sidecells(s, 2));
            // A copied cell goes into the first slot. If a side lies between cell 5, not copied,
            // and cell 8, now cell 3, then a is 0 and b is 3, and the side is made as (3, 0).
            const int k = a > 0 ? m->new_side(a, b) : m->new_side(b, 0);
            m->sideflags[k] = src.sideflags[s];
            m->sbdid[k] = src.sbdid[s];
            m->sidekind[k] = src.sidekind[s];
            if (bulges && m->bulge.length >= k) m->bulge[k] = src.bulge[s];
            sidemap[s] = k;
            for (int j = 1; j <= 2; ++j) {
                const int c = src.sidecells(s, j);
                if (c <= 0 || cellmap[c] == 0) continue;
                for (int v = 1; v <= src.nvert; ++v) {
                    // The copied cell keeps the side in the same local slot as the source cell, so
                    // the local numbering of sides is unchanged.
                    if (src.sidix(c, v) == s) m->sidix(cellmap[c], v) = k;
                }
            }
        });
    }
    if (src.validlegs) {
        auto live_leg = [&src](int l) { return (src.legflags[l] & LegFlags::LIVE) != 0; };
        const bool bulges = src.dim == 3 && src.curved && src.bulge.length >= src.nlegs;
        each_chosen(all, src.nlegs, pb->legmarks, live_leg, [&](int l) {
            // The leg starts without cells and receives only the copied ones from the source list.
            const int k = m->new_leg(0, 0);
            const LVector& list = src.legcells[l];
            for (int j = 1; j <= list.length; ++j) {
                const int c = list[j];
                if (c <= 0 || cellmap[c] == 0) continue;
                m->add_legcell(k, cellmap[c]);
                for (int e = 1; e <= 6; ++e) {
                    if (src.legix(c, e) == l) m->legix(cellmap[c], e) = k;
                }
            }
            m->legflags[k] = src.legflags[l];
            m->legkind[k] = src.legkind[l];
            m->lbdid[k] = src.lbdid[l];
            if (bulges && m->bulge.length >= k) m->bulge[k] = src.bulge[l];
            legmap[l] = k;
        });
    }
    return m;
}

// Lays a regular grid over fitbox and keeps the points that fall inside a cell of the plot mesh.
// arrowpoints and arrowcells grow in step, so equal indices belong together.
void PlotBase::vector_plot_mesh(PlotBase* pb, Evaluator& evaluator) {
    TRACE("PlotBase::vector_plot_mesh");
    PlotMesh* m = pb->pmesh;
    // Emptied before the first return, so that no arrows of an earlier build survive when there is
    // nothing to draw.
    pb->arrowpoints.resize(0, pb->arrowpoints.limit);
    pb->arrowcells.resize(0, pb->arrowcells.limit);
    if (m == nullptr) return;
    evaluator.bind_mesh(*m);
    m->finder.build_finder(*m, "vector_plot_mesh");
    if (pb->npointy == 0) pb->npointy = pb->npointx;
    const DRect2& f = pb->fitbox;
    double vx = (f.xmax - f.xmin) / (pb->npointx - 1);
    double vy = (f.ymax - f.ymin) / (pb->npointy - 1);
    // Without a zoom both directions take the wider spacing. A 10 by 4 box with 11 points each way
    // has spacings 1 and 0.4, and both become 1.
    if (!pb->zoomed) vx = vy = std::max(vx, vy);
    pb->vxspace = vx;
    pb->vyspace = vy;
    // From here the marks number cells and nodes of the plot mesh, not those of the source mesh
    // that copy_pmesh reads.
    pb->cellmarks.resize(m->ncells, m->ncells);
    pb->cellmarks.clear_all();
    pb->nodemarks.resize(m->nnodes, m->nnodes);
    pb->nodemarks.clear_all();
    // One point or a box of no width gives no finite spacing: no arrows,
    // rather than a grid count made of an infinite quotient.
    auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!usable(vx) || !usable(vy)) return;
    const double qx = (f.xmax - f.xmin) / vx, qy = (f.ymax - f.ymin) / vy;
    // Checked before the casts below, because converting a double beyond the range of int is
    // undefined.
    if (!std::isfinite(qx) || !std::isfinite(qy) || qx > 1e7 || qy > 1e7) return;
    const int nx = std::max(2, static_cast<int>(qx)), ny = std::max(2, static_cast<int>(qy));
    pb->arrowpoints.resize(0, nx * ny);
    pb->arrowcells.resize(0, nx * ny);
    Locator& locator = evaluator.element.locator;
    const double cx = (f.xmin + f.xmax) / 2, cy = (f.ymin + f.ymax) / 2;
    for (int i = 1; i <= nx + 1; ++i) {
        for (int j = 1; j <= ny + 1; ++j) {
            // The grid is centred on the box. With x from 0 to 10, spacing 1 and nx = 10, it
            // starts at 5 - 5 = 0 and its eleventh point is at 10.
            const DPoint3 p{cx - vx * nx / 2 + (i - 1) * vx, cy - vy * ny / 2 + (j - 1) * vy, 0};
            const int c = m->finder.find_cell(locator, p, false, 0, 1e-3);
            if (c <= 0) continue;
            pb->arrowpoints.push(p);
            pb->arrowcells.push(c);
            pb->cellmarks.set(c);
            // A cell has dim + 1 corners, so 3 in a plane mesh.
            for (int k = 1; k <= m->dim + 1; ++k) pb->nodemarks.set(m->nodix(c, k));
        }
    }
}

// Turns a 1-D plot mesh into a curve: each node's x becomes the value of its region's expression,
// and the ordinates are the node numbers. The caller must have set box.xmin and box.xmax, which
// are read at the end.
void PlotBase::build_meshplot1(PlotBase* pb, CoreMesh& cmesh, DVector& ordinates, DRect2& box,
                               const std::vector<Tree*>& exprs, Evaluator& evaluator) {
    TRACE("PlotBase::build_meshplot1");
    pb->thread_index = static_cast<int16_t>(evaluator.owner);
    // This inverted range remains only when there is no plot mesh; otherwise the last lines
    // replace it.
    box.ymin = static_cast<double>(1e37f);
    box.ymax = -static_cast<double>(1e37f);
    PlotMesh* m = pb->pmesh;
    if (m == nullptr) return;
    BitVector done("build_meshplot1 done", evaluator.owner);
    done.create(m->nnodes, m->nnodes);
    ordinates.resize(m->nnodes, m->nnodes);
    ElementContext& e = evaluator.element;
    for (int c = 1; c <= m->ncells; ++c) {
        if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
        cmesh.load_element(e, m->REFCELL[c]);
        const int region = e.region;
        // A region without an entry in exprs is evaluated with a null tree.
        const Tree* tree =
            region >= 0 && region < static_cast<int>(exprs.size()) ? exprs[region] : nullptr;
        for (int v = 1; v <= 2; ++v) {
            const int n = m->nodix(c, v);
            // A node shared by two cells is evaluated once, in the lower-numbered one. On a border
            // between regions it therefore takes that cell's expression.
            if (n <= 0 || done.test(n)) continue;
            evaluator.locator->localize(m->REFPOS[n]);
            m->pos[n].x = evaluator.eval_root(tree);
            done.set(n);
        }
    }
    for (int j = 1; j <= m->nnodes; ++j) ordinates[j] = j;
    // Both axes get one common range that includes 0 and the node count. With x from 2 to 50 and
    // 80 nodes, both run from 0 to 80.
    box.xmin = box.ymin = std::min(0.0, box.xmin);
    box.xmax = box.ymax = std::max(box.xmax, static_cast<double>(m->nnodes));
}
