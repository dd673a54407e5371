// The CDF export: the exported expressions sampled on a regular grid over
// the export's box, one netCDF classic file per export statement with one
// record per export (time step, stage or mode).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "plot/CDF.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The missing value: 1e37 in single precision.
constexpr double missing = static_cast<double>(1e37f);

/// The plot whose writer and ranges a mode replica shares.
DataExport& owner_of(DataExport& e) {
    // A plot without an origin gives a null cast and so is its own owner.
    auto* o = dynamic_cast<DataExport*>(e.origin);
    return o ? *o : e;
}

/// Grid counts and spacings per axis of the export's box.
struct Grid {
    // Axes beyond the mesh's dimension keep one point at 0 with no spacing.
    int n[3] = {1, 1, 1};
    double low[3] = {0, 0, 0};
    double step[3] = {0, 0, 0};
};

Grid grid_of(const PlotBase& pb, int dimension) {
    Grid g;
    // A y or z count that is not set falls back to the x count.
    const int counts[3] = {pb.npointx, pb.npointy > 0 ? pb.npointy : pb.npointx,
                           pb.npointz > 0 ? pb.npointz : pb.npointx};
    const double lo[3] = {pb.zoombox.xmin, pb.zoombox.ymin, pb.zoombox.zmin};
    const double hi[3] = {pb.zoombox.xmax, pb.zoombox.ymax, pb.zoombox.zmax};
    for (int a = 0; a < dimension; ++a) {
        g.n[a] = std::max(counts[a], 1);
        g.low[a] = lo[a];
        // Both ends of the box are grid points: 5 points over 0 to 2 are 0.5 apart. A single point
        // sits at the low end and avoids a division by zero.
        g.step[a] = g.n[a] > 1 ? (hi[a] - lo[a]) / (g.n[a] - 1) : 0;
    }
    return g;
}

/// A label as a netCDF name no other variable of the file has: readers
/// refuse a file whose names repeat, contain '/' or control characters, end
/// in blanks or start with anything but a letter, digit or underscore. A
/// repeated name takes the first free suffix "_2", "_3", ...
std::string variable_name(const std::string& label, std::vector<std::string>& used) {
    // A label "a/b " becomes "a_b", "(u)" becomes "_(u)" and an empty label "_". If "Temp" is
    // taken, the next is "Temp_2".
    std::string name = label;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
    }
    const unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    if (!(std::isalnum(first) || first == '_' || first >= 0x80)) name.insert(0, "_");
    std::string unique = name;
    for (int k = 2; std::find(used.begin(), used.end(), unique) != used.end(); ++k)
        unique = name + "_" + std::to_string(k);
    // The finished name is recorded, suffix included, so that a later label spelled the same way
    // also gets a suffix.
    used.push_back(unique);
    return unique;
}

// The order of these tests has to match the choice of the record's value in cdf_export. Null means
// that the file has no record dimension.
const char* record_name(const PDEData& p) {
    // The time variable as scripts name it.
    if (p.time_dependent) return "t";
    if (p.stage_count >= 2) return "Stage";
    if (p.eigen) return "Mode";
    return nullptr;
}

}  // namespace

// Defines the variables in the order in which their data will be written: record variable, axes,
// expressions. The writer, type, ranges and variable ids are kept in the owner, so replicas
// continue with the same file.
bool DataExport::cdf_init(Evaluator& evaluator) {
    TRACE("DataExport::cdf_init");
    PDEData* p = problem_data();
    DataExport& o = owner_of(*this);
    if (!p || !p->comp_mesh || !plotbase || !o.cdf) return false;
    CompMesh& mesh = *p->comp_mesh;
    PlotBase::get_zoombox(plotbase, evaluator);
    // A box of no width (or none yet) takes the mesh's.
    if (!(plotbase->zoombox.xmax > plotbase->zoombox.xmin)) plotbase->zoombox = mesh.bounds;
    // One file holds every record: no suffixes.
    print_file_name(".cdf", true, 2, 0);
    const std::string path = output_path.c_str() ? output_path.c_str() : "";
    CDF& w = *o.cdf;
    if (!w.create(path.c_str(), 65536)) {
        p->pause_quit("Can't open CDF output file");
        return false;
    }
    w.put_att_text(0, "title", p->title.c_str() ? p->title.c_str() : "");
    o.cdf_type = p->CDFDOUBLE ? CDF::t_double : CDF::t_float;
    const int32_t type = o.cdf_type;
    std::vector<int32_t> dims;
    o.cdf_record = 0;
    std::vector<std::string> names;
    // The record dimension comes first in the list because the classic format allows it only as
    // the outermost one.
    if (const char* name = record_name(*p)) {
        const int r = w.def_dim(name, 0);
        o.cdf_record = w.def_var1(name, type, r);
        dims.push_back(r);
        names.push_back(name);
    }
    const int d = mesh.dim;
    if (d == 3 && (plotbase->oncutplane || plotbase->onsurface)) Exec_Error("UNDER CONSTRUCTION");
    Grid g = grid_of(*plotbase, d);
    static const char* const fallback[3] = {"X", "Y", "Z"};
    std::vector<int> axis_vars;
    for (int a = 0; a < d; ++a) {
        const BString* label = p->coordinate_list.count > a ? &p->coordinate_list[a + 1] : nullptr;
        const char* name = label && label->c_str() ? label->c_str() : fallback[a];
        const int dim = w.def_dim(name, g.n[a]);
        // An axis variable bears the name of its dimension, which is how netCDF marks coordinate
        // values.
        axis_vars.push_back(w.def_var1(name, type, dim));
        dims.push_back(dim);
        names.push_back(name);
    }
    // The resolved counts are stored back, so that the grid formed at each export agrees with the
    // dimensions in the file.
    plotbase->npointx = g.n[0];
    if (d >= 2) plotbase->npointy = g.n[1];
    if (d >= 3) plotbase->npointz = g.n[2];
    for (int a = 0; a < 3; ++a) plotbase->cfdelta[a] = g.step[a];
    o.vmap.assign(size_t(exprs.count), 0);
    // An inverted range, so the first sample inside the mesh replaces both ends.
    o.vmin.assign(size_t(exprs.count), missing);
    o.vmax.assign(size_t(exprs.count), -missing);
    for (int i = 1; i <= exprs.count; ++i) {
        const char* label =
            i <= expr_names.count && expr_names[i].c_str() ? expr_names[i].c_str() : "";
        const int v = w.def_var(variable_name(label, names).c_str(), type, dims);
        o.vmap[size_t(i - 1)] = v;
        // The range must exist before the header is written, since later only its values can be
        // replaced. Until then 0.99 keeps the missing value just outside it.
        w.put_att_double2(v, "valid_range", -0.99 * missing, 0.99 * missing);
        w.put_att_double(v, "missing_value", missing);
    }
    if (!w.write_header(0)) {
        p->pause_quit("CDF Initialization Failure");
        return false;
    }
    // The axes have no record dimension, so their data follow the header directly, in definition
    // order. Three points from 1 with a step of 0.5 are written as 1, 1.5, 2.
    for (int a = 0; a < d; ++a) {
        std::vector<double> values;
        for (int j = 0; j < g.n[a]; ++j) values.push_back(g.low[a] + j * g.step[a]);
        w.write_values(type, values);
    }
    return true;
}

void DataExport::cdf_export(Evaluator& E) {
    TRACE("DataExport::cdf_export");
    PDEData* p = problem_data();
    if (!p || !p->comp_mesh || !plotbase) return;
    CompMesh& mesh = *p->comp_mesh;
    DataExport& o = owner_of(*this);
    mesh.finder.build_finder(mesh);
    // The writer is made at the first draw only. If its file could not be opened, the state test
    // below ends every later export.
    if (draw_count == 1 && !o.cdf) {
        o.cdf = new CDF();
        // A borrowed pointer: the destructor leaves the writer alone when the plot has an origin.
        if (&o != this) cdf = o.cdf;
        if (!cdf_init(E)) return;
    }
    // A file that was never created is not written to.
    if (!o.cdf || o.cdf->state != 1 || o.vmap.size() != static_cast<size_t>(exprs.count)) return;
    CDF& w = *o.cdf;
    const int status_line = report_filename();
    const int32_t type = o.cdf_type;
    int records = 0;
    // The record variable was defined first, so its value opens the record. Without one the record
    // count in the header stays 0.
    if (o.cdf_record) {
        const double value = p->time_dependent     ? p->current_time
                             : p->stage_count >= 2 ? static_cast<double>(p->stage)
                                                   : static_cast<double>(mode);
        w.write_values(type, {value});
        records = draw_count;
    }
    const int d = mesh.dim;
    const Grid g = grid_of(*plotbase, d);
    E.bind_mesh(mesh);
    Locator& at = E.element.locator;
    const bool cut = plotbase->oncutplane != 0;
    std::vector<double> line;
    // Each expression is written as a whole before the next. Within it x varies slowest and the
    // last axis fastest, the order in which netCDF stores the defined dimensions. In 2D the
    // innermost loop runs once, so each write holds a single value.
    for (int i = 1; i <= exprs.count; ++i) {
        double lo = o.vmin[size_t(i - 1)], hi = o.vmax[size_t(i - 1)];
        for (int a = 0; a < g.n[0]; ++a) {
            for (int b = 0; b < (d >= 2 ? g.n[1] : 1); ++b) {
                line.clear();
                for (int c = 0; c < (d >= 3 ? g.n[2] : 1); ++c) {
                    const DPoint3 point{g.low[0] + a * g.step[0],
                                        d >= 2 ? g.low[1] + b * g.step[1] : 0,
                                        d >= 3 ? g.low[2] + c * g.step[2] : 0};
                    at.x = point.x, at.y = point.y, at.z = point.z;
                    const int cell = mesh.finder.find_cell(at, point, false, 0, 0.01);
                    // A point outside the mesh still takes its place in the line, or all later
                    // values would shift; it is left out of the range.
                    if (cell <= 0) {
                        line.push_back(missing);
                        continue;
                    }
                    // The order matters: the cell found is loaded first, the point is then located
                    // in it, and only after that is the form evaluated.
                    mesh.load_element(E.element, cell);
                    E.locator = &at;
                    at.localize(point);
                    if (cut)
                        at.set_normal(
                            DPoint3{plotbase->pcoef[1], plotbase->pcoef[2], plotbase->pcoef[3]});
                    const int region = mesh.cellreg[cell];
                    // The general expression serves unless the cell's region has a form of its
                    // own.
                    const Tree* form = exprs[i];
                    if (i <= region_exprs.count && region >= 1 && region <= region_exprs[i].count &&
                        region_exprs[i][region])
                        form = region_exprs[i][region];
                    double v = E.eval_root(form);
                    // Single precision: limited to the missing value, then rounded.
                    if (type != CDF::t_double)
                        v = static_cast<double>(
                            static_cast<float>(std::clamp(v, -missing, missing)));
                    line.push_back(v);
                    // Taken after the rounding, so the range describes the values as written.
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                w.write_values(type, line);
            }
            p->service();
        }
        // Kept with the owner, so the range grows over all records of the file.
        o.vmin[size_t(i - 1)] = lo;
        o.vmax[size_t(i - 1)] = hi;
    }
    // The record's data leave the buffer before the header is changed to count them.
    w.flush();
    // Only in redefine mode does put_att find the existing attribute. Type, name and count repeat
    // those of cdf_init, so the header keeps its length and no data are overwritten.
    w.redef();
    for (int i = 1; i <= exprs.count; ++i)
        w.put_att_double2(o.vmap[size_t(i - 1)], "valid_range", o.vmin[size_t(i - 1)],
                          o.vmax[size_t(i - 1)]);
    if (!w.write_header(records)) {
        p->pause_quit("CDF Header Error");
        return;
    }
    SidePanel::report_clear(status_line);
}
