/*
 * Draws pictures of a mesh for debugging, either on the run's status target or on a separate
 * panel. A show method stores what to draw in the object, then calls render for the status target
 * or draw or draw_3d for the panel; finish or ask then deals with the pause. Because the request
 * stays stored, redraw can repeat the picture without the caller. Meshes and mark vectors are held
 * by pointer, so they must live as long as the request does: panel requests end with the reset in
 * ask, status requests last until the next reset. Nothing is drawn unless the process-wide switch
 * is on.
 */
#include "mesh/DebugMesh.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "host/Dialog.h"
#include "mesh/MeshRun.h"
#include "runtime/BStringVector.h"
#include "domain/DrawingTarget.h"
#include "mesh/CoreMesh.h"
#include "runtime/TraceStack.h"

namespace {

// One switch for all objects and threads, off at start. It is atomic because one thread may flip
// it while others test it.
std::atomic<bool> views_on{false};

// An inside-out box: the first widen moves both limits to its point. If nothing widens it, xmin
// stays above xmax, which show_shell and draw both recognise as empty.
DRect3 no_box() {
    return {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
}

// Grows the box to hold p with a margin of h on each side. Starting from no_box, p.x = 2 with h =
// 0.5 gives 1.5 to 2.5. With h = 0 a single point gives a box of zero width, which show_shell
// refuses.
void widen(DRect3& b, const DPoint3& p, double h = 0) {
    b.xmin = std::min(b.xmin, p.x - h);
    b.ymin = std::min(b.ymin, p.y - h);
    b.zmin = std::min(b.zmin, p.z - h);
    b.xmax = std::max(b.xmax, p.x + h);
    b.ymax = std::max(b.ymax, p.y + h);
    b.zmax = std::max(b.zmax, p.z + h);
}

// The borders count as inside. z is ignored, so in a 3-D mesh a node far above or below the box
// still passes.
bool inside_xy(const DRect3& b, const DPoint3& p) {
    return b.xmin <= p.x && p.x <= b.xmax && b.ymin <= p.y && p.y <= b.ymax;
}

DPoint3 lerp(const DPoint3& a, const DPoint3& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

DPoint3 plus(const DPoint3& a, const DPoint3& b, double s = 1) {
    return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

// The range is tested before cellflags is read, so 0, negative links and numbers past the end are
// simply not live.
bool live_cell(const CoreMesh& m, int cell) {
    return cell >= 1 && cell <= m.ncells && (m.cellflags[cell] & CellFlags::LIVE);
}

// Tests only the range of the number, not the LIVE flag of the node: true means that pos may be
// indexed with it.
bool live_node(const CoreMesh& m, int node) {
    return node >= 1 && node <= m.nnodes;
}

/// The box of a cell's vertices.
void widen_cell(DRect3& b, const CoreMesh& m, int cell) {
    // A cell that is not live leaves the box as it was, so a request about a bad cell can end with
    // an empty box.
    if (!live_cell(m, cell)) return;
    for (int k = 1; k <= m.nvert; ++k) {
        const int n = m.nodix(cell, k);
        if (live_node(m, n)) widen(b, m.pos[n]);
    }
}

// The node's own scale counts only when scales are in use, the list reaches the node and the value
// is positive. The node must be at least 1, which callers ensure with live_node.
double node_scale(const CoreMesh& m, int node, double fallback) {
    if (m.usenodescale && node <= m.nodescale.length && m.nodescale[node] > 0)
        return m.nodescale[node];
    return fallback;
}

}  // namespace

// Either pointer may be null: status tests run and the panel methods test panel before they draw.
DebugMesh::DebugMesh(PDEData** problem, DrawingTarget* panel_drawing)
    : run(problem), panel(panel_drawing) {
    construct();
}

// The release store pairs with the acquire load in views_shown: a thread that sees the switch on
// also sees what was written before it was turned on.
void DebugMesh::set_views_shown(bool on) {
    views_on.store(on, std::memory_order_release);
}

bool DebugMesh::views_shown() {
    return views_on.load(std::memory_order_acquire);
}

void DebugMesh::construct() {
    reset();
    for (int32_t& e : entity) e = 0;
    title.assign("");
    options = 0;
    // Serves both as the length of the marker line and as the margin round a node in view 2 and in
    // draw. A positive default gives a lone node a box with some width.
    length = 1.0;
    point = {};
    segment[0] = segment[1] = {};
    ring.resize(0, ring.limit);
    legs.resize(0, legs.limit);
    cells.resize(0, cells.limit);
    displaced.resize(0, displaced.limit);
    taco = {};
    mode = 0;
}

// Clears the part of the request that selects a view, its meshes, marks, modes and meshnodes. The
// entity numbers, options, length, point, segment, ring, legs, cells, displaced, taco and mode
// keep their values until a show method or construct sets them.
void DebugMesh::reset() {
    view = 0;
    mesh = second = nullptr;
    connect = frame = draw_segment = link_mode = pause_asked = 0;
    panel_view = 0;
    cellmarks = nodemarks = nullptr;
    markvalue = 0;
    meshnodes.resize(0, meshnodes.limit);
}

// Null when there is no run, no MeshRun behind it, or no status target. Callers take null as
// nothing to draw on.
DrawingTarget* DebugMesh::status() const {
    const MeshRun* r = run != nullptr ? mesh_run_of(*run) : nullptr;
    return r != nullptr ? r->status_target() : nullptr;
}

int DebugMesh::colour(DrawingTarget& D, FixedColor c) const {
    return D.fixed_color(c);
}

// Has to come before a show method fills in its fields, because the reset inside would wipe
// second, meshnodes and pause_asked again.
void DebugMesh::begin(int kind, CoreMesh& m, const char* text) {
    reset();
    view = kind;
    mesh = &m;
    title.assign(text ? text : "");
}

void DebugMesh::finish() {
    DrawingTarget* D = status();
    // Option bit 4 holds back the swap, but only in view 1. Options of 5 draw the mesh with its
    // normals and leave it unpresented, while options of 1 present it.
    if (D != nullptr && !(view == 1 && (options & 4))) D->swap_redraw();
    MeshRun* r = run != nullptr ? mesh_run_of(*run) : nullptr;
    // The question does not depend on the drawing: it is asked even when there was no status
    // target. The last argument tells the run that the view shows a whole mesh.
    if (pause_asked && r != nullptr) r->pause_question(title.c_str(), view == 1 || view == 9);
}

void DebugMesh::ask() {
    Dialog::pause_quit(nullptr, title.c_str(), title.c_str());
    // Reset only after the dialog, so that redraw can still repeat the picture while it is up.
    // Afterwards the mesh pointer is gone, and with it the need for the caller's mesh and marks to
    // stay alive.
    reset();
}

void DebugMesh::marker(DrawingTarget& D, const DRect3& box) const {
    // Written as a negation so that NaN is refused along with zero and negative lengths. The line
    // starts at the lower corner of the box and runs along x: xmin = 2 and length = 0.5 draw from
    // 2 to 2.5.
    if (!(length > 0)) return;
    D.pencolor(colour(D, FixedColor::orange));
    D.line3({box.xmin, box.ymin, box.zmin}, {box.xmin + length, box.ymin, box.zmin});
}

// Writes the number at the node's position, or number and parent as in 12(5) when parents is set.
// The parent is 0 when no hook is there to find it.
void DebugMesh::node_number(DrawingTarget& D, const CoreMesh& m, int node, bool parents) const {
    if (!live_node(m, node)) return;
    char text[40];
    if (parents) {
        // With a second mesh set, the parent is looked up there, while the position still comes
        // from m.
        const CoreMesh& carrier = second != nullptr ? *second : m;
        const int parent =
            mesh_debug_link().parent_node ? mesh_debug_link().parent_node(carrier, node) : 0;
        std::snprintf(text, sizeof text, "%d(%d)", node, parent);
    } else {
        std::snprintf(text, sizeof text, "%d", node);
    }
    D.text3(m.pos[node], text);
}

// ---------------------------------------------------------------------------
// Cells and legs.

void DebugMesh::draw_side2(DrawingTarget& D, const CoreMesh& m, int cell, int k) {
    // The node numbers are used unchecked, so the caller must pass a cell whose nodes are valid,
    // with k from 1 to 3.
    const DPoint3& a = m.pos[m.nodix(cell, MeshLocal::tri_side[k][0])];
    const DPoint3& b = m.pos[m.nodix(cell, MeshLocal::tri_side[k][1])];
    // Side numbers are read only while validsides holds. A side of 0 fails the range test below
    // and is drawn straight.
    const int side = m.validsides ? m.sidix(cell, k) : 0;
    if (side >= 1 && side <= m.nsides && (m.sideflags[side] & SideFlags::WARPED) &&
        side <= m.bulge.length) {
        // The bulge is an offset from the straight middle. For a side from (0,0) to (2,0) with
        // bulge (0,0.5), two straight pieces meet at (1,0.5).
        const DPoint3 mid = plus(lerp(a, b, 0.5), m.bulge[side]);
        D.line3(a, mid);
        D.line3(mid, b);
    } else {
        D.line3(a, b);
    }
}

void DebugMesh::draw_cell2(DrawingTarget& D, const CoreMesh& m, int cell) {
    for (int k = 1; k <= 3; ++k) draw_side2(D, m, cell, k);
}

void DebugMesh::draw_leg3(DrawingTarget& D, const CoreMesh& m, int cell, int k) {
    int na = 0, nb = 0;
    m.leg_nodes(cell, k, na, nb);
    // A leg with an unusable end is skipped without a word, so one bad node costs only the legs
    // that meet it.
    if (!live_node(m, na) || !live_node(m, nb)) return;
    const DPoint3& a = m.pos[na];
    const DPoint3& b = m.pos[nb];
    // The bulge list is indexed by leg here and by side in draw_side2. The tests below also check
    // its length, as the list may be shorter than the number of legs.
    const int leg = m.validlegs ? m.legix(cell, k) : 0;
    if (leg >= 1 && leg <= m.nlegs && (m.legflags[leg] & LegFlags::WARPED) &&
        leg <= m.bulge.length) {
        // At fraction t of the leg the curve lies 4t(1 - t) times the bulge off the straight line:
        // 4 x 0.25 x 0.75 = 0.75 at both quarter points and 1 at the middle. Four straight pieces
        // join these points.
        const DPoint3& g = m.bulge[leg];
        // A quadratic leg through its bulged middle.
        const DPoint3 q1 = plus(lerp(a, b, 0.25), g, 0.75);
        const DPoint3 q2 = plus(lerp(a, b, 0.5), g, 1);
        const DPoint3 q3 = plus(lerp(a, b, 0.75), g, 0.75);
        D.line3(a, q1);
        D.line3(q1, q2);
        D.line3(q2, q3);
        D.line3(q3, b);
    } else {
        D.line3(a, b);
    }
}

void DebugMesh::draw_cell3(DrawingTarget& D, const CoreMesh& m, int cell, bool labels) {
    // The six legs of a tetrahedron. A leg shared by several cells is drawn again for each of
    // them.
    for (int k = 1; k <= 6; ++k) draw_leg3(D, m, cell, k);
    if (!labels) return;
    D.txcenter(0.5, 0.5);
    for (int k = 1; k <= 4; ++k) node_number(D, m, m.nodix(cell, k), false);
}

// ---------------------------------------------------------------------------
// The status views.

void DebugMesh::show_shell(CoreMesh& m, const DRect3& box, int pen, const char* text, int opts) {
    // Prepares the picture that the status views draw on: the title, the 3-D box, the axes, then
    // the mesh in the given pen. A pen of 0 stops after the axes, for views that draw their own
    // cells.
    DrawingTarget* target = status();
    if (target == nullptr) return;
    DrawingTarget& D = *target;
    // Refuses a box that no node widened and one of zero width, such as a single point without
    // margin. z is not tested, so a flat mesh passes.
    if (!(box.xmin < box.xmax) || !(box.ymin < box.ymax)) return;
    // The title goes to list 4 in a unit window and the picture to list 1. The window has to be
    // set again below, since the mesh is drawn in its own coordinates.
    D.select_list(4);
    D.set_window({0, 0, 1, 1}, false);
    D.footer_font();
    D.txcenter(0, 0);
    D.text({0, 0}, text ? text : "");
    D.select_list(1);
    // Needs no null test: status gave a target, so both run and its MeshRun exist.
    const MeshRun& p = *mesh_run_of(*run);
    D.set_3d_box(box, 0, 1.0);
    D.set_view(p.debug_view());
    D.set_window({box.xmin, box.ymin, box.xmax, box.ymax}, false);
    const BStringVector& names = p.coordinates();
    // Coordinates the run has not named fall back to plain letters: two names leave only the third
    // axis as Z.
    auto name = [&](int k, const char* fallback) {
        return k <= names.count ? names[k].c_str() : fallback;
    };
    D.box3_axes(name(1, "X"), name(2, "Y"), name(3, "Z"));
    D.txcenter(0.5, 0.5);
    D.txfont(40, 0, 0);
    if (pen == 0) return;
    D.txcolor(colour(D, FixedColor::black), 0);
    D.pencolor(pen);
    for (int cell = 1; cell <= m.ncells; ++cell) {
        if (!live_cell(m, cell)) continue;
        // A cell is drawn when all its nodes are valid and at least one lies in the box in x and
        // y. A large cell that covers the box with no node inside it is therefore left out.
        bool all = true, any = false;
        for (int k = 1; k <= m.nvert; ++k) {
            const int n = m.nodix(cell, k);
            if (!live_node(m, n)) {
                all = false;
                break;
            }
            any = any || inside_xy(box, m.pos[n]);
        }
        if (!all || !any) continue;
        if (m.dim == 2) {
            // Boundary links are 0 or negative, so they are below any cell number and pass the
            // test. Between cells 3 and 8 only cell 8 draws the side, because 3 < 8 holds and 8 <
            // 3 does not.
            for (int k = 1; k <= 3; ++k) {
                // Each interior side once, every boundary side.
                if (!(m.nabor(cell, k) < cell)) continue;
                draw_side2(D, m, cell, k);
                // Labels the node the side starts from. Option bit 2 adds the parent number.
                node_number(D, m, m.nodix(cell, MeshLocal::tri_side[k][0]), (opts & 2) != 0);
            }
        } else if (m.dim == 3) {
            // Legs have no neighbour test, so shared ones are drawn repeatedly, and nodes get no
            // numbers in 3-D.
            for (int k = 1; k <= 6; ++k) draw_leg3(D, m, cell, k);
        }
    }
}

void DebugMesh::render_cells(DrawingTarget& D) {
    CoreMesh& m = *mesh;
    // Brings m.bounds up to date first, as both the shell and the marker take their box from it.
    m.node_bounds();
    show_shell(m, m.bounds, colour(D, FixedColor::gray50), title.c_str(), options);
    // Option bit 1 adds the normals, for 2-D meshes only.
    if (options & 1) {
        D.pencolor(colour(D, FixedColor::green));
        for (int cell = 1; cell <= m.ncells; ++cell) {
            if (!live_cell(m, cell) || m.dim != 2) continue;
            const DPoint3& a = m.pos[m.nodix(cell, 1)];
            const DPoint3& b = m.pos[m.nodix(cell, 2)];
            const DPoint3& c = m.pos[m.nodix(cell, 3)];
            const DPoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
            // The cross product of two sides: it stands at right angles to the triangle, and its
            // length is twice the triangle's area.
            const DPoint3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            const double size = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            // A triangle without area has no normal, and the scale below would divide by zero.
            if (size == 0) continue;
            const DPoint3 centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                 (a.z + b.z + c.z) / 3};
            // Dividing by size makes the normal a unit vector, and 0.2 times the root of size
            // makes its length follow the cell's. A right triangle with two sides of 2 has size 4,
            // so the factor is 0.1 and the line is 0.4 long.
            D.line3(centre, plus(centre, n, 0.2 * std::sqrt(size) / size));
            // The mark sits at the foot of the line, so the other end shows which way the normal
            // points.
            D.text3(centre, "x");
        }
    }
    marker(D, m.bounds);
}

// Draws the stored view but does not present it: the swap is left to finish or redraw, so the two
// can share this body.
void DebugMesh::render() {
    DrawingTarget* target = status();
    if (target == nullptr || mesh == nullptr) return;
    DrawingTarget& D = *target;
    CoreMesh& m = *mesh;
    const int red = colour(D, FixedColor::red), black = colour(D, FixedColor::black);
    const int green = colour(D, FixedColor::green), gray50 = colour(D, FixedColor::gray50);
    const int gray75 = colour(D, FixedColor::gray75);
    // Cells that are not live are skipped, as are meshes of dimension 1, so lists may be passed in
    // unchecked.
    auto draw_cell = [&](int cell) {
        if (!live_cell(m, cell)) return;
        if (m.dim == 3)
            draw_cell3(D, m, cell, false);
        else if (m.dim == 2)
            draw_cell2(D, m, cell);
    };
    // Tests only the range of the cell, so the nodes of a dead cell are still numbered although
    // draw_cell leaves the cell out.
    auto cell_numbers = [&](int cell) {
        if (cell < 1 || cell > m.ncells) return;
        for (int k = 1; k <= m.nvert; ++k) node_number(D, m, m.nodix(cell, k), false);
    };
    switch (view) {
        case 1:
            render_cells(D);
            break;
        case 2: {
            const int node = entity[0];
            if (!live_node(m, node)) break;
            DRect3 box = no_box();
            // The window is the node plus and minus its scale: x = 5 with scale 2 shows 3 to 7.
            // Neighbours further away are still joined to it by lines that leave the window.
            widen(box, m.pos[node], node_scale(m, node, length));
            show_shell(m, box, gray75, title.c_str(), 0);
            LVector joined;
            m.node_nabors(joined, node);
            D.pencolor(red);
            D.txcolor(red, 0);
            node_number(D, m, node, false);
            for (int k = 1; k <= joined.length; ++k) {
                if (!live_node(m, joined[k])) continue;
                D.line3(m.pos[node], m.pos[joined[k]]);
                node_number(D, m, joined[k], false);
            }
            // The moved positions are indexed by node number. The list is empty when the caller
            // gave none, and then no green line is drawn.
            if (displaced.length >= node) {
                D.pencolor(green);
                D.line3(m.pos[node], displaced[node]);
            }
            break;
        }
        case 3: {
            const int node = entity[0];
            if (!live_node(m, node)) break;
            LVector joined;
            m.node_nabors(joined, node);
            // The box has to be complete before show_shell sets the window, so the neighbours are
            // gone through once for their extent and again later for their numbers.
            DRect3 box = no_box();
            widen(box, m.pos[node]);
            for (int k = 1; k <= joined.length; ++k)
                if (live_node(m, joined[k])) widen(box, m.pos[joined[k]]);
            // Pen 0, as the cells round the node are drawn below with colours of their own.
            show_shell(m, box, 0, title.c_str(), 0);
            const LVector& around = m.nodecells[node];
            for (int j = 1; j <= around.length; ++j) {
                const int cell = around[j];
                if (!live_cell(m, cell)) continue;
                const int legs_per_cell = m.dim == 3 ? 6 : 3;
                for (int k = 1; k <= legs_per_cell; ++k) {
                    int a = 0, b = 0;
                    if (m.dim == 3) {
                        m.leg_nodes(cell, k, a, b);
                    } else {
                        a = m.nodix(cell, MeshLocal::tri_side[k][0]);
                        b = m.nodix(cell, MeshLocal::tri_side[k][1]);
                    }
                    if (!live_node(m, a) || !live_node(m, b)) continue;
                    // Legs that end at the node are red and those opposite it gray. A leg shared
                    // by two cells gets the same colour both times, so the order of the cells does
                    // not matter.
                    D.pencolor(a == node || b == node ? red : gray75);
                    D.line3(m.pos[a], m.pos[b]);
                }
            }
            D.txcolor(black, 0);
            for (int k = 1; k <= joined.length; ++k) node_number(D, m, joined[k], false);
            node_number(D, m, node, false);
            marker(D, box);
            break;
        }
        case 4: {
            const int cell = entity[0];
            DRect3 box = no_box();
            widen_cell(box, m, cell);
            show_shell(m, box, gray50, title.c_str(), 0);
            D.pencolor(red);
            draw_cell(cell);
            marker(D, box);
            // A point exactly at the origin counts as not given and gets no mark.
            if (point.x != 0 || point.y != 0 || point.z != 0) D.text3(point, "o");
            break;
        }
        case 5: {
            const int n[4] = {taco.A, taco.H1, taco.H2, taco.B};
            DRect3 box = no_box();
            // The fallback of 0 means that, without node scales, the box just fits the four nodes.
            for (int k : n)
                if (live_node(m, k)) widen(box, m.pos[k], node_scale(m, k, 0));
            show_shell(m, box, gray75, title.c_str(), options);
            // Position references are taken only once all four numbers are known to be valid. If
            // one is not, the shell stays as the whole picture.
            for (int k : n)
                if (!live_node(m, k)) return;
            const DPoint3 &a = m.pos[n[0]], &b = m.pos[n[1]], &c = m.pos[n[2]], &d = m.pos[n[3]];
            // The four red lines join A and B each to H1 and H2. With the magenta line from H1 to
            // H2 they form two triangles sharing that side, and the green line joins A straight to
            // B.
            D.pencolor(red);
            D.line3(a, b);
            D.line3(d, b);
            D.line3(a, c);
            D.line3(d, c);
            D.pencolor(colour(D, FixedColor::magenta));
            D.line3(b, c);
            D.pencolor(green);
            D.line3(a, d);
            D.txcolor(colour(D, FixedColor::blue), 0);
            for (int k : n)
                if (!(m.nodeflags[k] & NodeFlags::LIVE)) node_number(D, m, k, (options & 2) != 0);
            break;
        }
        case 6: {
            DRect3 box = no_box();
            widen_cell(box, m, entity[0]);
            widen_cell(box, m, entity[2]);
            show_shell(m, box, gray75, title.c_str(), 0);
            DPoint3 corners[2][3] = {};
            // The entities hold cell and face in turn, so j = 0 reads places 0 and 1, and j = 1
            // reads places 2 and 3.
            for (int j = 0; j < 2; ++j) {
                const int cell = entity[2 * j], face = entity[2 * j + 1];
                if (!live_cell(m, cell)) return;
                int a = 0, b = 0, c = 0;
                if (m.dim == 3) {
                    m.face_nodes(cell, face, a, b, c);
                } else {
                    m.side_nodes2(cell, face, a, b);
                    // A 2-D side has only two nodes. Repeating the second lets the triangle code
                    // below serve both cases, with one line of zero length.
                    c = b;
                }
                corners[j][0] = m.pos[a];
                corners[j][1] = m.pos[b];
                corners[j][2] = m.pos[c];
                D.pencolor(red);
                D.line3(m.pos[a], m.pos[b]);
                D.line3(m.pos[b], m.pos[c]);
                D.line3(m.pos[c], m.pos[a]);
            }
            D.pencolor(green);
            // Joins the nodes in the order in which each face lists them, so faces whose orders do
            // not match show as crossing lines.
            for (int k = 0; k < 3; ++k) D.line3(corners[0][k], corners[1][k]);
            break;
        }
        case 7: {
            const int n1 = entity[0], n2 = entity[1];
            if (!live_node(m, n1) || !live_node(m, n2)) break;
            DRect3 box = no_box();
            widen(box, m.pos[n1]);
            widen(box, m.pos[n2]);
            for (int k = 1; k <= ring.length; ++k)
                if (live_node(m, ring[k])) widen(box, m.pos[ring[k]]);
            // Without a ring the surrounding mesh is drawn for orientation. With one, the listed
            // cells are enough.
            show_shell(m, box, ring.length == 0 ? gray50 : 0, title.c_str(), 0);
            D.pencolor(gray75);
            for (int k = 1; k <= cells.length; ++k) draw_cell(cells[k]);
            D.pencolor(green);
            // cells and legs run in parallel: entry k of legs is a local leg of cell k. The loop
            // ends with the shorter list.
            for (int k = 1; k <= cells.length && k <= legs.length; ++k) {
                if (!live_cell(m, cells[k]) || m.dim != 3) continue;
                // The first leg is red and the rest green, which shows where the list begins.
                if (k == 1) D.pencolor(red);
                draw_leg3(D, m, cells[k], legs[k]);
                if (k == 1) D.pencolor(green);
            }
            D.txcolor(green, 0);
            for (int k = 1; k <= ring.length; ++k) node_number(D, m, ring[k], false);
            D.txcolor(black, 0);
            node_number(D, m, n1, false);
            node_number(D, m, n2, false);
            marker(D, box);
            break;
        }
        case 8: {
            DRect3 box = no_box();
            // Only the listed cells set the window. The cell in entity[0] does not widen it.
            for (int k = 1; k <= cells.length; ++k) widen_cell(box, m, cells[k]);
            show_shell(m, box, 0, title.c_str(), 0);
            D.pencolor(gray50);
            D.txcolor(black, 0);
            for (int k = 1; k <= cells.length; ++k) {
                draw_cell(cells[k]);
                cell_numbers(cells[k]);
            }
            D.pencolor(red);
            D.txcolor(red, 0);
            // Drawn after the set, so that its red lines lie over the gray ones they share.
            draw_cell(entity[0]);
            cell_numbers(entity[0]);
            D.pencolor(green);
            // The path joins each node to the one before it, so lists of none or one draw nothing.
            // An invalid number in the middle takes away both lines that would meet it.
            for (int k = 2; k <= meshnodes.length; ++k) {
                const int a = meshnodes[k - 1], b = meshnodes[k];
                if (live_node(m, a) && live_node(m, b)) D.line3(m.pos[a], m.pos[b]);
            }
            marker(D, box);
            break;
        }
        case 9: {
            render_cells(D);
            const int node = entity[0];
            // The node belongs to the second mesh, so its number is checked there and not against
            // m.
            if (second == nullptr || !live_node(*second, node)) break;
            D.pencolor(green);
            // One line from that node to each node position of m.
            for (int k = 1; k <= m.nnodes; ++k) D.line3(second->pos[node], m.pos[k]);
            D.txcolor(black, 0);
            char text[16];
            std::snprintf(text, sizeof text, "%d", node);
            D.text3(second->pos[node], text);
            break;
        }
        case 10: {
            const int cell = entity[0];
            DRect3 box = no_box();
            // The window fits the one cell, so its neighbours may reach beyond the edge.
            widen_cell(box, m, cell);
            show_shell(m, box, 0, title.c_str(), 0);
            D.pencolor(gray50);
            for (int k = 1; k <= cells.length; ++k) draw_cell(cells[k]);
            D.pencolor(red);
            D.txcolor(red, 0);
            draw_cell(cell);
            cell_numbers(cell);
            break;
        }
        default:
            break;
    }
}

// The other status views follow this pattern: leave at once when views are off, begin, fill in the
// fields, render, finish. In this body marker is the length of the scale line and hides the method
// of that name.
void DebugMesh::show_cells(CoreMesh& m, const char* text, bool pause, int opts, double marker) {
    if (!views_shown()) return;
    TraceScope trace("DebugMesh::show_cells");
    begin(1, m, text);
    options = opts;
    length = marker;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_node(CoreMesh& m, int node, const char* text, const DPoint3Vector* moved,
                          bool pause) {
    if (!views_shown()) return;
    TraceScope trace("DebugMesh::show_node");
    begin(2, m, text);
    entity[0] = node;
    pause_asked = pause;
    if (moved != nullptr) {
        // The positions are copied element by element, so a later redraw does not need the
        // caller's vector.
        displaced.resize(moved->length, moved->length);
        for (int k = 1; k <= moved->length; ++k) displaced[k] = (*moved)[k];
    } else {
        // reset leaves this list alone, so it is emptied here lest the view show the movement of
        // an earlier call.
        displaced.resize(0, displaced.limit);
    }
    render();
    finish();
}

void DebugMesh::show_node_legs(CoreMesh& m, int node, const char* text, bool pause, double marker) {
    if (!views_shown()) return;
    begin(3, m, text);
    entity[0] = node;
    length = marker;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_point(CoreMesh& m, int cell, const char* text, const DPoint3& at, bool pause,
                           double marker) {
    if (!views_shown()) return;
    begin(4, m, text);
    entity[0] = cell;
    point = at;
    length = marker;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_taco_record(CoreMesh& m, const TacoRecord& record, const char* text,
                                 bool pause, int opts) {
    if (!views_shown()) return;
    begin(5, m, text);
    taco = record;
    options = opts;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_taco(CoreMesh& front, int a, int b, int c, int d, const char* text, bool pause,
                          int opts) {
    // show_taco_record makes the same test, but without this one the hook would be called even
    // with views off.
    if (!views_shown()) return;
    // Without the 3-D front there is no record to show.
    if (mesh_debug_link().create_taco == nullptr) return;
    TacoRecord record;
    mesh_debug_link().create_taco(front, record, a, b, c, d);
    show_taco_record(front, record, text, pause, opts);
}

void DebugMesh::show_face_pair(CoreMesh& m, int cell1, int face1, int cell2, int face2,
                               const char* text, bool pause) {
    if (!views_shown()) return;
    begin(6, m, text);
    entity[0] = cell1;
    entity[1] = face1;
    entity[2] = cell2;
    entity[3] = face2;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_node_ring(CoreMesh& m, int node1, int node2, const LVector& ring_cells,
                               const LVector& local_legs, double marker, const char* text,
                               bool pause) {
    if (!views_shown()) return;
    begin(7, m, text);
    entity[0] = node1;
    entity[1] = node2;
    cells = ring_cells;
    legs = local_legs;
    // Emptied before the hook is tried: without a hook the ring stays empty, and view 7 then draws
    // the surrounding mesh instead.
    ring.resize(0, ring.limit);
    if (mesh_debug_link().node_ring != nullptr)
        mesh_debug_link().node_ring(m, ring, node1, node2, ring_cells, local_legs);
    length = marker;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_cell_set(CoreMesh& m, int cell, const LVector& set, const LVector& path,
                              const char* text, double marker, bool pause) {
    if (!views_shown()) return;
    begin(8, m, text);
    entity[0] = cell;
    cells = set;
    // Must follow begin, whose reset empties meshnodes. View 8 reads the list as a path.
    meshnodes = path;
    length = marker;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_cells_to_node(CoreMesh& m, CoreMesh& other, int node, const char* text,
                                   bool pause, double marker, int opts) {
    if (!views_shown()) return;
    begin(9, m, text);
    // Besides supplying the node, the second mesh becomes the source of the parent numbers when
    // option bit 2 is set.
    second = &other;
    entity[0] = node;
    length = marker;
    // The whole-mesh part is drawn, never presented on its own.
    options = opts & ~4;
    pause_asked = pause;
    render();
    finish();
}

void DebugMesh::show_cell_nabors(CoreMesh& m, int cell, const LVector& set, const char* text,
                                 bool pause) {
    if (!views_shown()) return;
    begin(10, m, text);
    entity[0] = cell;
    cells = set;
    pause_asked = pause;
    render();
    finish();
}

// ---------------------------------------------------------------------------
// The panel views.

void DebugMesh::show_mesh(CoreMesh& m, int cell, int view_mode, const char* text) {
    if (!views_shown()) return;
    reset();
    mesh = &m;
    title.assign(text ? text : "");
    entity[0] = cell;
    mode = view_mode;
    // view stays 0 after reset, so redraw looks at panel_view instead: 1 leads to draw and 2 to
    // draw_3d.
    panel_view = 1;
    draw();
    ask();
}

void DebugMesh::show_nodes(CoreMesh& m, int count, int n1, int n2, int n3, bool join, int view_mode,
                           const char* text) {
    if (!views_shown()) return;
    reset();
    mesh = &m;
    title.assign(text ? text : "");
    // reset does not touch the entities. A cell left from an earlier view would make draw use that
    // cell's nodes instead of the ones given here.
    entity[0] = 0;
    const int nodes[3] = {n1, n2, n3};
    // A count of 2 takes n1 and n2; a count above 3 is cut to the three nodes there are.
    for (int k = 0; k < count && k < 3; ++k) meshnodes.push(nodes[k]);
    connect = join;
    mode = view_mode;
    panel_view = 1;
    draw();
    ask();
}

void DebugMesh::show_cell_segment(CoreMesh& m, int cell, const DPoint3& a, const DPoint3& b,
                                  int view_mode, const char* text) {
    if (!views_shown()) return;
    reset();
    mesh = &m;
    title.assign(text ? text : "");
    entity[0] = cell;
    segment[0] = a;
    segment[1] = b;
    // The segment does not take part in sizing the box, so it can run outside the view of the
    // cell.
    draw_segment = 1;
    mode = view_mode;
    panel_view = 1;
    draw();
    ask();
}

void DebugMesh::show_mesh3(CoreMesh& m, int view_mode, const char* text) {
    if (!views_shown()) return;
    reset();
    mesh = &m;
    title.assign(text ? text : "");
    frame = 1;
    mode = view_mode;
    panel_view = 2;
    draw_3d();
    ask();
}

void DebugMesh::show_marked_cells3(CoreMesh& m, const BVector& marks, int value, int view_mode,
                                   const char* text) {
    if (!views_shown()) return;
    reset();
    mesh = &m;
    title.assign(text ? text : "");
    // Only the address of the caller's vector is kept. That is enough because ask clears it before
    // this method returns.
    cellmarks = &marks;
    markvalue = value;
    mode = view_mode;
    panel_view = 2;
    draw_3d();
    ask();
}

void DebugMesh::show_marked_faces3(CoreMesh& m, const BVector& marks, int view_mode,
                                   const char* text) {
    if (!views_shown()) return;
    reset();
    mesh = &m;
    title.assign(text ? text : "");
    // These marks are indexed by node, not by cell. draw_3d shows a marked face through the legs
    // whose two ends are both marked.
    nodemarks = &marks;
    mode = view_mode;
    panel_view = 2;
    draw_3d();
    ask();
}

void DebugMesh::draw() {
    if (panel == nullptr || mesh == nullptr) return;
    DrawingTarget& D = *panel;
    CoreMesh& m = *mesh;
    const int red = colour(D, FixedColor::red), gray75 = colour(D, FixedColor::gray75);
    const int green = colour(D, FixedColor::green);
    const int cell = entity[0];
    // The nodes the picture is about: those of the cell when it is live, otherwise the ones in
    // meshnodes.
    LVector listed;
    if (live_cell(m, cell)) {
        for (int k = 1; k <= m.nvert; ++k) listed.push(m.nodix(cell, k));
    } else {
        for (int k = 1; k <= meshnodes.length; ++k) listed.push(meshnodes[k]);
    }
    DRect3 box = no_box();
    for (int k = 1; k <= listed.length; ++k)
        if (live_node(m, listed[k])) widen(box, m.pos[listed[k]], length);
    // No listed node was valid, so the box is still inside out. The panel is presented without a
    // picture, as there is nothing to scale the view by.
    if (box.xmin > box.xmax) {
        D.swap_redraw();
        return;
    }
    D.select_list(1);
    D.set_3d_box(box, 0, 1.0);
    if (const MeshRun* r = run != nullptr ? mesh_run_of(*run) : nullptr)
        D.set_view(r->debug_view());
    D.box3_axes("PX", "PY", "PZ");
    D.txfont(50, 0, 0);
    // joined gathers the neighbours that are not listed themselves, each once: if listed nodes 4
    // and 5 both touch 9, then 9 is numbered a single time.
    LVector joined, around;
    for (int k = 1; k <= listed.length; ++k) {
        if (!live_node(m, listed[k])) continue;
        m.node_nabors(around, listed[k]);
        for (int j = 1; j <= around.length; ++j)
            if (listed.find(around[j]) == 0) joined.push_unique(around[j]);
    }
    auto draw_cell = [&](int c) {
        if (!live_cell(m, c)) return;
        if (m.dim == 3)
            draw_cell3(D, m, c, false);
        else if (m.dim == 2)
            draw_cell2(D, m, c);
    };
    // In this mode the first two listed nodes are joined to the nodes of the ring, in place of the
    // surrounding cells.
    if (link_mode) {
        D.pencolor(red);
        for (int k = 1; k <= listed.length && k <= 2; ++k)
            for (int j = 1; j <= ring.length; ++j)
                if (live_node(m, listed[k]) && live_node(m, ring[j]))
                    D.line3(m.pos[listed[k]], m.pos[ring[j]]);
    } else if (listed.length <= 1 || connect || live_cell(m, cell)) {
        // Reached for a single node, for nodes to be joined and for a live cell. Several nodes
        // without connect get their numbers but no cells around them.
        D.pencolor(gray75);
        for (int k = 1; k <= listed.length; ++k) {
            if (!live_node(m, listed[k])) continue;
            const LVector& cs = m.nodecells[listed[k]];
            for (int j = 1; j <= cs.length; ++j) draw_cell(cs[j]);
        }
    }
    // Drawn from the outside in: gray surroundings, green neighbours, then the cell itself in red,
    // so that shared sides end up red. Negative links are passed over here.
    if (live_cell(m, cell)) {
        D.pencolor(green);
        for (int k = 1; k <= m.nvert; ++k)
            if (m.nabor(cell, k) > 0) draw_cell(m.nabor(cell, k));
        D.pencolor(red);
        draw_cell(cell);
    }
    if (connect) {
        D.pencolor(red);
        // j starts after i, so each pair is joined once: three nodes give 1-2, 1-3 and 2-3.
        for (int i = 1; i <= listed.length; ++i)
            for (int j = i + 1; j <= listed.length; ++j)
                if (live_node(m, listed[i]) && live_node(m, listed[j]))
                    D.line3(m.pos[listed[i]], m.pos[listed[j]]);
    }
    D.txcolor(colour(D, FixedColor::black), 0);
    D.txcenter(0.5, 0.5);
    for (int k = 1; k <= joined.length; ++k) node_number(D, m, joined[k], false);
    D.txfont(40, 0, 0);
    for (int k = 1; k <= listed.length; ++k) node_number(D, m, listed[k], false);
    if (ring.length > 1) {
        D.pencolor(green);
        for (int k = 1; k <= ring.length; ++k) {
            // The remainder closes the ring: in a ring of four, k = 4 gives 4 % 4 + 1 = 1, the
            // first node again.
            const int a = ring[k], b = ring[k % ring.length + 1];
            if (live_node(m, a) && live_node(m, b)) D.line3(m.pos[a], m.pos[b]);
        }
    }
    if (draw_segment) {
        D.pencolor(colour(D, FixedColor::blue));
        D.line3(segment[0], segment[1]);
    }
    D.swap_redraw();
}

void DebugMesh::draw_3d() {
    if (panel == nullptr || mesh == nullptr) return;
    CoreMesh& m = *mesh;
    // Other dimensions have no drawing here, and a mesh without nodes has no extent to set the box
    // by.
    if ((m.dim != 2 && m.dim != 3) || m.nnodes < 1) return;
    DrawingTarget& D = *panel;
    m.node_bounds();
    D.select_list(1);
    D.set_3d_box(m.bounds, 0, 1.0);
    if (const MeshRun* r = run != nullptr ? mesh_run_of(*run) : nullptr)
        D.set_view(r->debug_view());
    D.box3_axes("PX", "PY", "PZ");
    D.txfont(50, 0, 0);
    const int gray75 = colour(D, FixedColor::gray75);
    D.pencolor(gray75);
    for (int cell = 1; cell <= m.ncells; ++cell) {
        if (!live_cell(m, cell)) continue;
        if (cellmarks != nullptr) {
            // Cells beyond the end of the marks count as 0, so asking for value 0 shows them as
            // well.
            const int mark = cell <= cellmarks->length ? (*cellmarks)[cell] : 0;
            if (mark != markvalue) continue;
            // Only cells whose mark equals markvalue get this far, so all of them come out in one
            // colour: magenta for 1, blue for 2, gray for other values.
            D.pencolor(mark == 1   ? colour(D, FixedColor::magenta)
                       : mark == 2 ? colour(D, FixedColor::blue)
                                   : gray75);
        }
        if (m.dim == 3)
            draw_cell3(D, m, cell, false);
        else
            draw_cell2(D, m, cell);
    }
    if (frame) {
        D.pencolor(colour(D, FixedColor::green));
        const DRect3& b = m.bounds;
        // The four corners of the box at its lowest z. The remainder in the loop joins the last
        // corner back to the first.
        const DPoint3 c[4] = {{b.xmin, b.ymin, b.zmin},
                              {b.xmax, b.ymin, b.zmin},
                              {b.xmax, b.ymax, b.zmin},
                              {b.xmin, b.ymax, b.zmin}};
        for (int k = 0; k < 4; ++k) D.line3(c[k], c[(k + 1) % 4]);
    }
    if (nodemarks != nullptr && m.dim == 3) {
        D.pencolor(colour(D, FixedColor::magenta));
        // Node numbers outside the marks count as unmarked. Two marked ends are enough for a leg
        // to be drawn, even if no single face holds both as marked nodes.
        auto marked = [&](int n) { return n >= 1 && n <= nodemarks->length && (*nodemarks)[n]; };
        for (int cell = 1; cell <= m.ncells; ++cell) {
            if (!live_cell(m, cell)) continue;
            for (int k = 1; k <= 6; ++k) {
                int a = 0, b = 0;
                m.leg_nodes(cell, k, a, b);
                if (marked(a) && marked(b)) D.line3(m.pos[a], m.pos[b]);
            }
        }
    }
    if (meshnodes.length >= 2 && live_node(m, meshnodes[1]) && live_node(m, meshnodes[2])) {
        D.pencolor(colour(D, FixedColor::red));
        D.line3(m.pos[meshnodes[1]], m.pos[meshnodes[2]]);
    }
    if (live_cell(m, entity[0]) && entity[1] >= 1 && m.dim == 3) {
        int a = 0, b = 0, c = 0;
        m.face_nodes(entity[0], entity[1], a, b, c);
        D.pencolor(colour(D, FixedColor::red));
        D.line3(m.pos[a], m.pos[b]);
        D.line3(m.pos[b], m.pos[c]);
        D.line3(m.pos[c], m.pos[a]);
    }
    D.swap_redraw();
}

// Repeats the last request from the stored fields, without asking the pause question again.
void DebugMesh::redraw() {
    if (!views_shown()) return;
    if (view >= 1 && view <= 10 && mesh != nullptr) {
        render();
        DrawingTarget* D = status();
        // The same condition as in finish, so a view that was left unpresented is not presented by
        // a redraw either.
        if (D != nullptr && !(view == 1 && (options & 4))) D->swap_redraw();
        return;
    }
    if (mesh != nullptr && panel_view == 1) {
        draw();
    } else if (mesh != nullptr) {
        draw_3d();
    } else if (run != nullptr && *run != nullptr && mesh_debug_link().redraw_status_mesh) {
        // With no request stored, as after the reset in ask, the run's own status mesh is redrawn
        // if there is a hook for it.
        mesh_debug_link().redraw_status_mesh(**run);
    }
}

MeshDebugLink& mesh_debug_link() {
    // One table for the whole process, built on the first call, which the language makes free of
    // races. The hooks are plain shared data after that, and callers here test each one before
    // using it.
    static MeshDebugLink link;
    return link;
}
