// Reconnection of a triangle mesh: scoring and applying a diagonal swap,
// the split of a boundary side, the removal, insertion and move of a node.
// Every operation re-checks its entity and leaves the mesh as it was when
// it refuses.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "expr/ElementContext.h"
#include "expr/Evaluator.h"
#include "mesh/CellEnvironment.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/Reconnect.h"
#include "meshgen/RingFill.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"
#include "toolkit/TriShape.h"
#include "toolkit/geom.h"

using namespace point_algebra;

namespace {

// Scores and applies local changes of a triangle mesh. The evaluate functions return a reason code
// and a gain; the operations test the entity again, as earlier changes may have altered it since.
// Corner k of a cell lies opposite its side k and neighbour k. Swap, purge, insert and recenter
// load the old elements into mesh.elementlist before changing anything, list the changed cells in
// klist with one word each in flist, interpolate the solution values and relink the cells last.
// Each word starts from changed_cell; bits 0 to 2 stand for corners 1 to 3, bits 4 to 6 for sides
// 1 to 3.
constexpr int32_t changed_cell = 0x4000;

// next turns 1, 2, 3 into 2, 3, 1 and after turns them into 3, 1, 2, so k, next(k), after(k) walks
// the corners once in the cell's own order.
int next(int k) {
    return k % 3 + 1;
}
int after(int k) {
    return (k + 1) % 3 + 1;
}
int32_t bit(int j) {
    return int32_t{1} << j;
}

const PDEData* run_of(const CompMesh& mesh) {
    return mesh.pdedata != nullptr ? *mesh.pdedata : nullptr;
}
// Without a run the step is 0, and the displaced lengths and positions below equal the present
// ones.
double time_step(const CompMesh& mesh) {
    const PDEData* run = run_of(mesh);
    return run != nullptr ? run->time_step : 0;
}
// The weight multiplies a kind's gain: a weight of 2 halves the raw gain needed to pass 1. Without
// a run it is neutral.
double trigger(const CompMesh& mesh, double PDEData::*weight) {
    const PDEData* run = run_of(mesh);
    return run != nullptr ? run->*weight : 1.0;
}

// The range is tested first, so that cellflags is not read for a number outside the mesh.
bool live_cell(const CompMesh& mesh, int c) {
    return c >= 1 && c <= mesh.ncells && (mesh.cellflags[c] & CellFlags::LIVE);
}

/// A live entity listing a dead cell is broken consistency.
void need_live(CompMesh& mesh, const char* word, int entity, int cell) {
    // Numbers below 1 name no cell whose flags could be read, so they pass.
    if (cell >= 1 && !(mesh.cellflags[cell] & CellFlags::LIVE)) {
        mesh.dead_cell_error(word, entity, cell);
    }
}

// A node beyond the end of the velocity list counts as being at rest.
DPoint3 velocity(const CompMesh& mesh, int n) {
    return n <= mesh.nodevel.length ? mesh.nodevel[n] : DPoint3{0, 0, 0};
}

/// |b - a|^2 displaced to first order by the velocities over the step.
double displaced_length2(const CompMesh& mesh, int a, int b) {
    const DPoint3 d = sub(mesh.pos[b], mesh.pos[a]);
    const DPoint3 v = sub(velocity(mesh, b), velocity(mesh, a));
    // Expands |d + dt v|^2 and drops the term in dt squared. For d = (2, 0), v = (1, 0) and a step
    // of 0.1 it gives 4 + 0.4 = 4.4, where the exact value is 4.41.
    return dot(d, d) + 2 * time_step(mesh) * (v.x * d.x + v.y * d.y);
}

DPoint2 moved(const CompMesh& mesh, int n) {
    const DPoint3 p = add_scaled(mesh.pos[n], time_step(mesh), velocity(mesh, n));
    return {p.x, p.y};
}

// Positive when a, b, c turn counterclockwise, negative when the triangle is turned over; z is
// ignored. The corners (0, 0), (1, 0), (0, 1) give 0.5.
double signed_area(const CompMesh& mesh, int a, int b, int c) {
    const DPoint3 &A = mesh.pos[a], &B = mesh.pos[b], &C = mesh.pos[c];
    return 0.5 * ((B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y));
}

double cell_area(const CompMesh& mesh, int c) {
    return signed_area(mesh, mesh.nodix(c, 1), mesh.nodix(c, 2), mesh.nodix(c, 3));
}

/// The local side of the cell that is the global side s; 0 when none.
int local_side(const CompMesh& mesh, int c, int s) {
    for (int k = 1; k <= 3; ++k) {
        if (mesh.sidix(c, k) == s) return k;
    }
    return 0;
}

bool has_values(const CompMesh& mesh) {
    return !mesh.ucoflist.empty();
}

// Relies on elementlist holding the cells as they were before the change, and on klist and flist
// describing them after it. A mesh without solution values skips the step.
void interpolate(CompMesh& mesh) {
    if (has_values(mesh)) {
        mesh.interpolate_split(mesh.klist, mesh.flist, mesh.alist, mesh.elementlist, 0);
    }
}

// Returns null for a number outside the domain's edges, so callers have to test the result.
const Edge* domain_edge(const CompMesh& mesh, int e) {
    if (mesh.domain == nullptr || e < 1 || e > mesh.domain->edges.count) return nullptr;
    return mesh.domain->edges[e];
}

// A region without an entry in the map serves as its own material number, which keeps two unmapped
// regions distinct.
int region_material(const CompMesh& mesh, int r) {
    if (mesh.domain == nullptr || r < 1 || r > mesh.domain->matmap.length) return r;
    return mesh.domain->matmap[r];
}

}  // namespace

// ---- scoring

int CompRefine_2d::evaluate_swapside(CompMesh& mesh, int s, double& gain) {
    // Compares the side with the other diagonal of the four-sided figure its two cells form. The
    // tests on state and region come first, since the geometry needs two live cells.
    gain = 0;
    if (!(mesh.sideflags[s] & SideFlags::LIVE)) return DEADSIDE;
    const int c1 = mesh.sidecells(s, 1), c2 = mesh.sidecells(s, 2);
    if (c1 <= 0 || c2 <= 0) return NOTINTERIOR;
    need_live(mesh, "side", s, c1);
    need_live(mesh, "side", s, c2);
    if (mesh.cellreg[c1] != mesh.cellreg[c2]) return MATERIALBOUNDARY;
    if (!CompRefine::region_allows(mesh, SWAPLEG, mesh.cellreg[c1])) return FLAGOFF;
    // A side on a domain edge can be swapped only if that edge carries no boundary condition. It
    // is then taken off the edge during scoring already, before the length and shape tests have
    // been made.
    if (mesh.sbdid[s] > 0) {
        const Edge* edge = domain_edge(mesh, mesh.sbdid[s]);
        if (edge != nullptr && edge->bcset != 0) return BADBOUNDARY;
        FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
        if (out != nullptr)
            std::fprintf(out, "Side %d Removed from Edge %d by Relink\n", s, mesh.sbdid[s]);
        mesh.sbdid[s] = 0;
    }
    const int k1 = local_side(mesh, c1, s), k2 = local_side(mesh, c2, s);
    if (k1 == 0 || k2 == 0) return NOTINTERIOR;
    // p and q are the ends of the present side, a1 and a2 the nodes facing it, which the new
    // diagonal would join.
    const int p = mesh.nodix(c1, next(k1)), q = mesh.nodix(c1, after(k1));
    const int a1 = mesh.nodix(c1, k1), a2 = mesh.nodix(c2, k2);
    const DPoint3 pq = sub(mesh.pos[q], mesh.pos[p]), aa = sub(mesh.pos[a2], mesh.pos[a1]);
    // E and D are the present squared lengths of the old and the new diagonal, M and T the same
    // lengths displaced over the step.
    const double E = dot(pq, pq), D = dot(aa, aa);
    const double M = displaced_length2(mesh, p, q), T = displaced_length2(mesh, a1, a2);
    // A diagonal that would be longer at the end of the step is refused, even if it is the shorter
    // one now.
    if (T > M) return WORSELENGTH;
    DPoint2 cross{0, 0};
    // If the diagonals do not cross, the figure is concave and the new one would run outside it,
    // turning a cell over.
    if (!geom::segments_intersect({mesh.pos[p].x, mesh.pos[p].y}, {mesh.pos[q].x, mesh.pos[q].y},
                                  {mesh.pos[a1].x, mesh.pos[a1].y},
                                  {mesh.pos[a2].x, mesh.pos[a2].y}, cross, 0.001)) {
        return CONCAVE;
    }
    // The lengths are squared, so at weight 1 the old diagonal must exceed the new one by about
    // 9.5 percent, the root of 1.2, to pass 1. Lengths of 2 and 1 give 4 / 1.2 = 3.33.
    gain = std::max(M / T, E / D) / 1.2 * trigger(mesh, &PDEData::SWAPTRIGGER);
    return RECONNECTOK;
}

int CompRefine_2d::evaluate_splitside(CompMesh& mesh, int s, double& gain) {
    gain = 0;
    if (!(mesh.sideflags[s] & SideFlags::LIVE)) return DEADLEG;
    // Only sides that lie on a domain edge are split; interior sides are blocked.
    if (mesh.sidekind[s] != static_cast<uint8_t>(EntityKind::Edge)) return BLOCKED;
    for (int j = 1; j <= 2; ++j) {
        const int c = mesh.sidecells(s, j);
        // A boundary side may have a cell on one side only, so a missing one is passed over and
        // the other still has to allow the split.
        if (c <= 0) continue;
        need_live(mesh, "side", s, c);
        if (!CompRefine::region_allows(mesh, SPLITLEG, mesh.cellreg[c])) return FLAGOFF;
    }
    int p = 0, q = 0;
    mesh.side_endnodes(s, p, q);
    if (p == 0 || q == 0) return BLOCKED;
    const double scale =
        mesh.nodescale.length >= std::max(p, q) ? 0.5 * (mesh.nodescale[p] + mesh.nodescale[q]) : 0;
    // A missing nodescale entry leaves the scale at 0. The negated test also catches a NaN, and it
    // keeps the division below from a zero scale.
    if (!(scale > 0)) return BLOCKED;
    // Passes 1 when the side is longer than twice the mean scale of its ends. A length of 5 with
    // scales of 2 gives 0.5 * 5 / 2 = 1.25, and a warped side raises that to 1.5.
    gain = 0.5 * distance(mesh.pos[p], mesh.pos[q]) / scale;
    if (mesh.sideflags[s] & SideFlags::WARPED) gain *= 1.2;
    gain *= trigger(mesh, &PDEData::SPLITTRIGGER);
    return RECONNECTOK;
}

int CompRefine_2d::evaluate_purge_2dnode(CompMesh& mesh, int n, double& gain) {
    gain = 0;
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    const int kind = mesh.nodekind[n];
    // A node on an edge may go only if the edge is a straight line between two regions of the same
    // material: removing it then changes neither the outline nor a material boundary. Nodes that
    // are neither on an edge nor interior stay.
    if (kind == static_cast<uint8_t>(EntityKind::Edge)) {
        const Edge* edge = domain_edge(mesh, mesh.nbdid[n]);
        if (edge == nullptr || edge->regions.length < 2) return NOTINTERIOR;
        if (edge->shape != edge_line) return NOTFLAT;
        if (region_material(mesh, edge->regions[1]) != region_material(mesh, edge->regions[2]))
            return NOTINTERIOR;
    } else if (kind != static_cast<uint8_t>(EntityKind::Interior)) {
        return NOTINTERIOR;
    }
    const LVector& cells = mesh.nodecells[n];
    for (int i = 1; i <= cells.length; ++i) {
        need_live(mesh, "node", n, cells[i]);
        if (!CompRefine::region_allows(mesh, PURGENODE, mesh.cellreg[cells[i]])) return FLAGOFF;
    }
    // d becomes the smallest height of the node over the sides facing it. The large start value
    // gives a node without cells a gain near 0.
    double d = 1e37;
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i], k = mesh.node_index(c, n);
        const int u = mesh.nodix(c, next(k)), w = mesh.nodix(c, after(k));
        const double len = distance(mesh.pos[u], mesh.pos[w]);
        // Height is twice the area over the base. An area of 3 on a base of 4 gives 1.5; a base of
        // zero length counts as height 0.
        double h = len > 0 ? 2 * signed_area(mesh, n, u, w) / len : 0;
        const int s = mesh.validsides ? mesh.sidix(c, k) : 0;
        if (s > 0 && (mesh.sideflags[s] & SideFlags::WARPED) && s <= mesh.bulge.length) {
            // The bulge of a warped side takes up part of the height, but at least a tenth of it
            // is kept.
            h = std::max(h - length(mesh.bulge[s]), 0.1 * h);
        }
        d = std::min(d, h);
        // The factor works on the running minimum, not just on this cell's height, so a negative
        // entry here pushes the node far up the list.
        if (c <= mesh.xcircles.I && mesh.xcircles(c, 9) < 0) d *= 0.01;
    }
    const double scale = n <= mesh.nodescale.length ? mesh.nodescale[n] : 0;
    // At weight 1 the gain passes 1 when the node is closer than a third of its scale to a facing
    // side. A scale of 3 and d = 0.5 give 3 / 0.5 / 3 = 2.
    gain = scale / d / 3 * trigger(mesh, &PDEData::PURGETRIGGER);
    return RECONNECTOK;
}

int CompRefine_2d::evaluate_insert_2dnode(CompMesh& mesh, int c, double& gain) {
    gain = 0;
    if (!live_cell(mesh, c)) return DEADCELL;
    if (!CompRefine::region_allows(mesh, INSERTNODE, mesh.cellreg[c])) return FLAGOFF;
    // A cell without a row in circles cannot be scored and is refused like an inverted one.
    if (c > mesh.circles.I) return INVERTED;
    const TriShape t = CompRefine::circle(mesh.circles, c);
    if (t.area < 0) return INVERTED;
    const double sides[4] = {0, t.s1, t.s2, t.s3};
    // t.longest and t.shortest are side numbers from 1 to 3. A number outside that range gives 0,
    // and a zero shortest is refused below, before it could be a divisor.
    const double longest = t.longest >= 1 && t.longest <= 3 ? sides[t.longest] : 0;
    const double shortest = t.shortest >= 1 && t.shortest <= 3 ? sides[t.shortest] : 0;
    const double ref = c <= mesh.refarea.length ? mesh.refarea[c] : 0;
    if (!(ref > 0) || !(shortest > 0)) return INVERTED;
    // Grows with the area over the reference area and with the stretch of the cell. An area of 3
    // against 2, with sides 4 and 2, gives 1.5 * 2 * 0.5 = 1.5.
    gain = t.area / ref * (longest / shortest) * 0.5 * trigger(mesh, &PDEData::INSERTTRIGGER);
    return RECONNECTOK;
}

int CompRefine_2d::evaluate_recenter_2dnode(CompMesh& mesh, int n, double& gain) {
    gain = 0;
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    if (mesh.nodekind[n] != static_cast<uint8_t>(EntityKind::Interior)) return NOTINTERIOR;
    const LVector& cells = mesh.nodecells[n];
    double largest = 0, smallest = 1e300;
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        need_live(mesh, "node", n, c);
        if (!CompRefine::region_allows(mesh, RECENTERNODE, mesh.cellreg[c])) return FLAGOFF;
        const double r = c <= mesh.circles.I ? mesh.circles(c, 8) : 0;
        largest = std::max(largest, r);
        smallest = std::min(smallest, r);
    }
    // Compares column 8 of circles over the cells around the node. Equal values give 1, which is
    // not filed. One cell with value 0 or without a row leaves the gain at 0. No trigger weight
    // enters here.
    if (cells.length > 0 && smallest > 0) gain = largest / smallest;
    return RECONNECTOK;
}

// ---- operations

int CompRefine_2d::swap_side(CompMesh& mesh, int s, Evaluator& evaluator) {
    TraceScope trace("CompRefine_2d::swap_side", mesh.ThreadIndex);
    if (!(mesh.sideflags[s] & SideFlags::LIVE)) return DEADSIDE;
    const int c1 = mesh.sidecells(s, 1), c2 = mesh.sidecells(s, 2);
    if (c1 <= 0 || c2 <= 0) return NOTINTERIOR;
    need_live(mesh, "side", s, c1);
    need_live(mesh, "side", s, c2);
    // Either cell may have been changed earlier in this cycle, and the gain that led here would
    // then describe a shape that is gone.
    if (CompRefine::busy(mesh, c1) || CompRefine::busy(mesh, c2)) return BUSYCELL;
    const int k1 = local_side(mesh, c1, s), k2 = local_side(mesh, c2, s);
    if (k1 == 0 || k2 == 0) return NOTINTERIOR;
    // c1 = (h, i, m) and c2 = (d, m, i), each from its node opposite s.
    const int h = mesh.nodix(c1, k1), i = mesh.nodix(c1, next(k1)), m = mesh.nodix(c1, after(k1));
    const int d = mesh.nodix(c2, k2);
    // Both cells turn the same way, so c2 must run along the shared side in the opposite direction
    // to c1. The rewiring below depends on that.
    if (mesh.nodix(c2, next(k2)) != m || mesh.nodix(c2, after(k2)) != i) return NOTINTERIOR;
    TriShape t1, t2;
    // The new cells are judged where their nodes will be at the end of the step, so that the swap
    // does not produce a cell that the motion turns over.
    TriShape::evaluate(t1, moved(mesh, h), moved(mesh, d), moved(mesh, m));
    TriShape::evaluate(t2, moved(mesh, h), moved(mesh, i), moved(mesh, d));
    if (t1.area < 0 || t2.area < 0) return INVERTED;
    const double before = std::max(c1 <= mesh.xcircles.I ? mesh.xcircles(c1, 8) : 0,
                                   c2 <= mesh.xcircles.I ? mesh.xcircles(c2, 8) : 0);
    // The worse of the new cells must not exceed the worse of the old ones in ratio. Equal values
    // pass; a cell without a row in xcircles contributes 0.
    if (std::max(t1.ratio, t2.ratio) > before) return WORSERATIO;

    mesh.load_element2(c1, c2, mesh.elementlist);
    // c1 := (h, d, m), c2 := (d, h, i); the diagonal s lies opposite m in c1
    // and opposite i in c2.
    const int out1 = mesh.nabor(c2, after(k2)), side1 = mesh.sidix(c2, after(k2));  // (d, m)
    const int out2 = mesh.nabor(c1, after(k1)), side2 = mesh.sidix(c1, after(k1));  // (h, i)
    mesh.nodix(c1, next(k1)) = d;
    mesh.nodix(c2, next(k2)) = h;
    mesh.nabor(c1, k1) = out1;
    mesh.sidix(c1, k1) = side1;
    mesh.nabor(c1, after(k1)) = c2;
    mesh.sidix(c1, after(k1)) = s;
    mesh.nabor(c2, k2) = out2;
    mesh.sidix(c2, k2) = side2;
    mesh.nabor(c2, after(k2)) = c1;
    mesh.sidix(c2, after(k2)) = s;
    // The two outer sides changed owner, so the cells beyond and the sides themselves must name
    // the new one. A link of 0 has no cell beyond to correct.
    if (out1 != 0) mesh.replace_nabor(out1, c2, c1);
    if (out2 != 0) mesh.replace_nabor(out2, c1, c2);
    mesh.fix_sidecell(side1, c2, c1);
    mesh.fix_sidecell(side2, c1, c2);
    if (mesh.boundaryimages && mesh.sideimage.length >= std::max(side1, side2)) {
        // The image of an outer side lists the cell with a minus sign, so it has to follow the
        // change of owner as well.
        if (mesh.sideimage[side1] > 0) mesh.fix_sidecell(mesh.sideimage[side1], -c2, -c1);
        if (mesh.sideimage[side2] > 0) mesh.fix_sidecell(mesh.sideimage[side2], -c1, -c2);
    }
    // The diagonal now runs from h to d, and its reference node must be one of those ends.
    if (mesh.validsiderefs && s <= mesh.srefnode.length) mesh.srefnode[s] = h;
    // The old diagonal's ends each lose one cell and the new one's ends each gain one: i keeps c2,
    // m keeps c1, and h and d now belong to both.
    mesh.remove_nodecell(i, c1);
    mesh.remove_nodecell(m, c2);
    mesh.new_nodecell(h, c2);
    mesh.new_nodecell(d, c1);
    if (mesh.history) {
        if (c1 <= mesh.splitnode.count) mesh.splitnode[c1].length = 0;
        if (c2 <= mesh.splitnode.count) mesh.splitnode[c2].length = 0;
    }
    mesh.klist.length = 0;
    mesh.flist.length = 0;
    mesh.klist.push2(c1, c2);
    // Both words flag the diagonal in the cell's own side numbering. With k1 = 1 the side is 3, so
    // bit 6 is set and the word is 0x4040.
    mesh.flist.push2(changed_cell | bit(3 + after(k1)), changed_cell | bit(3 + after(k2)));
    interpolate(mesh);
    // Relinking comes last, since it reads the new corners and sides, and it makes both cells busy
    // for the rest of the cycle.
    for (const int c : {c1, c2}) {
        CoreRefine::fix_bflag2(mesh, c);
        CompRefine::relink_cell(mesh, c, evaluator);
    }
    return RECONNECTOK;
}

int CompRefine_2d::split_side(CompMesh& mesh, int s, Evaluator& evaluator) {
    TraceScope trace("CompRefine_2d::split_side", mesh.ThreadIndex);
    if (!(mesh.sideflags[s] & SideFlags::LIVE)) return DEADLEG;
    // The splitting works in a nest entry of its own, so both ways out below this line have to pop
    // it.
    CoreRefine::push_splitnest(mesh, 0);
    int p = 0, q = 0;
    mesh.side_endnodes(s, p, q);
    // The node placement and the rewiring are left to split_between2, which yields the new node x,
    // or 0 when there is no split. Missing end nodes take the same way out.
    const int x = p > 0 && q > 0 ? CoreRefine::split_between2(mesh, p, q) : 0;
    if (x == 0) {
        CoreRefine::pop_splitnest(mesh);
        return BADRECONNECT;
    }
    LVector cells;
    // The cells around the new node are the ones to relink.
    cells = mesh.nodecells[x];
    for (int k = 1; k <= cells.length; ++k) CompRefine::relink_cell(mesh, cells[k], evaluator);
    CoreRefine::pop_splitnest(mesh);
    return RECONNECTOK;
}

// Removes the node with its cells and fills the hole with triangles on the ring of its neighbours.
// An interior node with a ring of 5 loses 5 cells and 5 spokes and gets 3 triangles with 2 inner
// sides.
int CompRefine_2d::purge_2dnode(CompMesh& mesh, int n, Evaluator& evaluator) {
    TraceScope trace("CompRefine_2d::purge_2dnode", mesh.ThreadIndex);
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    for (int i = 1; i <= mesh.nodecells[n].length; ++i) {
        const int c = mesh.nodecells[n][i];
        need_live(mesh, "node", n, c);
        if (CompRefine::busy(mesh, c)) return BUSYCELL;
    }
    // The ring, the outer sides and the spokes below are all taken in this order around the node.
    mesh.order_nodecells(n);
    LVector olds, ring;
    olds = mesh.nodecells[n];
    mesh.node_nabors(ring, n);
    if (ring.length <= 1) return BADCUTUP;
    RingFill fill;
    // best_fill only proposes corners in cutnodes. Nothing is taken apart until the proposal has
    // passed the test below.
    const int t = fill.best_fill(mesh, n, ring, 0, RingFill::no_links(), false);
    if (t == 0) return BADCUTUP;
    // The fill takes areas unsigned: a non-convex ring can give a triangle
    // turned over, which would invert a cell.
    for (int j = 1; j <= t; ++j) {
        if (signed_area(mesh, fill.cutnodes(j, 1), fill.cutnodes(j, 2), fill.cutnodes(j, 3)) <= 0)
            return BADCUTUP;
    }
    // This has to come before the old cells are taken apart, since the interpolation draws on
    // their old shape.
    mesh.load_element_list(olds, mesh.elementlist);

    // The outer sides in ring order, with the old cell and the cell beyond.
    struct Outer {
        int a, b, side, old, beyond;
    };
    std::vector<Outer> outer;
    for (int i = 1; i <= olds.length; ++i) {
        const int c = olds[i], k = mesh.node_index(c, n);
        // a and b keep the direction in which the old cell ran along the side. The new cell takes
        // the same place beside it, so it runs in the same direction.
        outer.push_back({mesh.nodix(c, next(k)), mesh.nodix(c, after(k)), mesh.sidix(c, k), c,
                         mesh.nabor(c, k)});
    }
    LVector spokes;
    // The spokes are collected while the node still has its cells, and deleted at the end.
    mesh.node_sides(spokes, n, &ring);
    // All new cells take the region and material of the first old cell.
    const int region = mesh.cellreg[olds[1]], material = mesh.cellmat[olds[1]];

    // The old cells leave the lists of all their nodes here; the new ones enter them once every
    // triangle has been made.
    for (int i = 1; i <= olds.length; ++i) {
        const int c = olds[i];
        for (int k = 1; k <= 3; ++k) mesh.remove_nodecell(mesh.nodix(c, k), c);
    }
    LVector made, words;
    struct Inner {
        int a, b, cell, k, side;
    };
    // Holds the inner sides seen so far, each with the cell that met it first and its local side
    // number there.
    std::vector<Inner> inner;
    for (int j = 1; j <= t; ++j) {
        const int c = mesh.new_cell(region);
        mesh.cellmat[c] = material;
        mesh.set_nodix2(c, fill.cutnodes(j, 1), fill.cutnodes(j, 2), fill.cutnodes(j, 3));
        made.push(c);
        words.push(changed_cell);
        for (int k = 1; k <= 3; ++k) {
            const int u = mesh.nodix(c, next(k)), v = mesh.nodix(c, after(k));
            auto o = std::find_if(outer.begin(), outer.end(),
                                  [&](const Outer& e) { return e.a == u && e.b == v; });
            // A side of the ring keeps its number and its neighbour beyond; only the owner changes
            // from the old cell to c. The cell takes over the boundary and warp flags that follow
            // from the side.
            if (o != outer.end()) {
                mesh.sidix(c, k) = o->side;
                mesh.nabor(c, k) = o->beyond;
                if (mesh.sidekind[o->side] == static_cast<uint8_t>(EntityKind::Edge))
                    mesh.cellflags[c] |= CellFlags::BOUNDING;
                if (mesh.sideflags[o->side] & SideFlags::WARPED)
                    mesh.cellflags[c] |= CellFlags::WARPED;
                mesh.fix_sidecell(o->side, o->old, c);
                // A positive number is a cell whose link back can be set directly, a negative one
                // goes through replace_nabor, and 0 means there is nothing beyond.
                if (o->beyond > 0) {
                    const int back = mesh.nabor_index(o->beyond, o->old);
                    if (back != 0) mesh.nabor(o->beyond, back) = c;
                } else if (o->beyond < 0) {
                    mesh.replace_nabor(o->beyond, o->old, c);
                }
                continue;
            }
            // Two neighbours run along their common side in opposite directions, hence the
            // exchanged ends in this search. A match joins the two cells, and the side is flagged
            // once, in the word of the cell that met it first.
            auto e = std::find_if(inner.begin(), inner.end(),
                                  [&](const Inner& x) { return x.a == v && x.b == u; });
            if (e != inner.end()) {
                mesh.sidix(c, k) = e->side;
                mesh.nabor(c, k) = e->cell;
                mesh.nabor(e->cell, e->k) = c;
                mesh.add_sidecell(e->side, c);
                words[made.find(e->cell)] |= bit(3 + e->k);
                continue;
            }
            // First meeting with an inner side: it is created with one cell and a neighbour of 0,
            // to be completed when the triangle across it is reached.
            const int side = mesh.new_side(c, 0);
            if (mesh.validsiderefs) mesh.srefnode[side] = u;
            mesh.sidix(c, k) = side;
            mesh.nabor(c, k) = 0;
            inner.push_back({u, v, c, k, side});
        }
    }
    for (int j = 1; j <= made.length; ++j) {
        for (int k = 1; k <= 3; ++k) mesh.new_nodecell(mesh.nodix(made[j], k), made[j]);
    }
    for (int i = 1; i <= olds.length; ++i) {
        // The links out of the old cells go first, so that the kill does not
        // touch the cells that now border the new ones.
        for (int k = 1; k <= 3; ++k) {
            mesh.nabor(olds[i], k) = 0;
            mesh.sidix(olds[i], k) = 0;
        }
        mesh.delete_cell(olds[i]);
    }
    // The sides that ended at the node have lost their cells and go with it.
    for (int i = 1; i <= spokes.length; ++i) {
        if (spokes[i] > 0) mesh.delete_side(spokes[i]);
    }
    // The list is emptied before the node is deleted, so that it names none of the deleted cells.
    mesh.nodecells[n].length = 0;
    mesh.delete_node(n);
    mesh.klist = made;
    mesh.flist = words;
    interpolate(mesh);
    for (int j = 1; j <= made.length; ++j) CompRefine::relink_cell(mesh, made[j], evaluator);
    return RECONNECTOK;
}

// Chooses a corner k of c and needs the two neighbours that meet c there, e1 and e2. The three
// cells share the node P0, which gives way to the new node in all of them.
int CompRefine_2d::insert_2dnode(CompMesh& mesh, int c, Evaluator& evaluator) {
    TraceScope trace("CompRefine_2d::insert_2dnode", mesh.ThreadIndex);
    if (!live_cell(mesh, c)) return DEADCELL;
    if (CompRefine::busy(mesh, c)) return BUSYCELL;
    // Column 2 of circles names the corner. A missing row or a number outside 1 to 3 falls back to
    // corner 1.
    int k = c <= mesh.circles.I ? static_cast<int>(mesh.circles(c, 2)) : 0;
    if (k < 1 || k > 3) k = 1;
    const int e1 = mesh.nabor(c, next(k)), e2 = mesh.nabor(c, after(k));
    // Both neighbours must exist and lie in the region of c, because the cells made from them take
    // that region.
    if (e1 <= 0 || e2 <= 0 || mesh.cellreg[e1] != mesh.cellreg[c] ||
        mesh.cellreg[e2] != mesh.cellreg[c]) {
        return BADBOUNDARY;
    }
    need_live(mesh, "cell", c, e1);
    need_live(mesh, "cell", c, e2);
    if (CompRefine::busy(mesh, e1) || CompRefine::busy(mesh, e2)) return BUSYCELL;
    const int P0 = mesh.nodix(c, k), Pc = mesh.nodix(c, next(k)), Pd = mesh.nodix(c, after(k));
    const int j2 = mesh.nabor_index(e2, c), j1 = mesh.nabor_index(e1, c);
    if (j1 == 0 || j2 == 0) return BADBOUNDARY;
    // L and M are the far corners of e2 and e1, the ends of the outer sides that the two new cells
    // will take over.
    const int L = mesh.nodix(e2, j2), M = mesh.nodix(e1, j1);
    insert_2dnode_core(mesh, c, e1, e2, k, P0, L, Pc, Pd, M, evaluator);
    return RECONNECTOK;
}

// Moves corner P0 of c, e1 and e2 to a new node N at the centre of c, then fills the gap left at
// P0 with the cells A and B. Three cells become five, with one more node and three more sides.
void CompRefine_2d::insert_2dnode_core(CompMesh& mesh, int c, int e1, int e2, int k, int P0, int L,
                                       int Pc, int Pd, int M, Evaluator& evaluator) {
    TraceScope trace("CompRefine_2d::insert_2dnode_core", mesh.ThreadIndex);
    LVector three;
    three.push3(c, e1, e2);
    // The old shapes and the centre of c are taken while the cells still have P0 as a corner.
    mesh.load_element_list(three, mesh.elementlist);
    mesh.load_element(mesh.element, c);
    const DPoint3 centre = mesh.element.center();
    const int N = mesh.new_node(centre, mesh.cellreg[c]);
    // e1's outer side (M, P0) and e2's (P0, L), with the cells beyond.
    const int i1 = mesh.node_index(e1, Pd), i2 = mesh.node_index(e2, Pc);
    const int o1 = mesh.nabor(e1, i1), so1 = mesh.sidix(e1, i1);
    const int o2 = mesh.nabor(e2, i2), so2 = mesh.sidix(e2, i2);
    for (const int cell : {c, e1, e2}) {
        mesh.replace_node(cell, P0, N);
        mesh.remove_nodecell(P0, cell);
        mesh.new_nodecell(N, cell);
    }
    const int A = mesh.make_cell2(M, P0, N, mesh.cellreg[c]);
    const int B = mesh.make_cell2(P0, L, N, mesh.cellreg[c]);
    mesh.cellmat[A] = mesh.cellmat[B] = mesh.cellmat[c];
    // The sides that c shares with e1 and e2 keep their numbers and now end at N, so only the
    // other three sides at N have to be made.
    const int s1 = mesh.new_side(e1, A), s2 = mesh.new_side(A, B), s3 = mesh.new_side(B, e2);
    // A = (M, P0, N): opposite M the side to B, opposite P0 to e1, opposite
    // N e1's old outer side. B = (P0, L, N): opposite P0 to e2, opposite L
    // to A, opposite N e2's old outer side.
    mesh.nabor(A, 1) = B;
    mesh.sidix(A, 1) = s2;
    mesh.nabor(A, 2) = e1;
    mesh.sidix(A, 2) = s1;
    mesh.nabor(A, 3) = o1;
    mesh.sidix(A, 3) = so1;
    mesh.nabor(B, 1) = e2;
    mesh.sidix(B, 1) = s3;
    mesh.nabor(B, 2) = A;
    mesh.sidix(B, 2) = s2;
    mesh.nabor(B, 3) = o2;
    mesh.sidix(B, 3) = so2;
    // The outer side of e1 has gone to A and that of e2 to B. In the same slots the cells now
    // border A and B across the new sides.
    mesh.nabor(e1, i1) = A;
    mesh.sidix(e1, i1) = s1;
    mesh.nabor(e2, i2) = B;
    mesh.sidix(e2, i2) = s3;
    // The cells beyond and the outer sides still name e1 and e2 and must be turned to A and B.
    if (o1 != 0) mesh.replace_nabor(o1, e1, A);
    if (o2 != 0) mesh.replace_nabor(o2, e2, B);
    mesh.fix_sidecell(so1, e1, A);
    mesh.fix_sidecell(so2, e2, B);
    mesh.klist.length = 0;
    mesh.flist.length = 0;
    mesh.klist.push5(c, e1, e2, A, B);
    // c flags its moved corner and its sides to e1 and e2, while e1 and e2 flag those to A and B.
    // 0x4010 is changed_cell with bit 4, side 1 of A, towards B. Each of the five sides at N is
    // thus flagged once, and B has none left to flag.
    mesh.flist.push5(changed_cell | bit(k - 1) | bit(3 + next(k)) | bit(3 + after(k)),
                     changed_cell | bit(3 + i1), changed_cell | bit(3 + i2), 0x4010, changed_cell);
    for (const int cell : {c, e1, e2, A, B}) CoreRefine::fix_bflag2(mesh, cell);
    if (mesh.validsiderefs) {
        mesh.srefnode[s1] = M;
        mesh.srefnode[s2] = P0;
        mesh.srefnode[s3] = L;
        // These two sides no longer end at P0, so their reference is set to the end that stayed.
        mesh.srefnode[mesh.sidix(c, next(k))] = Pd;
        mesh.srefnode[mesh.sidix(c, after(k))] = Pc;
    }
    interpolate(mesh);
    for (const int cell : {c, e1, e2, A, B}) CompRefine::relink_cell(mesh, cell, evaluator);
}

// Moves an interior node to the middle of its ring without changing a link, and puts it back if a
// cell would not survive the move.
int CompRefine_2d::recenter_2dnode(CompMesh& mesh, int n, Evaluator& evaluator) {
    TraceScope trace("CompRefine_2d::recenter_2dnode", mesh.ThreadIndex);
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    const LVector& list = mesh.nodecells[n];
    if (list.length == 0) return NOTINTERIOR;
    for (int i = 1; i <= list.length; ++i) {
        need_live(mesh, "node", n, list[i]);
        if (CompRefine::busy(mesh, list[i])) return BUSYCELL;
    }
    // An interior node with fewer than three cells around it has no closed ring to be centred in.
    if (list.length < 3) return NOTINTERIOR;
    // Only interior nodes move: a boundary node would leave its edge.
    if (mesh.nodekind[n] != static_cast<uint8_t>(EntityKind::Interior)) return NOTINTERIOR;
    CellEnvironment& env = CoreRefine::push_splitnest(mesh, 0);
    mesh.order_nodecells(n);
    // cells refers to this copy inside the nest entry, so the entry may be popped only after the
    // last use of cells.
    env.kcells = mesh.nodecells[n];
    const LVector& cells = env.kcells;
    // The shapes are loaded before the node moves, as the interpolation needs the old position.
    mesh.load_element_list(cells, mesh.elementlist);
    DPoint3 sum{0, 0, 0};
    mesh.klist.length = 0;
    mesh.flist.length = 0;
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i], k = mesh.node_index(c, n);
        const DPoint3 &u = mesh.pos[mesh.nodix(c, next(k))], &w = mesh.pos[mesh.nodix(c, after(k))];
        // Adds the midpoint of the side facing the node. Round a closed ring each ring node enters
        // twice at half weight, so the result is the mean of the ring: corners (0, 0), (2, 0), (2,
        // 2), (0, 2) give (1, 1).
        sum = add(sum, scaled(add(u, w), 0.5));
        // Each cell flags one of its two spokes, so that going round the ring flags each spoke
        // once; the last cell also flags the node. With k = 1 the word is 0x4020, and 0x4021 in
        // the last cell.
        int32_t word = changed_cell | bit(3 + (k % 3 + 1));
        if (i == cells.length) word |= bit(k - 1);
        mesh.klist.push(c);
        mesh.flist.push(word);
    }
    const DPoint3 old = mesh.pos[n];
    mesh.pos[n] = scaled(sum, 1.0 / cells.length);
    // A move that turns a cell over is refused, the node put back.
    for (int i = 1; i <= cells.length; ++i) {
        // The areas are computed with the node already moved. A cell of zero area is refused as
        // well.
        if (cell_area(mesh, cells[i]) <= 0) {
            mesh.pos[n] = old;
            CoreRefine::pop_splitnest(mesh);
            return INVERTED;
        }
    }
    interpolate(mesh);
    // The corners and sides are unchanged, but the geometry of every cell around the node has to
    // be recomputed and marked.
    for (int i = 1; i <= cells.length; ++i) CompRefine::relink_cell(mesh, cells[i], evaluator);
    CoreRefine::pop_splitnest(mesh);
    return RECONNECTOK;
}
