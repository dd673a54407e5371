// The 3-D picture of an extruded domain: its surfaces and the joints that
// join neighbouring surfaces, for domain review and the domain-mark view.

#include <algorithm>
#include <cstdio>

#include "domain/DomainSpec.h"
#include "domain/DrawingTarget.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "toolkit/DBounds.h"

namespace {

/// The box of every joint of the listed sheets, as the drawing's 3-D box.
DRect3 sheets_box(const DomainList& sheets, int first, int last) {
    // Sheets and joints are numbered from 1. The callers take a box with xmin above xmax as the
    // sign that no live joint was added, and draw nothing.
    DBounds b;
    b.reset();
    for (int s = first; s <= last; ++s) {
        const JointList& J = sheets[s]->joints;
        for (int j = 1; j <= J.count; ++j) {
            if (J[j]->alive) b.add_dpoint3(J[j]->position);
        }
    }
    return {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
}

void label_joint(DrawingTarget& D, const Joint& J, int number) {
    char text[24];
    std::snprintf(text, sizeof text, "j%d", number);
    D.text3(J.position, text);
}

}  // namespace

// Works upward from sheet 1, drawing the live edges of each sheet and then tying its joints to
// their matches on the sheet above. The box is fixed before anything is drawn, so all sheets share
// one scale.
void DomainSpec::show_layers_3d(DrawingTarget& D, const ViewPoint& view) {
    const int count = sheet_domains.count;
    if (count < 1) return;
    const DRect3 box = sheets_box(sheet_domains, 1, count);
    if (box.xmin > box.xmax) return;
    D.set_3d_box(box, 0, 1.1);
    D.set_view(view);
    D.set_window(D.data_window(), true);
    D.box3_axes(coordinate_name(1), coordinate_name(2), coordinate_name(3));
    for (int s = 1; s <= count; ++s) {
        const Domain& Q = *sheet_domains[s];
        D.pencolor(D.level_color(s, count));
        D.txcenter(0.5, 0.5);
        for (int e = 1; e <= Q.edges.count; ++e) {
            if (Q.edges[e]->is(edge_alive)) Q.edges[e]->draw(D, e);
        }
        // The top sheet has no neighbour above, and sheet_domains[s + 1] would run past the list.
        if (s == count) continue;
        const Domain& U = *sheet_domains[s + 1];
        for (int j = 1; j <= Q.joints.count; ++j) {
            const Joint& lower = *Q.joints[j];
            if (!lower.alive) continue;
            // A joint with no counterpart above (0) gets neither a line nor a label from this
            // pass.
            const int u = match_joint(U.joints, lower);
            if (u == 0) continue;
            const Joint& upper = *U.joints[u];
            D.line3(lower.position, upper.position);
            label_joint(D, lower, j);
            // A sheet's joints are labelled when it is the lower of a pair, so the top sheet needs
            // its labels here. With three sheets, pass 1 labels sheet 1 and pass 2 labels sheets 2
            // and 3.
            if (s + 1 == count) label_joint(D, upper, u);
        }
    }
}

void DomainSpec::show_surface_3d(DrawingTarget& D, const ViewPoint& view, int32_t s) {
    const Domain* Q = sheet_domain(s);
    if (!Q) return;
    const DRect3 box = sheets_box(sheet_domains, s, s);
    if (box.xmin > box.xmax) return;
    D.set_3d_box(box, 0, 1.1);
    D.set_view(view);
    D.set_window(D.data_window(), true);
    D.box3_axes(coordinate_name(1), coordinate_name(2), coordinate_name(3));
    const int regions_count = std::max(1, Q->regions.count);
    D.txcenter(0.5, 0.5);
    for (int e = 1; e <= Q->edges.count; ++e) {
        Edge& E = *Q->edges[e];
        if (!E.is(edge_alive)) continue;
        // An edge takes the colour of its higher-numbered region: left 0 and right 2 gives colour
        // 2. The count is held to at least 1 for a domain without regions.
        D.pencolor(D.level_color(std::max(E.left_region, E.right_region), regions_count));
        E.draw(D, 0);
    }
    for (int j = 1; j <= Q->joints.count; ++j) {
        if (Q->joints[j]->alive) label_joint(D, *Q->joints[j], j);
    }
}
