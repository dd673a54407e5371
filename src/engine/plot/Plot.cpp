/*
 * Creates, copies and destroys plot records and keeps them in a growable list numbered from 1.
 * make turns a kind into an object of the matching class, whose base constructor takes the
 * problem's option defaults and asks the installed maker, if there is one, for a drawing.
 * replicate goes through make as well, then replaces many of those defaults with the source plot's
 * settings and gives the copy its own trees. push hands a plot to a PlotList, which deletes it in
 * its destructor.
 */
#include "plot/Plot.h"

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CoreMesh.h"
#include "expr/Tree.h"
#include "plot/DataExport.h"
#include "plot/FaceScene.h"
#include "plot/PlotDrawing.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

Plot::Plot(PlotKind plot_kind, PDEData* const* problem_slot) {
    thread_index = static_cast<int16_t>(current_context()->index);
    format_version = static_cast<uint8_t>(global_data().major_version);
    Plot_init(plot_kind, problem_slot);
    // Comes after Plot_init, which sets the style handed to the maker.
    if (PlotDrawingMaker* maker = plot_drawing_maker()) drawing = maker->make(style);
}

Plot::~Plot() noexcept(false) {
    if (drawing) {
        // The maker created the drawing, so it is given back to the maker, not deleted here.
        if (PlotDrawingMaker* maker = plot_drawing_maker()) maker->destroy(drawing);
        drawing = nullptr;
    }
    delete face_scene;
    face_scene = nullptr;
    Free_Tree(&range_min);
    Free_Tree(&range_max);
    Free_Tree(&versus_expr);
}

void Plot::Plot_init(PlotKind plot_kind, PDEData* const* problem_slot) {
    kind = plot_kind;
    problem = problem_slot;
    style = PlotStyle(0, 0, 0, 0);
    const PDEData* p = problem_data();
    // Without a problem the options keep their member initialisers; kind, slot and style are set
    // by now.
    if (!p) return;
    notips = p->NOTIPS;
    painted = p->PAINTED;
    merge = p->PRINTMERGE;
    minmax = p->MINMAX;
    notags = p->NOTAGS;
    log_decades = static_cast<int16_t>(p->LOGLIMIT);
    contours = static_cast<int16_t>(p->CONTOURS);
    penwidth = static_cast<int16_t>(p->PENWIDTH);
}

int Plot::push(PlotList& list, Plot* plot) {
    if (list.count >= list.limit) list.resize(list.count, list.limit + 32);
    // Incrementing first leaves slot 0 unused: the first plot goes to slot 1, and 1 is returned.
    list.items[++list.count] = plot;
    return list.count;
}

Plot* Plot::make(PlotKind kind, PDEData* const* problem_slot) {
    using namespace PlotKinds;
    switch (kind) {
        // Needs its qualifier: inside a member function the plain name finds Plot::elevation, the
        // drawing method, before the constant brought in by the using directive.
        case PlotKinds::elevation:
            return new ElevationPlot(kind, problem_slot);
        case mesh_count:
        case mesh_mapped:
        case mesh_surface:
            return new MeshPlot(kind, problem_slot);
        case contour:
            return new ContourPlot(kind, problem_slot);
        case surface:
            return new SurfacePlot(kind, problem_slot);
        case vector:
            return new VectorPlot(kind, problem_slot);
        case history:
            return new HistoryPlot(kind, problem_slot);
        case summary:
        case modal_summary:
            return new SummaryPlot(kind, problem_slot);
        case glgrid:
            return new GLMeshPlot(kind, problem_slot);
        case glcontour:
            return new GLContourPlot(kind, problem_slot);
        case glsurface:
            return new GLSurfacePlot(kind, problem_slot);
        default:
            if (is_export(kind)) return new DataExport(kind, problem_slot);
            // Kind 4 draws the problem's own mesh, which has no per-mode copy.
            Exec_Error("Unknown plot kind in Plot::replicate");
    }
}

Plot* Plot::replicate(int for_mode) const {
    TRACE("Plot::replicate");
    // Members are carried over one by one, so a member without a line below keeps what make gave
    // it.
    Plot* c = make(kind, problem);
    c->export_variant = export_variant;
    c->array_data = array_data;
    c->trace = trace;
    c->minmax = minmax;
    c->format_version = format_version;
    c->dropout = dropout;
    c->fixed_range = fixed_range;
    c->print_format = print_format;
    c->integrate = integrate;
    c->is_monitor = is_monitor;
    c->free_aspect = free_aspect;
    c->merge = merge;
    c->noheader = noheader;
    c->norm = norm;
    c->notags = notags;
    c->notips = notips;
    c->painted = painted;
    c->paint_regions = paint_regions;
    c->print = print;
    c->file_only = file_only;
    c->mesh = mesh;
    c->versus = versus;
    c->surface_integral = surface_integral;
    c->matrix_plot = matrix_plot;
    c->log_decades = log_decades;
    c->contours = contours;
    for (int i = 0; i < 3; ++i) c->print_points[i] = print_points[i];
    c->plot_number = plot_number;
    c->list_index = list_index;
    c->pane = pane;
    for (int i = 0; i < 5; ++i) {
        c->picture_sizes[i] = picture_sizes[i];
        c->picture_settings[i] = picture_settings[i];
    }
    c->log_axes = log_axes;
    c->plotbase = plotbase;
    c->statement_loc = statement_loc;
    c->format_loc = format_loc;
    c->file_name.assign(file_name);
    c->format.assign(format);
    c->titles.copy(titles);
    c->levels.copy(levels);
    // Each plot frees its own trees on destruction, so the copy needs its own; a shared pointer
    // would be freed twice.
    c->range_min = Tree::copy(range_min);
    c->range_max = Tree::copy(range_max);
    c->report_names.copy(report_names);
    c->report_exprs.copy(report_exprs);
    c->report_values.copy(report_values);
    c->exprs.copy(exprs);
    c->expr_count = expr_count;
    c->expr_names.copy(expr_names);
    c->at_exprs.copy(at_exprs);
    c->at_nodes = at_nodes;
    c->versus_expr = Tree::copy(versus_expr);
    c->versus_label.assign(versus_label);
    c->at_times.copy(at_times);
    c->style = style;
    c->view = view;
    c->mode = static_cast<int16_t>(for_mode);
    c->origin = const_cast<Plot*>(this);
    return c;
}

PlotList::PlotList() {
    thread_index = static_cast<int16_t>(current_context()->index);
}

PlotList::~PlotList() {
    for (int k = 1; k <= count; ++k) delete items[k];
    delete[] items;
    items = nullptr;
    count = limit = 0;
}

void PlotList::resize(int new_count, int new_limit) {
    // The larger request wins, plus one for slot 0: resize(40, 32) allocates 41 slots and sets
    // limit to 40.
    const int slots = (new_count > new_limit ? new_count : new_limit) + 1;
    Plot** grown = new Plot*[slots]();
    // Bounded by the old limit and the new size. On the first call limit is 0, so the null items
    // is not read.
    for (int k = 1; k <= limit && k < slots; ++k) grown[k] = items[k];
    delete[] items;
    items = grown;
    limit = slots - 1;
    count = new_count;
}

CoreMesh* Plot::computation_mesh(PDEData* p) {
    if (p == nullptr || p->mesh == nullptr) return nullptr;
    // Casting the address yields null when the element mesh is not a CoreMesh, where casting the
    // reference would throw. The const_cast is there because element_mesh() gives const access and
    // callers take a mutable pointer.
    return const_cast<CoreMesh*>(dynamic_cast<const CoreMesh*>(&p->mesh->element_mesh()));
}

const char* Plot::coordinate_name(const PDEData& p, int k) {
    // Names count from 1 and only the upper end is tested. The returned text belongs to the
    // problem's own string.
    return k <= p.coordinate_list.count ? p.coordinate_list[k].c_str() : "";
}
