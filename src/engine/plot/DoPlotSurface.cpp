// The 3-D surface views of a tetrahedral mesh: the faces that bound the mesh
// or a selection of its regions and layers, collected into a face scene
// (shared nodes and mid-nodes once), optionally moved by expressions, and
// drawn far to near; and the same faces as a triangle plot mesh.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "containers/NVector.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "expr/TreeVector.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "plot/DoPlot.h"
#include "plot/FaceScene.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/Log.h"

namespace {

bool timing() {
    return process_switches().timing.load(std::memory_order_relaxed);
}

// Callers take the start once and pass it to several lines, so the figures within one function add
// up from its beginning and are not times per step.
void timing_line(bool timed, const char* format, int32_t start) {
    if (timed) Log::write_current_flush(format, GlobalData::timer_ms(start));
}

// Dead cells keep their numbers within 1..ncells, so loops over the cells have to make this test
// themselves.
bool live_cell(const CoreMesh& m, int c) {
    return (m.cellflags[c] & CellFlags::LIVE) != 0;
}

/// The base region and layer of a cell's region (the region itself and
/// layer 0 in a mesh without a domain).
int base_of(const CoreMesh& m, int c) {
    // A region number outside the domain's list is returned unchanged, and layer_of gives 0 for
    // it, so neither lookup reads past the list.
    const int r = m.cellreg[c];
    if (m.domain && r >= 1 && r <= m.domain->regions.count) return m.domain->regions[r]->base;
    return r;
}
int layer_of(const CoreMesh& m, int c) {
    const int r = m.cellreg[c];
    if (m.domain && r >= 1 && r <= m.domain->regions.count) return m.domain->regions[r]->layer;
    return 0;
}

bool listed(const NVector& list, int v) {
    for (int k = 1; k <= list.length; ++k) {
        if (list[k] == v) return true;
    }
    return false;
}

/// The region or material count the colours are spread over.
int colour_count(const CoreMesh& m, bool by_region) {
    // The domain's count is used when it is positive. Otherwise the highest number found on the
    // cells serves, with a floor of 1 so that an empty mesh still gives a usable spread.
    if (m.domain) {
        const int n =
            by_region ? m.domain->regions.count : static_cast<int>(m.domain->material_count);
        if (n > 0) return n;
    }
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        n = std::max(n, static_cast<int>(by_region ? m.cellreg[c] : m.cellmat[c]));
    }
    return std::max(n, 1);
}

/// White with painting off, else the level colour of the fixed colour, the
/// region or the material.
int face_colour(const DrawingTarget& D, const CoreMesh& m, int c, bool paint, bool by_region,
                int fixed, int count) {
    if (!paint) return D.fixed_color(FixedColor::white);
    // A positive fixed number overrides the cell's own: with fixed = 3 and count = 8 each painted
    // face gets level 3 of 8, whatever its region or material.
    const int k = fixed > 0 ? fixed : (by_region ? m.cellreg[c] : m.cellmat[c]);
    return D.level_color(k, count);
}

const LocalPoint& vertex_point(const Basis* b, int k) {
    // Prefers the basis's own node points and falls back to the reference vertices when the basis
    // is missing or lists fewer than k points. The result refers into one of those tables and is
    // not a copy.
    if (b != nullptr && b->nodepoints != nullptr && b->nodepoints->count >= k)
        return (*b->nodepoints)[k];
    return BasisTable::ref_vertices[k];
}

const Tree* tree_for(const treeVECTOR& trees, int region) {
    return region >= 1 && region <= trees.count ? trees[region] : nullptr;
}

/// How the nodes of a face are placed: where they stand, or at the values
/// of three expressions (per region, or one each) at the point.
struct Placement {
    // None of these pointers is owned. Rows 1 to 3 of the mapping hold the x, y and z trees by
    // region; when a mapping is set, the single trees are ignored.
    const treeVECTOR2D* mapping = nullptr;
    const Tree* single[3] = {nullptr, nullptr, nullptr};
    Evaluator* evaluator = nullptr;

    bool deforms() const {
        // Without an evaluator nothing moves. Of the single trees the first alone is tested, so a
        // caller has to set all three together.
        if (!evaluator) return false;
        if (mapping) return mapping->count >= 3;
        return single[0] != nullptr;
    }
    DPoint3 place(const DPoint3& p, int region) const {
        if (!deforms()) return p;
        Evaluator& ev = *evaluator;
        // The trees are evaluated at the locator's position, so the point must be localized first.
        // That in turn needs the cell holding the point to be loaded in the evaluator's element,
        // with the locator attached to it, as fill_scene and surface_mesh_3d arrange.
        ev.locator->localize(p);
        double v[3];
        for (int k = 0; k < 3; ++k) {
            const Tree* t = mapping ? tree_for((*mapping)[k + 1], region) : single[k];
            v[k] = ev.eval_root(t);
        }
        return {v[0], v[1], v[2]};
    }
};

/// The faces of the list into the scene; shared corners and mid-side nodes
/// are made once ("nodemap" by node, "legmap" by the leg's two nodes).
void fill_scene(CoreMesh& mesh, const DrawingTarget& D, FaceScene& scene,
                const DoPlot::FaceList& faces, const Placement& at, bool paint, bool by_region,
                int fixed, int count, bool plot_form) {
    const bool timed = timing();
    const int32_t start = timed ? GlobalData::timer_ms(0) : 0;
    // With an evaluator, the cells are loaded into its own element, because Placement::place
    // localizes points there. The mesh's element serves when there is none.
    ElementContext& E = at.evaluator ? at.evaluator->element : mesh.element;
    E.bind_mesh(mesh);
    if (at.evaluator) at.evaluator->locator->attach(E);
    // Maps a mesh node to its scene node, where 0 means not made yet.
    LVector nodemap{"nodemap", ThreadIndex(-1)};
    nodemap.create(mesh.nnodes, mesh.nnodes);
    std::map<std::pair<int, int>, int> legmap;
    scene.reset_box();
    const bool curved = mesh.gorder >= 2;
    // A separate locator for the mid-side points, so that working them out does not move the
    // evaluator's own.
    Locator here;
    for (const DoPlot::CellFace& f : faces) {
        const int c = f.cell;
        // Entries that name a dead cell, or a cell or face out of range, are passed over silently.
        if (c < 1 || c > mesh.ncells || !live_cell(mesh, c) || f.face < 1 || f.face > 4) continue;
        mesh.load_element(E, c);
        const int region = mesh.cellreg[c];
        const int colour = face_colour(D, mesh, c, paint, by_region, fixed, count);
        int corner[3];
        int local[3];
        for (int k = 0; k < 3; ++k) {
            local[k] = MeshLocal::tet_face[f.face][k];
            const int n = mesh.nodix(c, local[k]);
            // The first face to reach a node decides its place. Where expressions differ by
            // region, a node shared by two regions is put where the first face's region sends it,
            // and later faces reuse that, so the surface does not tear.
            if (nodemap[n] == 0) nodemap[n] = scene.add_node(at.place(mesh.pos[n], region));
            corner[k] = nodemap[n];
        }
        int face = 0;
        if (curved) {
            int mid[3];
            for (int k = 0; k < 3; ++k) {
                // The leg opposite face corner k joins the other two.
                const int ka = local[(k + 1) % 3], kb = local[(k + 2) % 3];
                const int na = mesh.nodix(c, ka), nb = mesh.nodix(c, kb);
                // Ordering the two nodes makes the key independent of the direction in which a
                // face walks the leg: nodes 7 and 4 give (4, 7) from either side.
                const std::pair<int, int> key{std::min(na, nb), std::max(na, nb)};
                auto it = legmap.find(key);
                if (it == legmap.end()) {
                    LocalPoint lp;
                    // Halving in local coordinates and then mapping through the element gives a
                    // point on the curved leg itself, whereas averaging the end positions would
                    // give the middle of the chord. Any expressions are applied to that curved
                    // point afterwards.
                    Locator::lerp_coords(lp, vertex_point(mesh.gbasis, ka),
                                         vertex_point(mesh.gbasis, kb), 0.5);
                    here.orient = E.orient;
                    here.set_coords(lp);
                    DPoint3 g{0, 0, 0};
                    E.map_point(g, here);
                    it = legmap.emplace(key, scene.add_mid_node(at.place(g, region))).first;
                }
                mid[k] = it->second;
            }
            face = scene.add_curved_face(corner[0], corner[1], corner[2], mid[0], mid[1], mid[2],
                                         colour);
        } else {
            face = scene.add_face(corner[0], corner[1], corner[2], colour);
        }
        (void)face;
        // One region is pushed per face added, in the same order as the faces, while the colour
        // list keeps each colour once.
        if (plot_form) {
            scene.faceregions.push(region);
            scene.colorlist.push_unique(colour);
        }
    }
    // Comes after the loop, when all nodes and faces are in the scene.
    scene.build();
    timing_line(timed, "Timing: Scan Cells ms=%d\n", start);
}

DRect3 box_of(const DBounds& b) {
    return {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
}

}  // namespace

// Lists the faces that bound the chosen cells. With no selection these are the faces without a
// neighbour; with one, faces towards an unselected cell count too. If cells of regions 1 and 2
// share a face and region 2 is chosen, the face is listed once, from region 2's side; if both are
// chosen it is left out.
void DoPlot::surface_list(const CoreMesh& mesh, FaceList& out, const NVector& regions,
                          const NVector& layers) {
    const bool timed = timing();
    const int32_t start = timed ? GlobalData::timer_ms(0) : 0;
    out.clear();
    enum { outer, by_base, by_layer, by_set } rule = outer;
    std::vector<uint8_t> chosen;  // by region number, for both lists
    if (regions.length > 0 && layers.length > 0) {
        rule = by_set;
        // Giving both lists asks for regions that match in base and in layer, which the domain has
        // to supply. Without a domain n is 0, nothing is chosen and the list stays empty.
        const int n = mesh.domain ? mesh.domain->regions.count : 0;
        chosen.assign(n + 1, 0);
        bool any = false;
        for (int r = 1; r <= n; ++r) {
            const Region& R = *mesh.domain->regions[r];
            // With bases {2} and layers {1, 3}, a region of base 2 on layer 3 is chosen, while one
            // of base 2 on layer 2 is not. Deciding this once per region spares the cell loop both
            // list searches.
            if (listed(regions, R.base) && listed(layers, R.layer)) chosen[r] = 1, any = true;
        }
        if (!any) return;
    } else if (regions.length > 0) {
        rule = by_base;
    } else if (layers.length > 0) {
        rule = by_layer;
    }
    auto selected = [&](int c) {
        switch (rule) {
            case by_base:
                return listed(regions, base_of(mesh, c));
            case by_layer:
                return listed(layers, layer_of(mesh, c));
            case by_set: {
                const int r = mesh.cellreg[c];
                // The size check covers cells whose region number lies beyond the domain's list;
                // they count as unselected. Slot 0 is unused, as regions are numbered from 1.
                return r >= 1 && r < static_cast<int>(chosen.size()) && chosen[r] != 0;
            }
            default:
                return true;
        }
    };
    timing_line(timed, "Timing: SetMask ms=%d\n", start);
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!live_cell(mesh, c)) continue;
        const bool in = selected(c);
        if (rule != outer && !in) continue;
        for (int k = 1; k <= 4; ++k) {
            const int across = mesh.nabor(c, k);
            const bool boundary = across <= 0;
            // The boundary test has to come first: selected() uses the neighbour's number as a
            // cell index, and 0 or less is not a cell.
            if (rule == outer ? boundary : (boundary || !selected(across))) {
                out.push_back({c, static_cast<uint8_t>(k)});
            }
        }
    }
    timing_line(timed, "Timing: Scan Cells ms=%d\n", start);
}

// Without deform the mapping is dropped and the nodes stay where they stand, though an evaluator
// passed in still lends its element for loading the cells. The scene's region and colour lists are
// not filled here.
void DoPlot::map_plot_surface(CoreMesh& mesh, DrawingTarget& D, FaceScene& scene,
                              const treeVECTOR2D* mapping, const FaceList& faces, bool deform,
                              bool paint, bool by_region, int fixed, int count,
                              Evaluator* evaluator) {
    Placement at;
    at.mapping = deform ? mapping : nullptr;
    at.evaluator = evaluator;
    if (!deform) at.single[0] = nullptr;
    fill_scene(mesh, D, scene, faces, at, paint, by_region, fixed, count, false);
}

// Places the nodes at the values of three single expressions, with painting on and no fixed
// colour, and also fills the scene's region and colour lists.
void DoPlot::map_plot_surface(CoreMesh& mesh, DrawingTarget& D, FaceScene& scene,
                              const FaceList& faces, const Tree* x, const Tree* y, const Tree* z,
                              bool by_region, int count, Evaluator* evaluator) {
    Placement at;
    at.single[0] = x, at.single[1] = y, at.single[2] = z;
    at.evaluator = evaluator;
    fill_scene(mesh, D, scene, faces, at, true, by_region, 0, count, true);
}

// For meshes whose cells are themselves triangles: each live cell becomes one face through its
// first three nodes, with no search for a boundary. No mid-side nodes are made, so the faces are
// flat even when the mesh is curved.
void DoPlot::show_surface_mesh(CoreMesh& mesh, DrawingTarget& D, FaceScene& scene, bool paint,
                               bool by_region, int fixed, int count) {
    LVector nodemap{"nodemap", ThreadIndex(-1)};
    nodemap.create(mesh.nnodes, mesh.nnodes);
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!live_cell(mesh, c)) continue;
        int corner[3];
        for (int k = 0; k < 3; ++k) {
            const int n = mesh.nodix(c, k + 1);
            if (nodemap[n] == 0) nodemap[n] = scene.add_node(mesh.pos[n]);
            corner[k] = nodemap[n];
        }
        scene.add_face(corner[0], corner[1], corner[2],
                       face_colour(D, mesh, c, paint, by_region, fixed, count));
    }
    scene.build();
}

void DoPlot::show_3d_mesh(CoreMesh& mesh, DrawingTarget& D, const ViewPoint& view,
                          Evaluator* evaluator, bool xyz_names, bool paint, bool by_region,
                          int region, int layer, int count, int fixed, int option) {
    const bool timed = timing();
    const int32_t start = timed ? GlobalData::timer_ms(0) : 0;
    NVector regions{"show_3d_mesh::regions", ThreadIndex(-1)};
    NVector layers{"show_3d_mesh::layers", ThreadIndex(-1)};
    // 0 means no restriction, so the list stays empty. With both left at 0, surface_list returns
    // the outer boundary of the mesh.
    if (region != 0) regions.push(region);
    if (layer != 0) layers.push(layer);
    FaceScene scene;
    PDEData* p = mesh.pdedata ? *mesh.pdedata : nullptr;
    auto name = [&](int k, const char* fallback) {
        if (xyz_names || !p || p->coordinate_list.count < k) return fallback;
        return p->coordinate_list[k].c_str();
    };
    scene.set_axis_names(name(1, "X"), name(2, "Y"), name(3, "Z"));
    // Room for a tenth of the mesh, so 50000 cells reserve 5000 faces; a volume mesh usually has
    // far fewer surface faces than cells.
    scene.reserve(mesh.nnodes / 10, mesh.ncells / 10, mesh.nlegs / 10);
    if (count == 0) count = colour_count(mesh, by_region);
    D.select_list(1);
    // The basis's dimension decides when there is a basis, and the mesh's own dimension otherwise.
    if (mesh.gbasis ? mesh.gbasis->Dim == 2 : mesh.dim == 2) {
        show_surface_mesh(mesh, D, scene, paint, by_region, fixed, count);
    } else {
        FaceList faces;
        surface_list(mesh, faces, regions, layers);
        timing_line(timed, "Timing: Surface List ms=%d\n", start);
        map_plot_surface(mesh, D, scene, nullptr, faces, false, paint, by_region, fixed, count,
                         evaluator);
        timing_line(timed, "Timing: Surface Plotmap ms=%d\n", start);
    }
    // A face needs three nodes, so a selection that matches nothing leaves only the selected,
    // empty view. The box is set on the drawing before the scene is drawn into it.
    if (scene.nodes.length > 2) {
        scene.box.update();
        D.set_3d_box(box_of(scene.box), 0, 1.1);
        scene.draw(D, view, option != 0);
    }
    timing_line(timed, "Timing: Show_3d_Mesh ms=%d\n", start);
}

// Draws the plot's surface, with its nodes moved by the region expressions if there are three rows
// of them. Returns false when the selection yields no faces, before any box or view is set.
bool DoPlot::mesh_plot_surface(CoreMesh& mesh, DrawingTarget& D, Plot& plot, PlotBase& base,
                               const char* xname, const char* yname, const char* zname,
                               Evaluator& evaluator) {
    // The scene is made on first use and kept with the plot; later calls clear and refill it.
    if (!plot.face_scene) {
        plot.face_scene = new FaceScene;
        plot.face_scene->reserve(mesh.nnodes / 10, mesh.ncells / 10, mesh.nlegs / 10);
    }
    FaceScene& scene = *plot.face_scene;
    scene.clear();
    scene.set_axis_names(xname, yname, zname);
    D.select_list(1);
    const int count = colour_count(mesh, plot.paint_regions != 0);
    FaceList faces;
    surface_list(mesh, faces, base.OnRegion, base.OnLayer);
    map_plot_surface(mesh, D, scene, &plot.region_exprs, faces, true, plot.painted != 0,
                     plot.paint_regions != 0, 0, count, &evaluator);
    if (scene.face_count() == 0) return false;
    // Has to follow the filling of the scene, because fill_scene resets the box. The given frame
    // then replaces the extent of the nodes.
    if (base.framed) {
        const DRect3& f = base.framebox;
        scene.set_box(f.xmin, f.ymin, f.zmin, f.xmax, f.ymax, f.zmax);
    }
    scene.box.update();
    D.set_3d_box(box_of(scene.box), 0, 1.1);
    // The view is resolved against the final box, so this comes after the frame has been applied.
    plot.view.resolve(scene.box);
    D.select_list(1);
    D.set_pane_flag(5);
    scene.draw(D, plot.view, true);
    return true;
}

// Turns the listed faces into a triangle mesh that base owns, replacing its former one. Each plot
// cell remembers the mesh cell and face it came from, and each plot node its position before the
// mapping. On curved meshes a second pass builds shared sides and records how far they bend.
void DoPlot::surface_mesh_3d(PlotBase& base, CoreMesh& mesh, const FaceList& faces,
                             const treeVECTOR2D* mapping, Evaluator& evaluator) {
    // The bend a side may have before it is drawn curved, as a fraction of
    // its chord: the face scene's own test.
    constexpr double curvature_tolerance = 0.01;
    Placement at;
    at.mapping = mapping;
    at.evaluator = &evaluator;
    ElementContext& E = evaluator.element;
    E.bind_mesh(mesh);
    evaluator.locator->attach(E);
    auto* pm =
        new PlotMesh(base.pdelink ? const_cast<PDEData**>(base.pdelink) : nullptr, 2, mesh.domain);
    // The new mesh is constructed before the old one is deleted, so an exception from the
    // constructor leaves base.pmesh as it was.
    delete base.pmesh;
    base.pmesh = pm;
    base.refmesh = &mesh;
    const bool curved = mesh.gorder >= 2;
    if (curved) pm->set_basis(2, 1, 2);
    LVector nodemap{"nodemap", ThreadIndex(-1)};
    nodemap.create(mesh.nnodes, mesh.nnodes);
    // Per plot cell and local side: the mapped midpoint's offset from the
    // chord's middle (curved meshes only).
    std::vector<std::array<DPoint3, 3>> offsets;
    Locator here;
    for (const CellFace& f : faces) {
        const int c = f.cell;
        if (c < 1 || c > mesh.ncells || !live_cell(mesh, c) || f.face < 1 || f.face > 4) continue;
        mesh.load_element(E, c);
        const int region = mesh.cellreg[c];
        int local[3], corner[3];
        for (int k = 0; k < 3; ++k) {
            local[k] = MeshLocal::tet_face[f.face][k];
            const int n = mesh.nodix(c, local[k]);
            // As in fill_scene, the first face to reach a node places it. pos gets the mapped
            // point and REFPOS the unmapped one.
            if (nodemap[n] == 0) {
                nodemap[n] = pm->new_node(at.place(mesh.pos[n], region), 0);
                pm->REFPOS[nodemap[n]] = mesh.pos[n];
            }
            corner[k] = nodemap[n];
        }
        const int cell = pm->make_cell2(corner[0], corner[1], corner[2], region);
        pm->REFCELL[cell] = c;
        pm->refside[cell] = f.face;
        pm->cellmat[cell] = mesh.cellmat[c];
        if (!curved) continue;
        std::array<DPoint3, 3> off{};
        for (int k = 0; k < 3; ++k) {
            // Plot side k + 1 lies opposite corner k, along the leg between
            // the face's other two corners.
            const int ka = local[(k + 1) % 3], kb = local[(k + 2) % 3];
            LocalPoint lp;
            Locator::lerp_coords(lp, vertex_point(mesh.gbasis, ka), vertex_point(mesh.gbasis, kb),
                                 0.5);
            here.orient = E.orient;
            here.set_coords(lp);
            DPoint3 g{0, 0, 0};
            E.map_point(g, here);
            const DPoint3 m = at.place(g, region);
            const DPoint3& a = pm->pos[corner[(k + 1) % 3]];
            const DPoint3& b = pm->pos[corner[(k + 2) % 3]];
            // The offset is measured after mapping, against the mapped corners: ends at x = 0 and
            // x = 2 with a midpoint at (1, 0, 0.1) give (0, 0, 0.1). A straight side gives zero.
            off[k] = {m.x - (a.x + b.x) / 2, m.y - (a.y + b.y) / 2, m.z - (a.z + b.z) / 2};
        }
        // Plot cells are numbered from 1 and the vector from 0, so the entry of a cell lies at
        // cell - 1; the side pass below reads it there.
        if (static_cast<int>(offsets.size()) < cell) offsets.resize(cell);
        offsets[cell - 1] = off;
    }
    // Flat meshes end here, without sides or bulges.
    if (!curved) return;
    // The sides through "legmap": one per pair of plot nodes.
    pm->validsides = 1;
    pm->more_cells(pm->ncells, pm->cellmax);
    pm->bulge.resize(0, -1);
    std::map<std::pair<int, int>, int> legmap;
    for (int cell = 1; cell <= pm->ncells; ++cell) {
        for (int k = 0; k < 3; ++k) {
            // For k = 0 these are corners 2 and 3, for k = 1 corners 3 and 1, for k = 2 corners 1
            // and 2. This must match the order in which the offsets were filled, or a side would
            // get the bend of another.
            const int na = pm->nodix(cell, (k + 1) % 3 + 1), nb = pm->nodix(cell, (k + 2) % 3 + 1);
            const std::pair<int, int> key{std::min(na, nb), std::max(na, nb)};
            auto it = legmap.find(key);
            // The side was already made by an earlier cell, so this cell is entered as its second
            // one and the offset found by the first stands.
            if (it != legmap.end()) {
                pm->sidix(cell, k + 1) = it->second;
                pm->sidecells(it->second, 2) = cell;
                continue;
            }
            const int side = pm->new_side(cell, 0);
            legmap.emplace(key, side);
            pm->sidix(cell, k + 1) = side;
            const DPoint3 off = offsets[cell - 1][k];
            const DPoint3& a = pm->pos[na];
            const DPoint3& b = pm->pos[nb];
            const double chord = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) +
                                           (b.z - a.z) * (b.z - a.z));
            const double bend = std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z);
            while (pm->bulge.length < side) pm->bulge.push(DPoint3{0, 0, 0});
            // The test is relative to length: on a chord of 2 the limit is 0.02, so a bend of 0.03
            // is kept and one of 0.01 leaves the side straight with a zero bulge. If the ends
            // coincide the limit is 0 and any bend counts.
            if (bend > curvature_tolerance * chord) {
                pm->bulge[side] = off;
                pm->sideflags[side] |= SideFlags::WARPED;
                pm->cellflags[cell] |= CellFlags::WARPED;
            }
        }
    }
}
