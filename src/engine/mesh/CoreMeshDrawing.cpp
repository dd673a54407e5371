// Meshes drawn into display lists: 2-D meshes filled or outlined with their
// curved sides, the debug picture of a mesh with cell numbers, boxes about
// the nodes, and the outline that history and lineout plots draw over.

#include <algorithm>
#include <cstdio>

#include "domain/DrawingTarget.h"
#include "domain/Region.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

// Turns mesh cells into fill, line and text calls on a drawing target. The show methods set up a
// plot frame and hand the cells to draw_mesh, which either fills each triangle or strokes its
// sides, following the curve of warped cells. The outline path works separately: it refreshes the
// node bounds, then draws a box in 3-D, segments in 1-D, or boundary sides and region borders in
// 2-D. Curved strokes and cell labels go through the shared element context, which has to be
// loaded with the cell before a point is mapped.
DPoint2 xy(const DPoint3& p) {
    return {p.x, p.y};
}

// The bulge is an offset from the chord's midpoint, not a position: ends (0, 0) and (2, 0) with
// bulge (0, 0.1) give (1, 0.1).
DPoint2 middle(const DPoint3& a, const DPoint3& b, const DPoint3& bulge) {
    return {(a.x + b.x) / 2 + bulge.x, (a.y + b.y) / 2 + bulge.y};
}

/// The largest colour level; 0 for no colours.
int level_count(const LVector& colours) {
    if (colours.length < 1) return 0;
    int32_t low = 0, high = 0;
    colours.range(low, high);
    return high;
}

/// The reference point of local vertex k in a basis (its point table when
/// built, else the plain vertex).
const LocalPoint& vertex_point(const Basis* b, int k) {
    // The table is used only if it reaches entry k, so a short or absent one falls back to the
    // reference vertices.
    if (b != nullptr && b->nodepoints != nullptr && b->nodepoints->count >= k)
        return (*b->nodepoints)[k];
    return BasisTable::ref_vertices[k];
}

bool is_tri3(const Basis* b) {
    // No basis counts as the plain three-node triangle, which callers draw with straight sides.
    return b == nullptr || (b->Dim == 2 && b->Ndof == 3);
}

}  // namespace

void CoreMesh::draw_mesh(DrawingTarget& D, const DPoint3Vector& positions, const LVector& colours,
                         int selector, bool filled, int levels) {
    TraceScope trace("CoreMesh::draw_mesh");
    element.bind_mesh(*this);
    const int black = D.fixed_color(FixedColor::black);
    auto colour_of = [&](int cell) {
        // Cells past the end of the colour vector get level 0, so an empty vector is allowed.
        const int level = cell <= colours.length ? colours[cell] : 0;
        return D.level_color(level, levels);
    };
    Locator at;
    for (int cell = 1; cell <= ncells; ++cell) {
        if (!(cellflags[cell] & CellFlags::LIVE)) continue;
        // Selector 0 takes the cells of all regions.
        if (selector != 0 && cellreg[cell] != selector) continue;
        const bool warped = (cellflags[cell] & CellFlags::WARPED) != 0;
        // Positions given for fewer nodes than the cell names are no picture of it.
        bool placed = true;
        for (int k = 1; k <= 3; ++k) {
            const int n = nodix(cell, k);
            placed = placed && n >= 1 && n <= positions.length;
        }
        if (!placed) continue;
        if (filled) {
            if (cellreg[cell] == 0) Exec_Error("ZERO REGION");
            const DPoint3& p1 = positions[nodix(cell, 1)];
            const DPoint3& p2 = positions[nodix(cell, 2)];
            const DPoint3& p3 = positions[nodix(cell, 3)];
            const int fill = colour_of(cell);
            if (validsides && warped && bulge.length > 0) {
                // Side k lies opposite vertex k.
                const DPoint2 p[6] = {xy(p1), middle(p1, p2, bulge[sidix(cell, 3)]),
                                      xy(p2), middle(p2, p3, bulge[sidix(cell, 1)]),
                                      xy(p3), middle(p3, p1, bulge[sidix(cell, 2)])};
                D.hexagon_fill(p, fill, black, 7);
            } else {
                D.triangle_fill(xy(p1), xy(p2), xy(p3), fill, black, 7);
            }
            continue;
        }
        // Loading the cell sets the orientation and node data that the curve points below are
        // mapped with.
        load_element(element, cell);
        D.pencolor(colour_of(cell));
        // If cells 3 and 8 share a side, 8 draws it because 3 < 8, and 3 skips it. Boundary sides
        // have a neighbour below 1 and so pass the same test. With a selector the neighbour may
        // belong to a region that is not drawn, so the cell draws all its sides.
        for (int k = 1; k <= 3; ++k) {
            // An interior side is drawn once, by its higher-numbered cell,
            // unless one region is drawn on its own.
            if (!(nabor(cell, k) < cell || selector != 0)) continue;
            const int ka = MeshLocal::tri_side[k][0], kb = MeshLocal::tri_side[k][1];
            D.move(xy(positions[nodix(cell, ka)]));
            if (warped) {
                at.orient = element.orient;
                const LocalPoint& a = vertex_point(gbasis, ka);
                const LocalPoint& b = vertex_point(gbasis, kb);
                // Three points between the ends split a curved side into four chords. They are
                // interpolated in reference coordinates and then mapped, so they follow the
                // element's shape.
                for (double t : {0.25, 0.5, 0.75}) {
                    LocalPoint c;
                    Locator::lerp_coords(c, a, b, t);
                    at.set_coords(c);
                    DPoint3 g{};
                    element.map_point(g, at);
                    D.draw(xy(g));
                }
            }
            // The last stroke ends on the given node position; for a straight side it is the only
            // one.
            D.draw(xy(positions[nodix(cell, kb)]));
        }
    }
}

void CoreMesh::show_mesh(DrawingTarget& D, const DRect2& frame, const char* title,
                         const char* subtitle, const LVector& colours, bool filled) {
    if (nnodes < 1) return;
    const int levels = level_count(colours);
    D.plot_frame(frame, title ? title : "", subtitle ? subtitle : "");
    D.pencolor(D.mesh_color());
    draw_mesh(D, pos, colours, 0, filled, levels);
}

void CoreMesh::show_region_mesh(DrawingTarget& D, const Region& region,
                                const DPoint3Vector& positions, const char* title,
                                const char* subtitle, const LVector& colours, bool filled) {
    if (positions.length < 1 || nnodes < 1) return;
    // The frame comes from the region's box, not from the positions, so the view stays put when
    // positions move.
    const DRect2 frame{region.box.xmin, region.box.ymin, region.box.xmax, region.box.ymax};
    const int levels = level_count(colours);
    D.plot_frame(frame, title ? title : "", subtitle ? subtitle : "");
    D.pencolor(D.mesh_color());
    // The region number serves as the selector, so a region numbered 0 would draw every region's
    // cells.
    draw_mesh(D, positions, colours, region.number, filled, levels);
}

void CoreMesh::show_dbmesh(DrawingTarget& D, const DRect2& frame, const char* title,
                           const char* subtitle, const LVector& colours, bool filled,
                           int frame_colour, bool labels) {
    D.select_list(1);
    D.unclip();
    if (nnodes >= 1) {
        show_mesh(D, frame, title, subtitle, colours, filled);
        if (frame_colour > 0) {
            D.pencolor(frame_colour);
            D.rect(frame);
        }
        if (labels) {
            D.txcolor(D.fixed_color(FixedColor::black), 0);
            D.txcenter(0.5, 0.5);
            // Sixteen characters hold any 32-bit cell number with its sign and the terminating
            // zero.
            char number[16];
            for (int cell = 1; cell <= ncells; ++cell) {
                if (!(cellflags[cell] & CellFlags::LIVE)) continue;
                // map_point reads the orientation from the context, so the cell must be loaded
                // first.
                load_element(element, cell);
                const DPoint3 c = map_point(cell, element);
                std::snprintf(number, sizeof number, "%d", cell);
                D.text(xy(c), number);
            }
        }
    }
    // The list is swapped in even when the mesh has no nodes, leaving out only the picture itself.
    D.swap_redraw();
}

void CoreMesh::draw_node_boxes(DrawingTarget& D, double s) {
    D.pencolor(D.fixed_color(FixedColor::black));
    // s is the full edge of a box, so each side lies half of it from the node.
    const double h = s / 2;
    for (int n = 1; n <= nnodes; ++n) {
        if (!(nodeflags[n] & NodeFlags::LIVE)) continue;
        const DPoint3& p = pos[n];
        D.move({p.x - h, p.y - h});
        D.draw({p.x + h, p.y - h});
        D.draw({p.x + h, p.y + h});
        D.draw({p.x - h, p.y + h});
        D.draw({p.x - h, p.y - h});
    }
}

void CoreMesh::draw_outline(DrawingTarget& D, const ViewPoint& view, const char* name1,
                            const char* name2, const char* name3) {
    TraceScope trace("CoreMesh::draw_outline");
    D.pencolor(D.fixed_color(FixedColor::black));
    // The bounds are refreshed first, since both the plot window and the 3-D box are taken from
    // them.
    node_bounds();
    const DRect2 plane{bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax};
    // In 3-D only the box and its axes are drawn, no cell edges; the view and the axis names are
    // used in this branch alone.
    if (dim == 3) {
        D.set_3d_box(bounds, 0, 1.1);
        D.set_window(plane, false);
        D.set_view(view);
        D.box3_axes(name1 ? name1 : "", name2 ? name2 : "", name3 ? name3 : "");
        return;
    }
    D.set_plot_map_margin(plane);
    for (int cell = 1; cell <= ncells; ++cell) {
        if (!(cellflags[cell] & CellFlags::LIVE)) continue;
        if (dim == 1) {
            const DPoint3& a = pos[nodix(cell, 1)];
            const DPoint3& b = pos[nodix(cell, 2)];
            D.line_xy(a.x, a.y, b.x, b.y);
            continue;
        }
        for (int k = 1; k <= 3; ++k) {
            // The test for across < 1 comes first so that cellreg is never indexed with 0 or a
            // negative number. A border between two regions passes from both sides and is drawn
            // twice, on the same line.
            const int across = nabor(cell, k);
            // Boundary, periodic and contact sides, and region borders.
            if (across < 1 || cellreg[across] != cellreg[cell]) draw_side(D, cell, k);
        }
    }
}

void CoreMesh::draw_side(DrawingTarget& D, int cell, int k) {
    const DPoint3& a = pos[nodix(cell, MeshLocal::tri_side[k][0])];
    const DPoint3& b = pos[nodix(cell, MeshLocal::tri_side[k][1])];
    // A warped cell takes its shape from the geometric basis, any other from lbasis.
    const Basis* shape = (cellflags[cell] & CellFlags::WARPED) ? gbasis : lbasis;
    if (is_tri3(shape)) {
        D.line_xy(a.x, a.y, b.x, b.y);
        return;
    }
    // A higher basis is drawn as two chords through the mapped middle of the side, so only this
    // case pays for loading the element.
    load_element(element, cell);
    Locator at;
    at.orient = element.orient;
    at.set_coords(BasisTable::ref_side_midpoints[k]);
    DPoint3 m{};
    element.map_point(m, at);
    D.line_xy(a.x, a.y, m.x, m.y);
    D.line_xy(m.x, m.y, b.x, b.y);
}
