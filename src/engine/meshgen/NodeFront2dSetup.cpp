// The 2-D front's set-up from the region boundary, the untangling of nodes
// where the boundary touches itself, the growth to closure, the hole check
// of the finished mesh and the failure pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontLiveness.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/FrontVectors.h"
#include "meshgen/NodeFront2d.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

using namespace front_liveness;
using namespace front_vectors;

namespace {

/// The trace stack of the calling thread, into its debug output.
void dump_trace(FILE* out) {
    // Without an output there is nothing to do, so callers pass the context's file along untested.
    if (out == nullptr) return;
    ThreadContext* context = current_context();
    if (context != nullptr && context->trace != nullptr) context->trace->dump_to(out);
}

}  // namespace

// Goes through the problem data when there is a run, and through the target mesh when the mesher
// works without one.
void NodeFront2d::pause(const char* message) {
    PDEData* pde = run != nullptr ? *run : nullptr;
    if (pde != nullptr) {
        pde->pause_quit(message, false);
    } else {
        target->pause_quit(message, 0);
    }
}

// Reads as 0 when there is no problem data, so callers can test it without asking whether a run
// exists.
int NodeFront2d::stop_code() const {
    PDEData* pde = run != nullptr ? *run : nullptr;
    return pde != nullptr ? pde->stop_code.load() : 0;
}

// Yields null without problem data. show_shell and show_mesh return at once on null, which is why
// their callers hand the result straight on.
DrawingTarget* NodeFront2d::debug_drawing() const {
    PDEData* pde = run != nullptr ? *run : nullptr;
    return pde != nullptr ? pde->status_drawing : nullptr;
}

// Renumbers the front after dead nodes and segments are dropped. The image table holds node
// numbers as its values, so these have to follow the renumbering too.
void NodeFront2d::compress_front() {
    mesh->front_compress2();
    if (mesh->useimage) {
        const LVector& remap = mesh->noderemap;
        LVector& image = mesh->nodeimage;
        for (int k = 1; k <= mesh->nnodes && k <= image.length; ++k) {
            // An entry of 7 becomes remap[7]; a number outside the table becomes 0, which stands
            // for no image.
            const int old = image[k];
            image[k] = old >= 1 && old <= remap.length ? remap[old] : 0;
        }
        image.resize(mesh->nnodes, mesh->nodemax);
    }
    node_resize();
}

// Marks everything in the front dead and lets the compression remove it. nearcells is emptied
// along with it, since its lists are filed under the old node numbers.
void NodeFront2d::clear_front() {
    for (int c = 1; c <= mesh->ncells; ++c) {
        // Only live cells are counted as newly dead, so a cell that died during growth does not
        // enter deadcells twice.
        if (mesh->cellflags[c] & CellFlags::LIVE) {
            mesh->cellflags[c] &= static_cast<uint16_t>(~CellFlags::LIVE);
            ++mesh->deadcells;
        }
    }
    for (int n = 1; n <= mesh->nnodes; ++n) {
        mesh->nodeflags[n] &= static_cast<uint8_t>(~NodeFlags::LIVE);
        mesh->nodecells[n].length = 0;
    }
    compress_front();
    nearcells.Resize(0, 0);
}

// Enters the directed segment N1 to N2. Front nodes are found by position within the tolerance, so
// segments meeting at one point share a front node even if their target nodes differ; parent then
// names the target node entered last.
void NodeFront2d::activate(int N1, int N2, int edge, double tolerance) {
    TraceScope trace("NodeFront2d::activate", thread);
    const int f1 = mesh->make_node(target->pos[N1], 0, tolerance);
    const int f2 = mesh->make_node(target->pos[N2], 0, tolerance);
    const int n = mesh->nnodes;
    // Lists are added for the new nodes only. Those up to the old count already hold segments that
    // bifurcate will need.
    if (nearcells.count < n) {
        const int old = nearcells.count;
        nearcells.Resize(n, std::max(n, mesh->nodemax));
        for (int k = old + 1; k <= n; ++k) nearcells[k].resize(0, 4);
    }
    if (target->usenodescale) {
        mesh->nodescale[f1] = target->nodescale[N1];
        mesh->nodescale[f2] = target->nodescale[N2];
    }
    // make_node may have added nodes, so the per-node arrays are brought up to size before parent
    // is written.
    node_resize();
    mesh->parent.name = "mf.parent";
    mesh->parent[f1] = N1;
    mesh->parent[f2] = N2;
    // The segment carries its edge number, with its start in slot 1 and its end in slot 2.
    // bifurcate and legangle2 tell incoming from outgoing by these slots.
    const int s = mesh->new_cell(edge);
    mesh->nodix(s, 1) = f1;
    mesh->nodix(s, 2) = f2;
    nearcells[f1].push(s);
    nearcells[f2].push(s);
}

// Measures the corner at P between the start of the incoming segment t and the end of the outgoing
// segment s. The sine is positive when the way turns left: coming from (-1,0) through (0,0) to
// (0,1) gives cosine 0 and sine 1, while going on to (0,-1) gives sine -1.
void NodeFront2d::legangle2(int P, int t, int s, double& cosine, double& sine) const {
    const int T = mesh->nodix(t, 1), S = mesh->nodix(s, 2);
    // Two ends that are images of each other count as a straight passage, whatever their positions
    // are.
    if (mesh->is_image_pair(T, S)) {
        cosine = -1;
        sine = 0;
        return;
    }
    const DPoint2 p = mapped_point(mesh->pos[P]);
    const DPoint2 pt = mapped_point(mesh->pos[T]), ps = mapped_point(mesh->pos[S]);
    double e1x = pt.x - p.x, e1y = pt.y - p.y, e2x = ps.x - p.x, e2y = ps.y - p.y;
    const double l1 = std::hypot(e1x, e1y), l2 = std::hypot(e2x, e2y);
    // A leg of no length keeps its zero vector instead of being divided by 0, and both results
    // then come out as 0.
    if (l1 > 0) e1x /= l1, e1y /= l1;
    if (l2 > 0) e2x /= l2, e2y /= l2;
    cosine = e1x * e2x + e1y * e2y;
    sine = e1y * e2x - e1x * e2y;
}

// The node's kind decides whether its boundary number is looked up among the joints or the edges.
// Null means that no script position is known, which covers interior nodes, numbers out of range
// and places without a positive line.
const TextLoc* NodeFront2d::boundary_place(int node) const {
    if (domain == nullptr || target == nullptr || node < 1 || node > target->nnodes) return nullptr;
    const int item = target->nbdid[node];
    const TextLoc* where = nullptr;
    if (target->nodekind[node] == static_cast<uint8_t>(EntityKind::Joint) && item >= 1 &&
        item <= domain->joints.count) {
        where = &domain->joints[item]->where;
    } else if (target->nodekind[node] == static_cast<uint8_t>(EntityKind::Edge) && item >= 1 &&
               item <= domain->edges.count) {
        where = &domain->edges[item]->where;
    }
    return where != nullptr && where->line > 0 ? where : nullptr;
}

// Leaves each node it has paired with one incoming and one outgoing segment in nodecells. Where
// the boundary passes a point several times, the first pair keeps the node and each further pair
// gets a copy of it. An odd number of segments, or an incoming one without a partner, gives false.
bool NodeFront2d::bifurcate(Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::bifurcate", thread);
    // The count is taken before copies are made. Copies get their two segments at once and need no
    // visit of their own.
    const int count = mesh->nnodes;
    FILE* out = current_context()->out;
    const int shown_region = domain != nullptr && region >= 1 && region <= domain->regions.count
                                 ? domain->regions[region]->base
                                 : region;
    char text[512];
    for (int d = 1; d <= count; ++d) {
        if (d > nearcells.count) break;
        LVector& near = nearcells[d];
        const int k = near.length;
        if (k == 0) continue;
        // The ordinary case of a single passage: two segments can be paired in one way only.
        if (k == 2) {
            LVector& cells = mesh->nodecells[d];
            cells.length = 0;
            cells.push(near[1]);
            cells.push(near[2]);
            continue;
        }
        const DPoint3 at = mesh->pos[d];
        // Each passage brings one segment in and takes one out, so an odd number, 3 say, means
        // that the boundary has a loose end here.
        if (k % 2 == 1) {
            show_shell(debug_drawing(), &at, false);
            std::snprintf(text, sizeof text, "Region %d Boundary is broken at (%g,%g,%g)",
                          shown_region, at.x, at.y, at.z);
            if (out != nullptr) std::fprintf(out, "%s\n", text);
            dump_trace(out);
            // A boundary that meets itself there (a SPLINE turning back on
            // itself, say) is the script's: the error takes the place of the
            // joint or side the node stands for.
            if (const TextLoc* where = boundary_place(mesh->parent[d])) Parse_Error(*where, text);
            pause(text);
            return false;
        }
        bool first = true;
        // Each round takes one incoming segment, finds the outgoing one that goes with it and
        // removes both from the list, until no incoming segment is left.
        for (;;) {
            int t = 0;
            for (int m = 1; m <= near.length && t == 0; ++m) {
                if (mesh->nodix(near[m], 2) == d) t = near[m];
            }
            if (t == 0) break;  // the rest stays unpaired
            const int Ts = mesh->parent[mesh->nodix(t, 1)];
            int s = 0;
            double best = -4;
            for (int m = 1; m <= near.length; ++m) {
                const int c = near[m];
                if (c == t) continue;
                // Ends are compared by target node, because the front node at the far end may
                // already have been replaced by a copy.
                if (mesh->parent[mesh->nodix(c, 1)] != mesh->parent[d]) continue;
                // A segment leading straight back to where t started is no continuation, so a line
                // run in both directions is not closed upon itself.
                if (mesh->parent[mesh->nodix(c, 2)] == Ts) continue;
                double cs = 0, sn = 0;
                legangle2(d, t, c, cs, sn);
                // Ranks the corners so that a smaller angle on the left scores higher over the
                // full turn: 90 degrees gives 0, 180 gives -1 and 270 gives -2. The sharpest left
                // turn wins, and the starting value of -4 lies below every score.
                const double turn = sn >= 0 ? cs : -(cs + 2);
                if (turn > best) {
                    best = turn;
                    s = c;
                }
            }
            if (s == 0) {
                const char* name = domain != nullptr ? domain->region_name(region) : "(void)";
                std::snprintf(text, sizeof text, "Region %d %s\nBifurcation Failure at (%g,%g,%g)",
                              shown_region, name, at.x, at.y, at.z);
                if (out != nullptr) std::fprintf(out, "%s\n", text);
                dump_trace(out);
                show_shell(debug_drawing(), &at, true);
                pause(text);
                return false;
            }
            int D = d;
            // Copies take over position, boundary number, parent and scale, so growth sees them as
            // the same boundary point. They are filed as edge nodes even if d is a joint.
            if (!first) {
                D = mesh->new_node(at, mesh->nbdid[d]);
                node_resize();
                mesh->nodekind[D] = static_cast<uint8_t>(EntityKind::Edge);
                mesh->parent[D] = mesh->parent[d];
                mesh->nodescale[D] = mesh->nodescale[d];
                mesh->set_node_image(d, D);
            }
            first = false;
            mesh->nodix(t, 2) = D;
            mesh->nodix(s, 1) = D;
            LVector& cells = mesh->nodecells[D];
            cells.length = 0;
            cells.push(t);
            cells.push(s);
            near.remove_value(t);
            near.remove_value(s);
            // Nudge the pair's node to the left of its way through the
            // node, so the two copies are told apart by their neighbours.
            const DPoint3 E = target->pos[mesh->parent[mesh->nodix(s, 2)]];
            const DPoint3 T = target->pos[Ts];
            DPoint3 probe = at, g{0, 0, 1};
            bool found = false;
            for (int tries = 0; tries < 100 && !found; ++tries) {
                found = surface_gradient(probe, evaluator, g);
                // Each failure moves the probe one percent of the way towards the midpoint of the
                // two neighbours. By the last of the 100 tries about 37 percent of the first
                // distance is left.
                if (!found) probe = add(scale(0.99, probe), add(scale(0.005, T), scale(0.005, E)));
            }
            // A surface whose gradient fails everywhere takes the mapping normal.
            if (!found) g = n;
            // With the normal (0,0,1), T at (-1,0,0) and E at (1,0,0), the product is (0,2,0) and
            // the node moves by 2e-9 to the left. Only the front's copy moves; the target keeps
            // the exact position.
            mesh->pos[D] = add(mesh->pos[D], scale(1e-9, cross(g, sub(E, T))));
        }
    }
    return true;
}

// Runs linkup until a pass changes nothing and returns true only if no live front node remains and
// no stop code is set. The front must have been paired by bifurcate first.
bool NodeFront2d::growfront2(const char* mesh_name, int r, Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::growfront2", thread);
    front_name = mesh_name != nullptr ? mesh_name : "";
    region = r;
    mesh->region = r;
    if (mesh->nnodes > 0) {
        for (int n = 1; n <= mesh->nnodes; ++n) {
            // Only nodes of kind 0 that belong to this region get a fresh scale; boundary nodes
            // keep the one activate copied from the target.
            if (!live_node(*mesh, n) || mesh->nodekind[n] != 0 || mesh->nbdid[n] != r) continue;
            double h = 0;
            fspace_feature2(h, mesh->pos[n], evaluator);
            mesh->nodescale[n] = h;
        }
    }
    clearance_factor = 0.5;
    // A front that encloses no area runs clockwise somewhere: its straight
    // stretches would advance outwards without end, so it is reported as
    // not closed without growing.
    double enclosed = 0;
    for (int s = 1; s <= mesh->ncells; ++s) {
        if (!live_cell(*mesh, s)) continue;
        const DPoint2 a = mapped_point(mesh->pos[mesh->nodix(s, 1)]);
        const DPoint2 b = mapped_point(mesh->pos[mesh->nodix(s, 2)]);
        // Half the cross product of each segment's ends adds up to the enclosed area in the mapped
        // plane. Outlines run counterclockwise and count positive, holes run the other way and are
        // subtracted.
        enclosed += 0.5 * (a.x * b.y - b.x * a.y);
    }
    auto live_count = [&] {
        int live = 0;
        for (int n = 1; n <= mesh->nnodes; ++n) live += live_node(*mesh, n);
        return live;
    };
    if (enclosed > 0) {
        while (linkup(evaluator) > 0) {
        }
        compress_front();
        // The extra pass belongs to plain 2-D runs; a face of a 3-D domain is
        // reported at once.
        if (live_count() > 0 && has_domain) linkup(evaluator);
    }
    const int left = live_count();
    if (left > 0) {
        int first = 0;
        // The report gives the position of the lowest-numbered node still on the front, together
        // with the number of those left.
        for (int k = 1; k <= mesh->nnodes && first == 0; ++k) {
            if (live_node(*mesh, k)) first = k;
        }
        const DPoint3 at = mesh->pos[first];
        show_mesh(debug_drawing(), nullptr, 0);
        char text[256];
        std::snprintf(text, sizeof text, "Frontal Mesh Not Closed\n%d Unlinked Joints at (%g,%g)",
                      left, at.x, at.y);
        if (FILE* out = current_context()->out) mesh->print_mesh(out, text, 0);
        pause(text);
    }
    return left == 0 && stop_code() == 0;
}

// Reports each side of a live cell that has no neighbour although it does not look like a boundary
// side. It only draws and pauses; the caller reads the stop code afterwards.
void NodeFront2d::check_nabors() {
    TraceScope trace("NodeFront2d::check_nabors", thread);
    // Side k lies opposite corner k: side 1 joins corners 2 and 3, side 2 joins 3 and 1, side 3
    // joins 1 and 2. Entry 0 is a filler for the numbering from 1.
    static constexpr int next[4] = {0, 2, 3, 1};
    for (int c = 1; c <= target->ncells; ++c) {
        if (!live_cell(*target, c)) continue;
        for (int k = 1; k <= 3; ++k) {
            if (target->nabor(c, k) != 0) continue;
            const int a = target->nodix(c, next[k]), b = target->nodix(c, next[next[k]]);
            // A missing neighbour is accepted where both ends are boundary nodes, as on the rim of
            // the domain.
            if (target->nodekind[a] != 0 && target->nodekind[b] != 0) continue;
            const DPoint3 m = scale(0.5, add(target->pos[a], target->pos[b]));
            show_mesh(debug_drawing(), &m, c);
            char text[160];
            std::snprintf(text, sizeof text, "Bad Link at (%g,%g,%g)", m.x, m.y, m.z);
            pause(text);
        }
    }
}

// Draws the live segments of the front, the fixed points as "o" and, if given, the point in
// question as "X". The marks option adds an "x" at both ends of each segment, which makes very
// short ones visible.
void NodeFront2d::show_shell(DrawingTarget* drawing, const DPoint3* point, bool marks) {
    if (drawing == nullptr) return;
    drawing->clear();
    plot_frame(*drawing, region);
    for (int s = 1; s <= mesh->ncells; ++s) {
        if (!live_cell(*mesh, s)) continue;
        const DPoint3& a = mesh->pos[mesh->nodix(s, 1)];
        const DPoint3& b = mesh->pos[mesh->nodix(s, 2)];
        mapped_line(*drawing, a, b);
        if (marks) {
            drawing->txfont(60, 0, 0);
            drawing->txcenter(0.5, 0.5);
            drawing->text(mapped_point(a), "x");
            drawing->text(mapped_point(b), "x");
        }
    }
    if (domain != nullptr) {
        drawing->txfont(50, 0, 0);
        for (int k = 1; k <= domain->fixpoints.length; ++k) {
            const int j = domain->fixpoints[k];
            if (j >= 1 && j <= target->nnodes) drawing->text(mapped_point(target->pos[j]), "o");
        }
    }
    drawing->txfont(40, 0, 0);
    drawing->text({0, 0}, front_name.c_str());
    if (point != nullptr) {
        const DPoint2 p = mapped_point(*point);
        // The X is drawn twice with slightly different centring and colour, so that it stands out
        // from the lines beneath it.
        drawing->txcenter(0.4, 0.4);
        drawing->txcolor(drawing->marker_color(), 0);
        drawing->text(p, "X");
        drawing->txcenter(0.5, 0.5);
        drawing->txcolor(drawing->feature_color(), 0);
        drawing->text(p, "X");
    }
    drawing->swap_redraw();
}

// Given a point and a cell it draws only the patch connected to that cell; otherwise it draws all
// live cells with their numbers.
void NodeFront2d::show_mesh(DrawingTarget* drawing, const DPoint3* point, int cell) {
    if (drawing == nullptr) return;
    drawing->clear();
    std::vector<int> cells;
    if (point != nullptr && cell > 0) {
        // The cells reachable from the given one through neighbour links.
        std::vector<char> seen(target->ncells + 1, 0);
        std::deque<int> queue{cell};
        seen[cell] = 1;
        while (!queue.empty()) {
            const int c = queue.front();
            queue.pop_front();
            cells.push_back(c);
            for (int k = 1; k <= 3; ++k) {
                const int m = target->nabor(c, k);
                if (m > 0 && m <= target->ncells && !seen[m]) {
                    seen[m] = 1;
                    queue.push_back(m);
                }
            }
        }
    } else {
        for (int c = 1; c <= target->ncells; ++c) {
            if (live_cell(*target, c)) cells.push_back(c);
        }
    }
    // The box starts inside out, so the first point sets all four bounds. Without cells xmin stays
    // above xmax and no frame is drawn.
    DRect2 box{1e300, 1e300, -1e300, -1e300};
    for (const int c : cells) {
        for (int k = 1; k <= 3; ++k) {
            const DPoint2 p = mapped_point(target->pos[target->nodix(c, k)]);
            box.xmin = std::min(box.xmin, p.x);
            box.ymin = std::min(box.ymin, p.y);
            box.xmax = std::max(box.xmax, p.x);
            box.ymax = std::max(box.ymax, p.y);
        }
    }
    if (box.xmin <= box.xmax) drawing->plot_frame(box, "X", "Y");
    drawing->txfont(50, 0, 0);
    for (const int c : cells) {
        if (!live_cell(*target, c)) continue;
        const DPoint3 &a = target->pos[target->nodix(c, 1)], &b = target->pos[target->nodix(c, 2)],
                      &d = target->pos[target->nodix(c, 3)];
        mapped_line(*drawing, a, b);
        mapped_line(*drawing, b, d);
        mapped_line(*drawing, d, a);
        if (cell == 0) {
            char number[16];
            std::snprintf(number, sizeof number, "%d", c);
            drawing->text(mapped_point(scale(1.0 / 3, add(a, add(b, d)))), number);
        }
    }
    if (point != nullptr) drawing->text(mapped_point(*point), "X");
    drawing->swap_redraw();
}
