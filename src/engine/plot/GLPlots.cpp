// The OpenGL forms of the 3-D surface plots: GLGRID (the selected surfaces
// coloured by region or material) and GLCONTOUR (coloured by a value).
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "containers/LPointVector.h"
#include "containers/SPointVector.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "plot/DoPlot.h"
#include "plot/FaceScene.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

void poll(PDEData* p) {
    if (p) p->test_interrupt();
}

using PairList = std::vector<std::pair<int, int>>;

DoPlot::FaceList face_list(const PairList& faces) {
    DoPlot::FaceList out;
    for (const auto& [cell, face] : faces) {
        DoPlot::CellFace f;
        f.cell = cell;
        f.face = static_cast<uint8_t>(face);
        out.push_back(f);
    }
    return out;
}

PairList pair_list(const DoPlot::FaceList& faces) {
    PairList out;
    for (const DoPlot::CellFace& f : faces) out.push_back({f.cell, f.face});
    return out;
}

/// The faces a scene takes: those of live cells with a face number of a
/// tetrahedron, so that scene face f is entry f of the list.
DoPlot::FaceList scene_faces(const CoreMesh& mesh, const PairList& faces) {
    DoPlot::FaceList out;
    for (const auto& [cell, face] : faces) {
        if (cell < 1 || cell > mesh.ncells || !(mesh.cellflags[cell] & CellFlags::LIVE)) continue;
        if (face < 1 || face > 4) continue;
        DoPlot::CellFace f;
        f.cell = cell;
        f.face = static_cast<uint8_t>(face);
        out.push_back(f);
    }
    return out;
}

/// The OpenGL triangles of a finished scene: one vertex per corner and mid
/// node, four flat triangles per face, two segments per side drawn once.
/// `source` gets, per vertex, its face (numbers from 1) so callers can
/// evaluate there.
struct GLBuild {
    SPoint4Vector vertices;
    LPoint3Vector triangles;
    LPointVector segments;
    std::vector<int> source;  ///< Per vertex (from 0): the face that made it.
    std::vector<DPoint3> at;  ///< Per vertex: its position.
    DRect3 box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};

    /// `places`, when given, is the same faces unmoved (a scene filled
    /// from the same list without distortion, so numbered alike): `at`
    /// then holds where each vertex stands in the mesh.
    void build(const FaceScene& scene, bool lines, const FaceScene* places = nullptr) {
        const FaceScene& where = places ? *places : scene;
        std::vector<int> corner(static_cast<size_t>(scene.nodes.length) + 1, 0);
        std::vector<int> mid(static_cast<size_t>(scene.midnodes.length) + 1, 0);
        // Straight sides have no mid node: their chord's middle, one per side.
        std::map<std::pair<int, int>, int> chord;
        std::set<std::pair<int, int>> drawn;
        auto add = [&](const DPoint3& q, const DPoint3& stands, int colour, int f) {
            vertices.push(SPoint4{static_cast<float>(q.x), static_cast<float>(q.y),
                                  static_cast<float>(q.z), static_cast<float>(colour)});
            source.push_back(f);
            at.push_back(stands);
            box.xmin = std::min(box.xmin, q.x), box.xmax = std::max(box.xmax, q.x);
            box.ymin = std::min(box.ymin, q.y), box.ymax = std::max(box.ymax, q.y);
            box.zmin = std::min(box.zmin, q.z), box.zmax = std::max(box.zmax, q.z);
            return vertices.length;
        };
        auto vertex = [&](std::vector<int>& map, int k, const DPoint3& q, const DPoint3& stands,
                          int colour, int f) {
            int& v = map[static_cast<size_t>(k)];
            if (v == 0) v = add(q, stands, colour, f);
            return v;
        };
        auto middle = [](const DPoint3& a, const DPoint3& b) {
            return DPoint3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        };
        for (int f = 1; f <= scene.face_count(); ++f) {
            const int colour = f <= scene.facecolor.length ? scene.facecolor[f] : 0;
            int n[3], c[3], m[3];
            for (int k = 0; k < 3; ++k) {
                n[k] = scene.facenodes[k][f];
                c[k] = vertex(corner, n[k], scene.nodes[n[k]], where.nodes[n[k]], colour, f);
            }
            // Mid node k lies on the side opposite corner k.
            for (int k = 0; k < 3; ++k) {
                const int j = scene.facemids[k].length >= f ? scene.facemids[k][f] : 0;
                if (j > 0) {
                    m[k] = vertex(mid, j, scene.midnodes[j], where.midnodes[j], colour, f);
                    continue;
                }
                const int a = n[(k + 1) % 3], b = n[(k + 2) % 3];
                const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
                auto it = chord.find(key);
                if (it == chord.end()) {
                    const int v = add(middle(scene.nodes[a], scene.nodes[b]),
                                      middle(where.nodes[a], where.nodes[b]), colour, f);
                    it = chord.emplace(key, v).first;
                }
                m[k] = it->second;
            }
            triangles.push(LPoint3{c[0], m[2], m[1]});
            triangles.push(LPoint3{c[1], m[0], m[2]});
            triangles.push(LPoint3{c[2], m[1], m[0]});
            triangles.push(LPoint3{m[0], m[1], m[2]});
            if (!lines) continue;
            for (int k = 0; k < 3; ++k) {
                const int a = c[(k + 1) % 3], b = c[(k + 2) % 3];
                if (!drawn.insert({std::min(a, b), std::max(a, b)}).second) continue;
                segments.push(LPoint{a, m[k]});
                segments.push(LPoint{m[k], b});
            }
        }
    }
};

}  // namespace

void GLMeshPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("GLMeshPlot::do_plot");
    plot_setup(keep, ev, second);
    PlotBase* pb = plotbase;
    PDEData* p = problem_data();
    CoreMesh* cmesh = computation_mesh(p);
    if (!drawing) return;
    if (!cmesh) {
        empty_plot(*drawing);
        poll(p);
        return;
    }
    pb->refmesh = cmesh;
    DoPlot::FaceList faces;
    DoPlot::surface_list(*cmesh, faces, pb->OnRegion, pb->OnLayer);
    drawing->select_list(1);
    glmesh_plot(*cmesh, pair_list(faces), ev);
    plot_labels(true, ev);
    BString v;
    view_string(v, view);
    titles.append(v.c_str());
    drawing->select_list(2);
    const DVector none;
    drawing->level_legend(none, false, false, false, titles, 0, 0, 0);
    drawing->set_menu_enabled(false);
    drawing->swap_redraw();
    if (keep) check_bmp();
    titles.resize(titles.count - 1, titles.limit);
    poll(p);
}

void GLMeshPlot::glmesh_plot(CoreMesh& mesh, const PairList& faces, Evaluator& ev) {
    TRACE("GLMeshPlot::glmesh_plot");
    DrawingTarget& D = *drawing;
    int count = 1;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (mesh.cellflags[c] & CellFlags::LIVE)
            count = std::max(count, paint_regions ? mesh.cellreg[c] : mesh.cellmat[c]);
    }
    FaceScene scene;
    auto tree = [this](int k) -> const Tree* {
        return k <= exprs.count ? exprs.items[k] : nullptr;
    };
    DoPlot::map_plot_surface(mesh, D, scene, face_list(faces), tree(1), tree(2), tree(3),
                             paint_regions != 0, count, &ev);
    GLBuild g;
    g.build(scene, !nolines);
    D.select_list(1);
    D.gl_boundbox(g.box);
    D.gl_cells(g.vertices, g.triangles);
    D.gl_lines(g.segments);
}

void GLContourPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("GLContourPlot::do_plot");
    PlotBase* pb = plotbase;
    if (pb && pb->gonxtree && (!pb->gonytree || !pb->gonztree)) {
        Parse_Error(pb->gonxtree->where,
                    "Must provide X, Y, and Z expressions for distorted grid!");
    }
    plot_setup(keep, ev, second);
    PDEData* p = problem_data();
    CoreMesh* cmesh = computation_mesh(p);
    if (!cmesh || !drawing) {
        if (drawing && !file_only) empty_plot(*drawing);
        poll(p);
        return;
    }
    DoPlot::FaceList faces;
    DoPlot::surface_list(*cmesh, faces, pb->OnRegion, pb->OnLayer);
    if (!file_only) {
        const bool explicit_levels = levels.length > 0;
        glcontour_plot(*cmesh, pair_list(faces), explicit_levels ? levels : work_levels,
                       explicit_levels ? 0 : contours, ev);
        plot_labels(true, ev);
        drawing->set_menu_enabled(false);
        drawing->swap_redraw();
        if (keep) check_bmp();
    }
    poll(p);
}

void GLContourPlot::glcontour_plot(CoreMesh& mesh, const PairList& faces, DVector& lv, int count,
                                   Evaluator& ev) {
    TRACE("GLContourPlot::glcontour_plot");
    DrawingTarget& D = *drawing;
    PlotBase* pb = plotbase;
    // Scene face f is entry f of the list, so each vertex knows its cell.
    const DoPlot::FaceList list = scene_faces(mesh, faces);
    FaceScene scene;
    DoPlot::map_plot_surface(mesh, D, scene, list, pb->gonxtree, pb->gonytree, pb->gonztree, false,
                             1, &ev);
    // A distorted scene shows the faces moved; the value belongs to where a
    // vertex stands in the mesh, which the unmoved scene of the same faces keeps.
    std::unique_ptr<FaceScene> unmoved;
    if (pb->gonxtree) {
        unmoved = std::make_unique<FaceScene>();
        DoPlot::map_plot_surface(mesh, D, *unmoved, list, nullptr, nullptr, nullptr, false, 1, &ev);
    }
    GLBuild g;
    g.build(scene, !nolines, unmoved.get());
    // The value at each vertex, in the cell of the face that made it.
    std::vector<double> value(g.at.size(), 0);
    const treeVECTOR* row = region_exprs.count >= 1 ? &region_exprs[1] : nullptr;
    ev.bind_mesh(mesh);
    for (size_t k = 0; k < g.at.size(); ++k) {
        const int f = g.source[k];
        const int cell = f >= 1 && f <= static_cast<int>(list.size())
                             ? list[static_cast<size_t>(f - 1)].cell
                             : 0;
        if (cell <= 0) continue;
        mesh.load_element(ev.element, cell);
        ev.locator = &ev.element.locator;
        ev.locator->localize(g.at[k]);
        const int region = ev.element.region;
        const Tree* t = nullptr;
        if (row && region >= 1 && region <= row->count) t = row->items[region];
        if (!t && exprs.count >= 1) t = exprs.items[1];
        try {
            value[k] = t ? ev.eval_root(t) : 0;
        } catch (...) {
            value[k] = 0;  // a vertex whose value faults keeps the floor colour
        }
    }
    double lo = 1e300, hi = -1e300;
    for (double x : value) lo = std::min(lo, x), hi = std::max(hi, x);
    if (value.empty()) lo = hi = 0;
    double diff = hi - lo;
    if (diff == 0) {
        diff = 0.1 * std::fabs(hi);
        if (diff == 0) diff = 1;
    } else {
        lo -= 0.005 * diff;
        hi += 0.005 * diff;
        diff = hi - lo;
    }
    if (count > 0) {
        lv.resize(0, -1);
        D.linear_ticks(count, lv, true, false, lo, hi);
    } else if (lv.length > 0) {
        lo = lv[1];
        hi = lv[lv.length];
        diff = hi - lo > 0 ? hi - lo : diff;
        fixed_range = 1;
    }
    const int L = std::max(lv.length, 1);
    for (size_t k = 0; k < value.size(); ++k) {
        int level = static_cast<int>(std::floor((value[k] - lo) * L / diff)) + 1;
        level = std::clamp(level, 1, L);
        g.vertices[static_cast<int>(k) + 1].w = static_cast<float>(D.level_color(level, L));
    }
    range.level_min = lo;
    range.level_max = hi;
    D.select_list(2);
    D.level_legend(lv, false, false, false, titles, lo, hi, 0);
    D.select_list(1);
    D.gl_boundbox(g.box);
    D.gl_cells(g.vertices, g.triangles);
    D.gl_lines(g.segments);
}
