// The TABLE export: the exported expressions sampled on a regular grid over
// the export's box, written in table-file syntax (so that a later run reads
// them back with TABLE) or, with FORMAT, one laid-out line per grid point.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Grid coordinate i (1-based) of n over lo..hi. One point sits at the
/// lower edge: a step of (hi - lo) / 0 would place it nowhere.
double grid_at(double lo, double hi, int n, int i) {
    // With lo 0, hi 10 and n 5 the step is 2.5, and i = 1 to 5 lands on 0, 2.5, 5, 7.5 and 10: n
    // points have n - 1 steps between them.
    const double step = n > 1 ? (hi - lo) / (n - 1) : 0.0;
    return lo + (i - 1) * step;
}

/// Five 12/15 numbers to a line, the last line ended once.
void write_block(FILE* f, const std::vector<double>& values) {
    for (size_t k = 0; k < values.size(); ++k) {
        print_double(f, 12, 15, values[k]);
        // The second test ends a short last line without doubling the newline when the count is a
        // multiple of five: 7 values break after 5 and 7, 10 values after 5 and 10.
        if ((k + 1) % 5 == 0 || k + 1 == values.size()) std::fputc('\n', f);
    }
}

/// One coordinate block: "\n %s %d\n" and its values.
void write_axis(FILE* f, const char* name, double lo, double hi, int n) {
    std::fprintf(f, "\n %s %d\n", name, n);
    std::vector<double> values(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) values[static_cast<size_t>(i - 1)] = grid_at(lo, hi, n, i);
    write_block(f, values);
}

/// A label inside a brace comment; "}" would end the comment early.
std::string comment_safe(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '}') c = ')';
    return s;
}

// A count of zero or less means "not given", so calls can be nested into a chain of defaults.
int count_or(int given, int fallback) {
    return given > 0 ? given : fallback;
}

}  // namespace

void DataExport::table_export(Evaluator& ev) {
    TRACE("DataExport::table_export");
    PDEData* p = problem_data();
    if (p == nullptr || p->mesh == nullptr) return;
    // Building the finder and loading cells need a non-const CoreMesh. A mesh of another type ends
    // the export here, before a file is opened.
    auto* mesh = dynamic_cast<CoreMesh*>(const_cast<ElementMesh*>(&p->mesh->element_mesh()));
    if (mesh == nullptr) return;
    if (plotbase == nullptr) Exec_Error("No Pbase!");
    PlotBase& pb = *plotbase;
    ev.bind_mesh(p->mesh->element_mesh());
    PlotBase::get_zoombox(&pb, ev);
    mesh->finder.build_finder(*mesh);

    file = get_table_file(draw_count);
    if (file == nullptr) return;
    const int status_line = report_filename();
    print_header(file, 0);
    // Declared before the guard on the file, so on every way out the guard is destroyed first and
    // the status line is cleared last.
    struct Closer {
        int line;
        ~Closer() { SidePanel::report_clear(line); }
    } closer{status_line};
    PlotOutput::Guard finish(file);

    // Only the x width is tested; a box without one is replaced by the mesh bounds in all
    // directions. This must happen before the box is copied, since the grid is laid over the copy.
    if (pb.zoombox.xmax - pb.zoombox.xmin <= 0) pb.zoombox = mesh->bounds;
    const DRect3 box = pb.zoombox;
    const bool table_form = !print_format;
    const int dimension = mesh->dim;
    const BStringVector& names = p->coordinate_list;
    auto name_of = [&names](int k) { return names.count >= k ? names[k].c_str() : ""; };

    const int nx = count_or(print_points[0], pb.npointx);
    if (table_form) {
        PlotBase::fix_labels(&pb);
        write_axis(file, name_of(1), box.xmin, box.xmax, nx);
    }
    // A direction the mesh lacks keeps one point, so the three nested loops below serve 1-D, 2-D
    // and 3-D alike.
    int ny = 1, nz = 1;
    if (dimension >= 2) {
        // The export's own count wins, then the plot's, then the x count: with print_points[1] =
        // 0, npointy = 0 and nx = 41, ny becomes 41.
        ny = count_or(print_points[1], count_or(pb.npointy, nx));
        if (table_form) write_axis(file, name_of(2), box.ymin, box.ymax, ny);
    }
    if (dimension == 3) {
        if (pb.onsurface > 0 || pb.oncutplane) {
            Dialog::askok_warning(Dialog::main_window(), "Warning",
                                  "TABLE on Surface not yet implemented.");
            return;
        }
        nz = count_or(print_points[2], count_or(pb.npointz, nx));
        if (table_form) write_axis(file, name_of(3), box.zmin, box.zmax, nz);
    }

    const int n_exprs = exprs.count;
    Locator& locator = ev.element.locator;
    const DPoint3 cut_normal{pb.pcoef[1], pb.pcoef[2], pb.pcoef[3]};
    // The per-region form of expression k in the cell now loaded.
    auto form = [&](int k) -> const Tree* {
        // The region is that of the element loaded last, so place() must have found a cell before
        // this is called. An expression without a form for the region falls back to its common
        // tree.
        const int region = ev.element.region;
        if (k <= region_exprs.count) {
            const treeVECTOR& row = region_exprs[k];
            if (region >= 1 && region <= row.count && row.items[region] != nullptr)
                return row.items[region];
        }
        return exprs.items[k];
    };
    // Finds the point's cell (minus the nearest one outside, 0 none) and
    // places the evaluator there.
    auto place = [&](const DPoint3& point, double tolerance) {
        // A point just outside the mesh gives a negative number, and the evaluator is then set up
        // in that nearest cell. On 0 nothing is loaded and the evaluator still stands at the
        // previous point, so callers must not evaluate.
        const int c = mesh->finder.find_cell(locator, point, false, 0, tolerance);
        if (c == 0) return 0;
        mesh->load_element(ev.element, c > 0 ? c : -c);
        ev.locator = &ev.element.locator;
        ev.locator->localize(point);
        if (pb.oncutplane) ev.locator->set_normal(cut_normal);
        return c;
    };
    auto point_at = [&](int i, int j, int k) {
        return DPoint3{grid_at(box.xmin, box.xmax, nx, i),
                       dimension >= 2 ? grid_at(box.ymin, box.ymax, ny, j) : 0.0,
                       dimension == 3 ? grid_at(box.zmin, box.zmax, nz, k) : 0.0};
    };

    if (table_form) {
        // The whole grid is walked once per expression, x fastest, then y, then z; this buffer
        // holds one x line.
        std::vector<double> row(static_cast<size_t>(nx));
        for (int e = 1; e <= n_exprs; ++e) {
            const char* label = e <= expr_names.count ? expr_names[e].c_str() : "";
            std::fprintf(file, "\n DATA { %s }\n", comment_safe(label).c_str());
            for (int k = 1; k <= nz; ++k) {
                for (int j = 1; j <= ny; ++j) {
                    for (int i = 1; i <= nx; ++i) {
                        const DPoint3 point = point_at(i, j, k);
                        // place() runs before form(), so the tree chosen belongs to the cell just
                        // loaded. A point without a cell writes 0 and so keeps its position in the
                        // grid.
                        row[static_cast<size_t>(i - 1)] =
                            place(point, 0.01) != 0 ? ev.eval_root(form(e)) : 0.0;
                    }
                    write_block(file, row);
                    std::fputc('\n', file);
                    p->service();
                }
            }
        }
        return;
    }

    // At least one entry, so that data() points at real storage even when there are no
    // expressions.
    std::vector<double> values(static_cast<size_t>(n_exprs > 0 ? n_exprs : 1));
    for (int k = 1; k <= nz; ++k) {
        for (int j = 1; j <= ny; ++j) {
            for (int i = 1; i <= nx; ++i) {
                const DPoint3 point = point_at(i, j, k);
                // Here one placement serves all expressions of the point, and the search tolerance
                // is 0.1 instead of the 0.01 of the table form.
                const int c = place(point, 0.1);
                bool exterior = false;
                if (c != 0) {
                    for (int e = 1; e <= n_exprs; ++e)
                        values[static_cast<size_t>(e - 1)] = ev.eval_root(form(e));
                    // A point outside the mesh counts as exterior only when dropout is set: c = -7
                    // with dropout still evaluates in cell 7 but flags the point, and without
                    // dropout prints it like any other.
                    exterior = c < 0 && dropout;
                } else {
                    for (double& v : values) v = 0;
                    exterior = dropout != 0;
                }
                print_point(file, point, point, values.data(), n_exprs, format, 0.0,
                            p->current_time, format_loc, exterior);
            }
            p->service();
        }
    }
}
