// The status views of the GUI program: the mesh in the status pane while it
// is generated, the domain with a mark where an error lies, and the redraw
// of whichever was shown last.

#include <string>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/DrawingTarget.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshDebugLink.h"
#include "plot/DoPlot.h"
#include "runtime/BThread.h"
#include "runtime/Mutex.h"

namespace {

// The mesh holds a pointer to a problem pointer, so either level may be null. A null result means
// that no problem is attached, and the callers then do nothing.
PDEData* problem_of(const CoreMesh& mesh) {
    return mesh.pdedata != nullptr ? *mesh.pdedata : nullptr;
}

/// Prints the caption at a place of the list (page fractions).
void caption_at(DrawingTarget& D, const char* caption, double x, double y) {
    // This replaces the window with the unit square, so the callers print the caption after the
    // mesh or domain has been drawn in its own coordinates.
    D.set_window({0, 0, 1, 1}, false);
    D.text({x, y}, caption);
}

/// The 2-D mesh with the domain outline in the given colour (0: the
/// domain colour).
void plane_view(PDEData& p, CoreMesh& mesh, DrawingTarget& D, int outline) {
    const DRect2 frame{mesh.bounds.xmin, mesh.bounds.ymin, mesh.bounds.xmax, mesh.bounds.ymax};
    // Stays empty unless PAINTGRID is on; then it holds one entry per cell, the cell's region
    // number.
    LVector colours{"status_mesh::colours", ThreadIndex(-1)};
    if (p.PAINTGRID) {
        colours.create(mesh.ncells, mesh.ncells);
        for (int c = 1; c <= mesh.ncells; ++c) colours[c] = mesh.cellreg[c];
    }
    const char* x = p.coordinate_list.count >= 1 ? p.coordinate_list[1].c_str() : "X";
    const char* y = p.coordinate_list.count >= 2 ? p.coordinate_list[2].c_str() : "Y";
    mesh.show_mesh(D, frame, x, y, colours, p.PAINTGRID != 0);
    if (mesh.domain) mesh.domain->show_domain(D, false, outline, false);
}

// The view settings come in as a parameter because status_mesh draws from a local set before it
// stores them, while redraw_status_mesh passes the stored set.
void surface_view(PDEData& p, CoreMesh& mesh, DrawingTarget& D, const PDEData::StatusViewState& s) {
    DoPlot::show_3d_mesh(mesh, D, p.default_view, p.evaluator, p.PAINTGRID != 0, true, true,
                         s.region, s.layer, s.count, s.fixed, s.option);
}

// The status view keeps a bare pointer to the mesh shown last. Clearing it when that mesh goes
// makes redraw_status_mesh return early instead of following a dangling pointer; the end of
// another mesh leaves the view alone.
void forget_mesh(const CoreMesh& mesh) {
    PDEData* p = problem_of(mesh);
    if (p && p->status_view.mesh == &mesh) p->status_view.mesh = nullptr;
}

void redraw_hook(PDEData& problem) {
    DoPlot::redraw_status_mesh(problem);
}

}  // namespace

// Must run before meshes are shown and destroyed: the mesh_destroyed hook is what clears the
// stored mesh pointer in time.
void DoPlot::install_status_views() {
    mesh_debug_link().redraw_status_mesh = &redraw_hook;
    mesh_debug_link().mesh_destroyed = &forget_mesh;
    PDEData::set_default_domain_mark(&DoPlot::show_domain_mark);
}

// Draws the mesh if there is a status drawing, and stores the settings in either case, so that a
// later redraw can show it. Mode 0 takes the mesh's own dimension, 3 gives the surface view and
// other values above 1 the plane view; a mode of 1 or less leaves picture and stored state
// untouched.
void DoPlot::status_mesh(const CoreMesh& const_mesh, int mode, const char* caption, int region,
                         int layer, int count, int fixed, int option) {
    if (mode == 0) mode = const_mesh.dim;
    if (mode <= 1) return;
    PDEData* p = problem_of(const_mesh);
    if (!p) return;
    // Drawing loads cells into the mesh's element context; the mesh itself
    // is not changed.
    CoreMesh& mesh = const_cast<CoreMesh&>(const_mesh);
    Locker hold(p->plot_lock, "status_mesh", thread_index());
    PDEData::StatusViewState& s = p->status_view;
    if (DrawingTarget* D = p->status_drawing) {
        PDEData::StatusViewState view;
        view.region = region, view.layer = layer, view.count = count, view.fixed = fixed;
        view.option = option;
        D->select_list(1);
        if (mode == 3) {
            surface_view(*p, mesh, *D, view);
        } else {
            plane_view(*p, mesh, *D, 0);
        }
        if (caption) {
            D->label_font(0);
            D->txcenter(0, 0);
            caption_at(*D, caption, 0.05, 0.95);
        }
        D->set_menu_enabled(mode == 3);
        D->swap_redraw();
        D->set_pane_flag(2);
    }
    s.mesh = &mesh;
    s.mode = mode;
    s.has_caption = caption != nullptr;
    s.caption.assign(caption ? caption : "");
    s.region = region, s.layer = layer, s.count = count, s.fixed = fixed, s.option = option;
    // Makes the next redraw choose this mesh over a domain mark shown earlier.
    s.domain_mark = 0;
}

// A stored domain mark takes precedence over a mesh. Without a mark, nothing is drawn when the
// mesh has been destroyed or there is no status drawing.
void DoPlot::redraw_status_mesh(PDEData& p) {
    PDEData::StatusViewState& s = p.status_view;
    if (s.domain_mark) {
        // The stored caption and point are handed back to the view that
        // stores them again: copies first.
        const std::string caption = s.caption.c_str();
        const DPoint3 point = s.point;
        show_domain_mark(p, s.has_caption ? caption.c_str() : nullptr, s.a, s.b,
                         s.has_point ? &point : nullptr);
        return;
    }
    if (!s.mesh || !p.status_drawing) return;
    DrawingTarget& D = *p.status_drawing;
    CoreMesh& mesh = const_cast<CoreMesh&>(*s.mesh);
    D.select_list(1);
    if (s.mode == 3) {
        surface_view(p, mesh, D, s);
    } else {
        plane_view(p, mesh, D, D.fixed_color(FixedColor::gray90));
    }
    if (s.has_caption) {
        D.title_font(0);
        D.txcenter(0, 0);
        caption_at(D, s.caption.c_str(), 0.1, 1.0);
    }
    D.swap_redraw();
}

// Draws the 3-D layers when the domain has sheet domains, else the plane domain, and puts an X at
// the point if one is given. With no domain the caption can still appear. The arguments are stored
// even without a status drawing, which lets redraw_status_mesh repeat the call later.
void DoPlot::show_domain_mark(PDEData& p, const char* caption, int a, int b, const DPoint3* point) {
    PDEData::StatusViewState& s = p.status_view;
    // Copies before anything is drawn: the caller's texts may be the stored ones.
    const std::string text = caption ? caption : "";
    const DPoint3 mark = point ? *point : DPoint3{0, 0, 0};
    if (DrawingTarget* D = p.status_drawing) {
        D->select_list(1);
        DomainSpec* spec = p.spec_domain;
        Domain* plane = spec;
        if (spec && spec->sheet_domains.count > 0) {
            spec->show_layers_3d(*D, p.default_view);
            D->set_menu_enabled(true);
            if (point) {
                D->txcenter(0.5, 0.5);
                D->txfont(50, 0, 0);
                D->text3(mark, "X");
            }
        } else if (plane) {
            plane->show_domain(*D, true, 0, false);
            D->set_menu_enabled(true);
            if (point) {
                D->txcenter(0.5, 0.5);
                D->txfont(50, 0, 0);
                D->text({mark.x, mark.y}, "X");
            }
        }
        if (caption) {
            D->txcolor(D->fixed_color(FixedColor::black), 0);
            D->title_font(0);
            D->txcenter(0, 0);
            caption_at(*D, text.c_str(), 0.1, 1.0);
        }
        D->swap_redraw();
    }
    // Mark and mesh exclude each other: the mesh pointer is dropped here, just as status_mesh
    // clears domain_mark.
    s.mesh = nullptr;
    s.has_caption = caption != nullptr;
    s.caption.assign(text.c_str());
    s.a = a;
    s.b = b;
    // Kept apart from the point itself, since a missing point is stored as the origin, which could
    // also be a real location.
    s.has_point = point != nullptr;
    s.point = mark;
    s.domain_mark = 1;
}
