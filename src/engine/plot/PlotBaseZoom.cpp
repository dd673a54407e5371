// Staleness of plot meshes, the ZOOM window and the axis labels of a base.
#include <cmath>
#include <string>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "plot/PlotBase.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

// This only marks the bases as stale. The old mesh stays allocated until the next validation
// deletes and rebuilds it. Empty slots in the list are allowed.
void PlotBase::invalidate_plotmeshes(PlotBaseList& list) {
    TRACE("PlotBase::invalidate_plotmeshes");
    for (int k = 1; k <= list.count; ++k) {
        if (PlotBase* pb = list.items[k]) pb->pvalid = 0;
    }
}

void PlotBase::invalidate_ongrids(PlotBaseList& list) {
    TRACE("PlotBase::invalidate_ongrids");
    for (int k = 1; k <= list.count; ++k) {
        PlotBase* pb = list.items[k];
        // One tree among the three is enough to make the base stale; bases with none keep their
        // mesh.
        if (pb && (pb->gonxtree || pb->gonytree || pb->gonztree)) pb->pvalid = 0;
    }
}

// The expressions give a lower corner and a size, so x = 2 with size 3 yields the window 2 to 5. A
// missing expression counts as 0, and without a problem the plot is taken as two-dimensional.
void PlotBase::get_zoombox(PlotBase* pb, Evaluator& evaluator) {
    TRACE("PlotBase::get_zoombox");
    if (!pb || !pb->zoomed || pb->zoomfit) return;
    const PDEData* p = pb->pdelink ? *pb->pdelink : nullptr;
    const int dim = p ? p->dimension : 2;
    auto value = [&](const Tree* t) { return t ? evaluator.eval_root(t) : 0.0; };
    DRect3& z = pb->zoombox;
    z.xmin = value(pb->zxtree);
    z.xmax = z.xmin + value(pb->zdxtree);
    // Without a y expression the y range in zoombox is left as it was; z below works the same way.
    if (dim >= 2 && pb->zytree) {
        z.ymin = value(pb->zytree);
        z.ymax = z.ymin + value(pb->zdytree);
    }
    if (dim == 3 && pb->zztree) {
        z.zmin = value(pb->zztree);
        z.zmax = z.zmin + value(pb->zdztree);
    }
    // A window of no extent leaves the plot mesh to be split without end.
    auto check_size = [&](const Tree* t) {
        // Written as a negated range test so that NaN is rejected too, since both comparisons are
        // false for it.
        if (t && !(value(t) > 0 && value(t) < Evaluator::divide_big)) {
            Parse_Error(pb->zoomloc, "ZOOM sizes must be positive");
        }
    };
    check_size(pb->zdxtree);
    if (dim >= 2 && pb->zytree) check_size(pb->zdytree);
    if (dim == 3 && pb->zztree) check_size(pb->zdztree);
    // A 3-D window may lie anywhere: the cut or surface decides what shows.
    if (dim == 3 || !p || !p->spec_domain) return;
    const DBounds& d = p->spec_domain->tolerance.bounds;
    // Touching is still accepted: on a domain of 0 to 10, a window from 10 to 15 passes and one
    // from 12 to 15 is an error.
    if (z.xmin > d.max.x || d.min.x > z.xmax) Parse_Error(pb->zoomloc, "Empty ZOOM Box(X)");
    if (dim == 2 && (z.ymin > d.max.y || d.min.y > z.ymax)) {
        Parse_Error(pb->zoomloc, "Empty ZOOM Box(Y)");
    }
}

namespace {

/// The label of a plot-plane axis: coefficient terms of the coordinate names.
std::string plane_label(const double* c, const BStringVector& names) {
    std::string label;
    for (int k = 0; k < 3; ++k) {
        // Coefficients within 1e-5 of zero are dropped and those within 1e-5 of one lose their
        // factor, which hides rounding in the plane's matrix: (0, 1, 2e-6) gives just the second
        // name.
        if (std::fabs(c[k]) <= 1e-5) continue;
        if (!label.empty()) label += "+";
        const char* name = k + 1 <= names.count ? names[k + 1].c_str() : "";
        if (std::fabs(c[k] - 1) <= 1e-5) {
            label += name;
            continue;
        }
        BString number;
        number.from_double_trim(c[k]);
        std::string text = number.c_str();
        const size_t first = text.find_first_not_of(' ');
        label += (first == std::string::npos ? text : text.substr(first)) + "*" + name;
    }
    return label;
}

}  // namespace

// FROM/TO and loop bases are left alone, as validate_1d_plotmesh labels those by axistag.
void PlotBase::fix_labels(PlotBase* pb) {
    TRACE("PlotBase::fix_labels");
    if (!pb || pb->fromto || pb->onloop > 0) return;
    const PDEData* p = pb->pdelink ? *pb->pdelink : nullptr;
    if (!p) return;
    const BStringVector& names = p->coordinate_list;
    if (p->dimension == 3 && pb->oncutplane) {
        // Entries 1 to 3 of pmatrix hold the horizontal axis in terms of the coordinates, entries
        // 4 to 6 the vertical one.
        pb->axlabel.assign(plane_label(&pb->pmatrix[1], names).c_str());
        pb->aylabel.assign(plane_label(&pb->pmatrix[4], names).c_str());
        return;
    }
    pb->axlabel.assign(names.count >= 1 ? names[1].c_str() : "");
    pb->aylabel.assign(names.count >= 2 ? names[2].c_str() : "");
}
