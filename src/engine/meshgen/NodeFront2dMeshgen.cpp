// Region meshing of a 2-D domain: per include region the border that drives
// the spacing, the front from its bounding edges, its growth; then the cell
// links, the fixed points and the node check of the finished mesh.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "expr/LocatorRecord.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontStatus.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/FrontVectors.h"
#include "meshgen/NodeFront2d.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

using namespace front_vectors;

namespace {

// Turns the nodes already placed on the domain's edges into a cell mesh, one include region at a
// time. For each region meshgen lists the border nodes with their scales, enters the bounding
// edges as directed segments through activate, has bifurcate pair them at every node and lets
// growfront2 fill the area. Members such as region, surface, gradient and features are set at the
// top of the loop and read by those calls, so they must be in place before the first segment is
// entered. Once the regions are done the neighbour links are resolved, and only then are they
// checked, the leftover fixed points placed and the nodes tested.
bool bounds_region(const Edge& e, int r) {
    return e.is(edge_alive) && (e.left_region == r || e.right_region == r);
}

}  // namespace

// Integrates x dy along each edge's node chain by trapezoids, adding the sum where the region lies
// on the left and subtracting it where it lies on the right. For a unit square run
// counterclockwise the side from (1,0) to (1,1) gives 0.5 * 1 * 2 = 1 and the other three give 0,
// so the area is 1. An edge with the region on both sides cancels itself.
double NodeFront2d::expected_area() {
    double total = 0;
    if (domain == nullptr) return total;
    for (int r = 1; r <= domain->regions.count; ++r) {
        if (domain->regions[r]->kind != includereg) continue;
        for (int e = 1; e <= domain->edges.count; ++e) {
            const Edge& edge = *domain->edges[e];
            // Edges and node lists share one numbering from 1, so an edge numbered past the lists
            // has no nodes yet and adds nothing.
            if (!edge.is(edge_alive) || e > target->enodelist.count) continue;
            const LVector& nodes = target->enodelist[e];
            if (nodes.length < 2) continue;
            double sum = 0;
            for (int k = 1; k < nodes.length; ++k) {
                const DPoint3 &p = target->pos[nodes[k]], &q = target->pos[nodes[k + 1]];
                sum += 0.5 * (q.y - p.y) * (q.x + p.x);
            }
            if (edge.left_region == r) total += sum;
            if (edge.right_region == r) total -= sum;
        }
    }
    target->expectedarea = total;
    return total;
}

// Returns false without a domain, when a region does not grow to closure, when a stop code is set
// or when the node check fails. A positive sheet number names the surface in the progress title,
// and the region pictures belong to sheet 0 alone.
bool NodeFront2d::meshgen(const char* mesh_name, int sheet, Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::meshgen", thread);
    if (domain == nullptr) return false;
    PDEData* pde = run != nullptr ? *run : nullptr;
    auto raise_stop = [&] {
        if (pde == nullptr) return;
        // Raises the stop code to 103 but leaves a higher one alone: 0 becomes 103, 110 stays. A
        // failed exchange reloads code, so the loop also ends when another thread has stored 103
        // or more meanwhile.
        int code = pde->stop_code.load();
        while (code < 103 && !pde->stop_code.compare_exchange_weak(code, 103)) {
        }
    };
    const int regions = domain->regions.count;
    // Each region's border grid serves its own growth only.
    drop_border_indexes();
    // Drops the border grids on every way out of the function, the early returns included.
    struct Dropper {
        NodeFront2d& front;
        ~Dropper() { front.drop_border_indexes(); }
    } dropper{*this};
    // Both arrays get an entry for every region number, because the loop below indexes them with r
    // directly, and excluded regions keep their place.
    target->borderlists.Resize(regions, regions);
    target->borderedges.Resize(regions, regions);
    target->spacinglimit = domain->max_cell;
    // A new mesh starts the "Nodes/Cells" plot afresh: nodes and cells.
    if (FrontStatus* status = front_status()) status->reset(2);
    if (has_domain) {
        char title[64];
        if (sheet > 0) {
            std::snprintf(title, sizeof title, "Surface %d Mesh", sheet);
        } else {
            std::snprintf(title, sizeof title, "Mesh Generation");
        }
        Progress::start(pde != nullptr ? pde->page_links[4] : nullptr, title, 100, true);
        expected_area();
    }
    for (int r = 1; r <= regions; ++r) {
        region = r;
        const Region& reg = *domain->regions[r];
        if (reg.kind != includereg) continue;
        surface = domain->surface_of(r);
        gradient = domain->surface_gradient_of(r);
        // The vector is indexed by region number itself. A region past its end gets null, which
        // leaves the curvature limit off.
        curvature = r < static_cast<int>(domain->curvsheet.size()) ? domain->curvsheet[r] : nullptr;
        features = reg.spaces;
        LDVector& border = target->borderlists[r];
        border.length = 0;
        LVector& bedges = target->borderedges[r];
        bedges.resize(0, 0);
        nearcells.Resize(0, 0);
        // bifurcate and growfront2 walk every node and segment of the front mesh, so whatever the
        // previous region left there must be gone before this one is entered.
        clear_front();
        for (int e = 1; e <= domain->edges.count; ++e) {
            const Edge& edge = *domain->edges[e];
            if (!bounds_region(edge, r)) continue;
            bedges.push(e);
            if (e > target->enodelist.count) continue;
            const LVector& nodes = target->enodelist[e];
            for (int k = 1; k <= nodes.length; ++k) {
                const int v = nodes[k];
                // Joints are shared by neighbouring edges and a closed edge repeats its first node
                // at the end; the search keeps each node in the list once.
                if (border.find(v) == 0) border.push(v, target->nodescale[v]);
            }
        }
        // Fixed points lying in this region join the border list as well, so their scales count
        // towards border_max and they are part of what index_border files.
        for (int k = 1; k <= domain->fixpoints.length; ++k) {
            const int j = domain->fixpoints[k];
            if (j < 1 || j > target->nnodes) continue;
            if (domain->find_region(target->pos[j]) != r) continue;
            if (border.find(j) == 0) border.push(j, target->nodescale[j]);
        }
        // The curvature limit belongs to surfaces whose curvature terms are
        // not all constant.
        bool bends = false;
        if (domain->curved_surface && gradient != nullptr && curvature != nullptr) {
            for (int k = 1; k <= curvature->nleaf; ++k) {
                const Tree* term = curvature->leaf(k);
                if (term != nullptr && term->op != TreeOp::realzero &&
                    term->op != TreeOp::realval) {
                    bends = true;
                }
            }
        }
        curvature_on = static_cast<uint8_t>(bends);
        const double fuzz = domain->tolerance.fuzz;
        for (int e = 1; e <= domain->edges.count; ++e) {
            const Edge& edge = *domain->edges[e];
            if (!bounds_region(edge, r) || e > target->enodelist.count) continue;
            const LVector& nodes = target->enodelist[e];
            // Segments are entered so that the region lies on their left. Nodes 5, 6, 7 give 5-6
            // and 6-7 for the left region, but 7-6 and 6-5 for the right one. An edge with the
            // region on both sides is entered both ways.
            if (edge.left_region == r) {
                for (int k = 1; k < nodes.length; ++k) activate(nodes[k], nodes[k + 1], e, fuzz);
            }
            if (edge.right_region == r) {
                for (int k = nodes.length; k > 1; --k) activate(nodes[k], nodes[k - 1], e, fuzz);
            }
        }
        border_max = 0;
        for (int k = 1; k <= border.length; ++k) {
            const int v = border.index[k];
            border.value[k] = target->nodescale[v];
            border_max = std::max(border_max, border.value[k]);
        }
        // The region's border is final, and its nodes stay where they are
        // while the region grows.
        index_border(r);
        if (bifurcate(evaluator)) {
            // bifurcate rewrites segment ends and node lists, so neighbour links and bounds are
            // taken only after it has succeeded.
            mesh->resolve_nabors1();
            target->node_bounds();
            if (!growfront2(mesh_name, r, evaluator)) {
                raise_stop();
                return false;
            }
            // The region picture of a plain 2-D domain.
            const bool first_stage = pde == nullptr || pde->stage <= 1 || pde->STAGEGRID;
            if (sheet == 0 && first_stage) {
                const int shown = domain->region_display_number(r);
                const char* name = domain->region_name(r);
                const bool named = name != nullptr && *name;
                char title[256];
                if (DrawingTarget* drawing = debug_drawing()) {
                    if (named) {
                        std::snprintf(title, sizeof title, "Region %d %s", shown, name);
                    } else {
                        std::snprintf(title, sizeof title, "Region %d", shown);
                    }
                    LVector colours;
                    target->show_region_mesh(*drawing, reg, target->pos, title,
                                             pde != nullptr ? pde->title.c_str() : "", colours,
                                             false);
                    drawing->swap_redraw();
                }
                if (pde != nullptr && pde->domain_review) {
                    if (named) {
                        std::snprintf(title, sizeof title, "Region %d\n%s", shown, name);
                    } else {
                        std::snprintf(title, sizeof title, "Region %d", shown);
                    }
                    pde->pause_quit(title, true);
                }
            }
        } else {
            // A region whose boundary could not be paired is emptied and the loop goes on to the
            // next, unless the stop code tested below is set.
            clear_front();
        }
        if (stop_code() > 0) {
            raise_stop();
            return false;
        }
    }
    // The links are resolved once over the finished mesh, since check_nabors reads them side by
    // side.
    target->resolve_nabors2();
    check_nabors();
    if (stop_code() > 0) return false;

    link_fixpoints();
    return check_node_links(sheet);
}

// Searches all live cells for each fixed point that has no cell yet, takes the one with the
// largest value from tri_coords, and splits it at the point.
void NodeFront2d::link_fixpoints() {
    TraceScope trace("NodeFront2d::link_fixpoints", thread);
    PDEData* pde = run != nullptr ? *run : nullptr;
    // Fixed points no front reached lie inside some cell: split it there.
    FILE* out = current_context()->out;
    LVector fixed;
    fixed.append(domain->fixpoints);
    for (int k = 1; k <= fixed.length; ++k) {
        const int j = fixed[k];
        if (j < 1 || j > target->nnodes || target->nodecells[j].length > 0) continue;
        // The node is taken out of use until it has been placed, so one that finds no cell is not
        // live when check_node_links comes by.
        target->nodeflags[j] &= static_cast<uint8_t>(~NodeFlags::LIVE);
        const DPoint3 at = target->pos[j];
        double best = -1e37;
        int cell = 0;
        for (int c = 1; c <= target->ncells; ++c) {
            if (!(target->cellflags[c] & CellFlags::LIVE)) continue;
            LocalPoint coords;
            const double m = Locator::tri_coords(coords, target->pos[target->nodix(c, 1)],
                                                 target->pos[target->nodix(c, 2)],
                                                 target->pos[target->nodix(c, 3)], at);
            // The strict comparison keeps the lowest-numbered cell among equals, as for a point on
            // a side shared by two cells.
            if (m > best) {
                best = m;
                cell = c;
            }
        }
        // A slightly negative value is accepted, so that rounding does not reject a point on the
        // mesh's rim: -1e-7 passes, -1e-5 does not.
        if (cell != 0 && best > -1e-6) {
            CoreRefine::star_split2(*target, cell, j);
            target->nodeflags[j] |= NodeFlags::LIVE;
            continue;
        }
        char text[160];
        std::snprintf(text, sizeof text, "UNLINKED FIXED POINT! Node=%d \n ", j);
        if (out != nullptr) std::fputs(text, out);
        if (pde != nullptr) pde->log(text);
        std::snprintf(text, sizeof text, "Unlinked Node at (%g,%g)!\nIs it Outside Domain?", at.x,
                      at.y);
        const int joint = target->nbdid[j];
        // Only a joint with a valid number has a place in the script to report; other nodes get
        // the message without one.
        if (target->nodekind[j] == static_cast<uint8_t>(EntityKind::Joint) && joint >= 1 &&
            joint <= domain->joints.count) {
            Parse_Error(domain->joints[joint]->where, text);
        }
        Parse_Error(text);
    }
}

// A live node without neighbours ends the check with false, after a dump of the mesh. A node that
// nearly coincides with a linked neighbour only causes a pause, and the check goes on.
bool NodeFront2d::check_node_links(int sheet) {
    TraceScope trace("NodeFront2d::check_node_links", thread);
    PDEData* pde = run != nullptr ? *run : nullptr;
    FILE* out = current_context()->out;
    // Every node must be linked, and no two nodes may coincide.
    LVector nabors;
    for (int i = 1; i <= target->nnodes; ++i) {
        if (!(target->nodeflags[i] & NodeFlags::LIVE)) continue;
        target->node_nabors(nabors, i);
        if (nabors.length == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "NODE %d HAS NO LINKS!\n", i);
            if (out != nullptr) std::fputs(text, out);
            if (pde != nullptr) pde->log(text);
            if (out != nullptr) target->print_mesh(out, "BAD LINKS", 0);
            return false;
        }
        double mean = 0;
        for (int k = 1; k <= nabors.length; ++k)
            mean += dist(target->pos[i], target->pos[nabors[k]]);
        // The division is sound because an empty neighbour list has returned above. The mean makes
        // the test below relative to local size: with legs of 0.5 on average, two nodes count as
        // duplicates below 5e-7.
        mean /= nabors.length;
        for (int k = 1; k <= nabors.length; ++k) {
            if (dist(target->pos[i], target->pos[nabors[k]]) < 1e-6 * mean) {
                char text[128];
                std::snprintf(text, sizeof text, "Sheet %d Node %d Duplicates Node %d", sheet, i,
                              nabors[k]);
                pause(text);
            }
        }
    }
    return true;
}
