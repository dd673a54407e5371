/*
 * Creates, compares and frees the records of plot geometry, and keeps them in a growing list
 * numbered from 1. A record is appended by push, reset by pbinit, and then offered to
 * assign_plotbase, which uses same_geometry to look for an older match. On a match the newest
 * record is destroyed and the older one is returned, so callers must go on with the returned
 * pointer.
 */
#include "plot/PlotBase.h"

#include "expr/Tree.h"
#include "plot/PlotMesh.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Two absent trees are equal; an absent and a present one are not.
bool equal_trees(const Tree* a, const Tree* b) {
    if (!a || !b) return a == b;
    return Tree::same_tree(a, b);
}

}  // namespace

PlotBase::PlotBase(PDEData* const* problem_slot, int number)
    : pdelink(problem_slot), pbasenum(number) {
    thread_index = static_cast<int16_t>(current_context()->index);
}

PlotBase::~PlotBase() {
    delete pmesh;
    pmesh = nullptr;
    // Only owned trees are freed here; pdelink, refmesh and ownerplot point to objects that belong
    // elsewhere.
    for (Tree** t :
         {&zxtree, &zytree, &zztree, &zdxtree, &zdytree, &zdztree, &cutplanetree, &cutplanenormal,
          &xtree, &ytree, &gonxtree, &gonytree, &gonztree, &fromtree, &totree}) {
        Free_Tree(t);
    }
}

PlotBase* PlotBase::push(PlotBaseList& list, PDEData* const* problem_slot) {
    TRACE("PlotBase::push");
    // Slots run from 1 to limit, so a full list has count equal to limit. An empty list grows to
    // 32 on the first push, and the 33rd push takes it to 64.
    if (list.count >= list.limit) list.resize(list.count, list.limit + 32);
    PlotBase* pb = new PlotBase(problem_slot, list.count + 1);
    list.items[++list.count] = pb;
    return pb;
}

void PlotBase::pbinit(PlotBase* pb, int npoints, int split, const TextLoc& where) {
    pb->pvalid = pb->oncutplane = pb->zoomed = pb->fromto = pb->byregion = 0;
    for (Tree** t : {&pb->zxtree, &pb->zytree, &pb->zztree, &pb->zdxtree, &pb->zdytree,
                     &pb->zdztree, &pb->fromtree, &pb->totree, &pb->xtree, &pb->ytree}) {
        Free_Tree(t);
    }
    pb->splittable = static_cast<uint8_t>(split);
    pb->fullgrid = 1;
    pb->npointx = npoints;
    pb->npointy = pb->npointz = 0;
    pb->onloop = pb->onsurface = pb->axistag = 0;
    pb->OnRegion.release();
    pb->OnLayer.release();
    pb->plotloc = where;
    for (int i = 0; i < 5; ++i) pb->ccorners[i] = pb->pcorners[i] = 0;
    // The box starts inverted, so the first point that widens it sets both the lower and the upper
    // bound.
    pb->zoombox = DRect3{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
}

bool PlotBase::same_geometry(const PlotBase& b) const {
    const PlotBase& n = *this;
    if (b.npointx != n.npointx || b.npointy != n.npointy || b.npointz != n.npointz) return false;
    if (b.onloop != n.onloop) return false;
    if (!b.OnRegion.same_members(n.OnRegion) || !b.OnLayer.same_members(n.OnLayer)) return false;
    if (b.onsurface != n.onsurface || b.arraygrid != n.arraygrid || b.matrixgrid != n.matrixgrid)
        return false;
    // Array and matrix grids share only their very own value trees.
    if ((b.arraygrid || b.matrixgrid) && (!b.xtree || b.xtree != n.xtree)) return false;
    if (b.matrixgrid && (!n.ytree || n.ytree != b.ytree)) return false;
    if (b.splittable != n.splittable || b.gridmapped != n.gridmapped) return false;
    if (b.zoomed != n.zoomed || b.zoomfit != n.zoomfit) return false;
    // Window trees count only when the flag, already known to be equal in both, is set; leftover
    // trees under a clear flag do not prevent sharing. The FROM-TO and cut-plane trees below
    // follow the same pattern.
    if (b.zoomed) {
        if (!equal_trees(b.zxtree, n.zxtree) || !equal_trees(b.zdxtree, n.zdxtree) ||
            !equal_trees(b.zytree, n.zytree) || !equal_trees(b.zdytree, n.zdytree) ||
            !equal_trees(b.zztree, n.zztree) || !equal_trees(b.zdztree, n.zdztree))
            return false;
    }
    if (b.framed != n.framed) return false;
    if (b.framed) {
        const DRect3 &p = b.framebox, &q = n.framebox;
        // Plain comparisons: a NaN never matches.
        if (!(p.xmin == q.xmin && p.ymin == q.ymin && p.zmin == q.zmin && p.xmax == q.xmax &&
              p.ymax == q.ymax && p.zmax == q.zmax))
            return false;
    }
    if (b.vectors != n.vectors || b.fromto != n.fromto) return false;
    if (b.fromto && (!equal_trees(b.fromtree, n.fromtree) || !equal_trees(b.totree, n.totree)))
        return false;
    if (b.oncutplane != n.oncutplane) return false;
    if (b.oncutplane && !equal_trees(b.cutplanetree, n.cutplanetree)) return false;
    if (b.byregion != n.byregion) return false;
    // No flag guards the ON GRID trees, so a base with one never matches a base without it.
    return equal_trees(b.gonxtree, n.gonxtree) && equal_trees(b.gonytree, n.gonytree) &&
           equal_trees(b.gonztree, n.gonztree);
}

PlotBase* PlotBase::assign_plotbase(PlotBaseList& list, PlotBase* base) {
    TRACE("PlotBase::assign_plotbase");
    // Only the newest base can be folded into an older one.
    if (list.count < 2 || !base || list.items[list.count] != base) return base;
    // Stops before count, because that slot holds base itself; the lowest-numbered match wins.
    for (int k = 1; k < list.count; ++k) {
        PlotBase* b = list.items[k];
        if (!b || !base->same_geometry(*b)) continue;
        // Grid trees shared by identity stay with the base that is kept.
        if (base->xtree == b->xtree) base->xtree = nullptr;
        // Without this, deleting base would free a tree the kept base still uses.
        if (base->ytree == b->ytree) base->ytree = nullptr;
        // Removing only the last entry leaves no gap, so each remaining pbasenum still equals its
        // slot.
        list.items[list.count--] = nullptr;
        delete base;
        return b;
    }
    return base;
}

PlotBaseList::PlotBaseList() {
    thread_index = static_cast<int16_t>(current_context()->index);
}

void PlotBaseList::resize(int new_count, int new_limit) {
    // Never shrinks: a smaller new_limit keeps the present one. The extra slot is the unused slot
    // 0.
    const int slots = (new_limit > limit ? new_limit : limit) + 1;
    PlotBase** grown = new PlotBase*[slots]();
    for (int k = 1; k <= limit; ++k) grown[k] = items[k];
    delete[] items;
    items = grown;
    limit = slots - 1;
    // Stored unchecked, so the caller must keep new_count within the limit.
    count = new_count;
}

void PlotBaseList::release() {
    for (int k = 1; k <= count; ++k) delete items[k];
    delete[] items;
    items = nullptr;
    // With both at zero, a second release does nothing and a later push allocates afresh.
    count = limit = 0;
}
