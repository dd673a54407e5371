/*
 * Sets up and releases a node front, draws its region borders and reports meshing progress. The
 * front owns the FrontMesh made in the constructor, and works on a target mesh, domain and run
 * handed in from outside. set_mapping stores the axes of the front's plane, and the drawing
 * methods pass points through mapped_point before plotting. Progress goes to one status object
 * shared by all fronts.
 */
#include "meshgen/NodeFront.h"

#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/FrontStatus.h"
#include "runtime/TraceStack.h"

namespace {

// While this is null, show_progress does nothing. The object is not deleted here, so its owner
// must uninstall it first.
FrontStatus* installed_status = nullptr;

DPoint3 unit(const DPoint3& p) {
    const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // A zero vector comes back unchanged, which avoids dividing by zero.
    if (l == 0) return p;
    return {p.x / l, p.y / l, p.z / l};
}

}  // namespace

void set_front_status(FrontStatus* status) {
    installed_status = status;
}
FrontStatus* front_status() {
    return installed_status;
}

NodeFront::NodeFront(PDEData** problem, CompMesh* target_mesh, Domain* problem_domain, int,
                     int box_mode, double maximum_cell, double aspect_limit)
    : run(problem), domain(problem_domain), target(target_mesh) {
    TRACE("NodeFront::construct");
    thread = current_context()->index;
    PDEData* pde = run != nullptr ? *run : nullptr;
    const int face_links = pde != nullptr ? pde->REJECT_FACELINK : 1;
    mesh = new FrontMesh(run, box_mode, face_links, 1.75, 0);
    mesh->target = target;
    mesh->domain = domain;
    mesh->usenodescale = 1;
    // A 2-D front is a closed chain of directed segments; every front node
    // keeps a 3-D position.
    mesh->set_basis(1, 1, 1);
    // The domain's limits take precedence; the two arguments count only without a domain.
    if (domain != nullptr) {
        max_cell = domain->max_cell;
        aspect = domain->aspect;
    } else {
        max_cell = maximum_cell;
        aspect = aspect_limit;
    }
}

NodeFront::~NodeFront() noexcept(false) {
    destruct();
}

void NodeFront::destruct() {
    delete mesh;
    // With the pointer cleared, the destructor deletes nothing after an explicit destruct.
    mesh = nullptr;
    features.release();
}

void NodeFront::set_mapping(const DPoint3& normal, const DPoint3& axis) {
    n = unit(normal);
    u = unit(axis);
    // The cross product u x n: n = (0,0,1) and u = (1,0,0) give v = (0,-1,0). It has unit length
    // only if the axis is perpendicular to the normal.
    v = {u.y * n.z - u.z * n.y, u.z * n.x - u.x * n.z, u.x * n.y - u.y * n.x};
}

void NodeFront::mapped_line(DrawingTarget& drawing, const DPoint3& a, const DPoint3& b) const {
    const DPoint2 A = mapped_point(a), B = mapped_point(b);
    drawing.line_xy(A.x, A.y, B.x, B.y);
}

void NodeFront::mapped_cell(DrawingTarget& drawing, const DPoint3& a, const DPoint3& b,
                            const DPoint3& c, int fill, int outline) const {
    drawing.triangle_fill(mapped_point(a), mapped_point(b), mapped_point(c), fill, outline, 7);
}

void NodeFront::plot_frame(DrawingTarget& drawing, int region_number) const {
    if (target == nullptr) return;
    DRect2 box{1e300, 1e300, -1e300, -1e300};
    bool any = false;
    const LDVector2& lists = target->borderlists;
    for (int r = 1; r <= lists.count; ++r) {
        // A region number below 1 selects all regions.
        if (region_number >= 1 && r != region_number) continue;
        const LDVector& border = lists[r];
        for (int k = 1; k <= border.length; ++k) {
            const int node = border.index[k];
            if (node < 1 || node > target->nnodes) continue;
            const DPoint2 p = mapped_point(target->pos[node]);
            box.xmin = std::min(box.xmin, p.x);
            box.ymin = std::min(box.ymin, p.y);
            box.xmax = std::max(box.xmax, p.x);
            box.ymax = std::max(box.ymax, p.y);
            any = true;
        }
    }
    if (!any) return;
    drawing.plot_frame(box, "X", "Y");
    drawing.swap_redraw();
}

void NodeFront::show_progress() {
    FrontStatus* status = front_status();
    if (status == nullptr || target == nullptr) return;
    const double expected = target->expectedarea;
    const double p = expected > 0 ? 100 * target->totalarea / expected : 0;
    // Reports only after a gain of at least one percent: with 12 shown, 12.9 is ignored, while
    // 13.2 is reported and stored as 13.
    if (p < shown_percent + 1) return;
    PDEData* pde = run != nullptr ? *run : nullptr;
    if (pde != nullptr) pde->service();
    Progress::update(pde != nullptr ? pde->page_links[4] : nullptr, static_cast<int>(p));
    shown_percent = static_cast<int32_t>(p);
    const double x = status->last_x() + 1;
    status->push_xy(1, x, target->nnodes);
    status->push_xy(2, x, target->ncells);
    status->sync();
    status->report_value_int("Nodes", target->nnodes);
    status->report_value_int("Cells", target->ncells);
}
