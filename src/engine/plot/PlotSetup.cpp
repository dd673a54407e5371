// What every plot family does before it samples: set-up, range adjustment,
// the log-axis check and the quoted column names of print files.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

void Plot::plot_setup(bool keep, Evaluator& evaluator, Evaluator& second) {
    TRACE("Plot::plot_setup");
    PDEData* p = problem_data();
    if (p) {
        p->eigenmode = mode;
        if (mode != 0) {
            const size_t m = static_cast<size_t>(mode);
            // A negative mode becomes a huge size_t and fails the size test, so it ends in the
            // same error as a mode without a solution.
            SolutionSet* set = m < p->mode_solutions.size() ? p->mode_solutions[m] : nullptr;
            if (!set) {
                char text[64];
                std::snprintf(text, sizeof text, "No solution set for mode %d", mode);
                Exec_Error(text);
            }
            evaluator.set_solution(set, 0);
            second.set_solution(set, 0);
        }
    }
    // The drawing count numbers the pane's sequence; the batch program has no panes.
    if (keep) ++draw_count;
    if (kind != PlotKinds::history && p && fits.length > 0) Fit::validate_fits(*p, fits, evaluator);

    localized = 0;
    if (!plotbase) Exec_Error("No Pbase!");
    PlotBase& pb = *plotbase;
    // Equal x limits mark a zoom box that was never set; it then takes the bounds of the whole
    // mesh.
    if (pb.zoombox.xmax == pb.zoombox.xmin && p && p->mesh) {
        if (const auto* mesh = dynamic_cast<const CoreMesh*>(&p->mesh->element_mesh())) {
            pb.zoombox = mesh->bounds;
        }
    }
    const bool three_d = !p || p->dimension == 3;
    // A cut plane counts only in 3-D, or when there is no problem, but a surface localizes the
    // plot in any dimension.
    localized = static_cast<uint8_t>((three_d && pb.oncutplane) || pb.onsurface > 0);
    use_part_box = pb.use_part_box;
    if (!use_part_box) {
        use_part_box =
            static_cast<uint8_t>(pb.OnRegion.length > 0 || (p && p->frame_to_part && !pb.zoomed));
    }

    // Missing limits start inverted, so that the fmin and fmax in ranger take the data's own
    // limits: with data 2..7, fmin(1e300, 2) gives 2 and fmax(-1e300, 7) gives 7.
    range.level_min = range_min ? evaluator.eval_root(range_min) : 1e300;
    range.level_max = range_max ? evaluator.eval_root(range_max) : -1e300;
    if (range.level_min == range.level_max) {
        Parse_Error(range_max ? range_max->where : statement_loc, "Zero Range Specified!");
    }
    work_range = range;

    if (drawing && penwidth != 0) drawing->penwidth(penwidth);
}

// Runs the set-up and returns the computation mesh only when the plot mesh validates against it.
// On null the empty plot has already been drawn where there is a drawing, so the caller has
// nothing left to sample.
CoreMesh* Plot::open_2d_plot(bool keep, Evaluator& ev, Evaluator& second) {
    plot_setup(keep, ev, second);
    PlotBase* pb = plotbase;
    pb->ownerplot = this;
    PDEData* p = problem_data();
    CoreMesh* cmesh = computation_mesh(p);
    if (cmesh && PlotBase::validate_plotmesh(pb, *cmesh, ev)) return cmesh;
    if (!file_only && drawing) empty_plot(*drawing);
    if (p) p->test_interrupt();
    return nullptr;
}

// Stores the frame as xmin, ymin, xmax, ymax, the order in which print_2dplotx reads its box.
void Plot::frame_data_box() {
    const PlotBase& pb = *plotbase;
    const DRect2 whole{pb.zoombox.xmin, pb.zoombox.ymin, pb.zoombox.xmax, pb.zoombox.ymax};
    const DRect2 box = use_part_box ? pb.fitbox : whole;
    data_box[0] = box.xmin;
    data_box[1] = box.ymin;
    data_box[2] = box.xmax;
    data_box[3] = box.ymax;
}

// Widens r to cover the data and returns the level count to use, which changes only for a nearly
// flat range. A RANGE is a minimum extent unless fixed_range is set: 0..10 with data 2..12 becomes
// 0..12.
int Plot::ranger(PlotRange& r, int n) const {
    if (fixed_range) return n;
    r.level_min = std::fmin(r.level_min, r.data_min);
    r.level_max = std::fmax(r.level_max, r.data_max);
    const double s = std::fmax(std::fabs(r.level_min), std::fabs(r.level_max));
    const double span = r.level_max - r.level_min;
    // An inverted range (no data and no RANGE) is left for the caller to see.
    if (span >= 0 && span < 1e-4 * s) {
        const double mid = 0.5 * (r.level_min + r.level_max);
        r.level_min = mid - 5e-5 * s;
        r.level_max = mid + 5e-5 * s;
        // Scales the count by the share of the widened range that the data fills. For 100..100.005
        // and n = 10, the range becomes about 0.01 wide and the count floor(4.99975) + 2 = 6.
        n = static_cast<int>(std::floor(span * 10000 / s * n)) + 2;
    }
    // Elevations and histories draw their values along Y, bit 2; the other kinds use Z, bit 4.
    const bool value_axis_log = (kind == PlotKinds::elevation || kind == PlotKinds::history)
                                    ? (log_axes & 2)
                                    : (log_axes & 4);
    if (value_axis_log) {
        // A log axis needs a positive lower limit: a maximum of 1000 with log_decades 3 lifts any
        // lower minimum to 1.
        const double floor_value = r.level_max / std::pow(10.0, log_decades);
        if (r.level_min < floor_value) r.level_min = floor_value;
    }
    return n;
}

// Tests the first axes of x, y and z, at most three, and clears the log bit of each whose value is
// zero or negative. Bits are 1 for X, 2 for Y and 4 for Z.
void Plot::check_logs(int axes, double x, double y, double z) {
    if (axes < 1) return;
    const double value[3] = {x, y, z};
    const char* const name[3] = {"X", "Y", "Z"};
    const int tested = axes > 3 ? 3 : axes;
    const PDEData* p = problem_data();
    const bool quiet = global_data().silent || (p && p->no_dialogs);
    for (int a = 0; a < tested; ++a) {
        const uint8_t bit = static_cast<uint8_t>(1u << a);
        if (!(log_axes & bit) || value[a] > 0) continue;
        log_axes = static_cast<uint8_t>(log_axes & ~bit);
        // The axis has already gone back to linear; only the messages are left out.
        if (quiet) continue;
        char text[96];
        std::snprintf(text, sizeof text, "Negative %s reverts to Linear scale", name[a]);
        Dialog::askok_warning(nullptr, global_data().program_title.c_str(), text);
        if (FILE* out = current_context()->out) {
            std::fprintf(out, "Negative %s (%g) reverts to Linear scale\n", name[a], value[a]);
        }
    }
}

BString Plot::quote_name(const char* name) {
    BString result;
    // An operator or parenthesis would make the name read as an expression, so it is quoted: a+b
    // becomes "a+b". Null gives an empty name.
    if (name && std::strpbrk(name, "+-*()")) {
        result.concat("\"", name, "\"");
    } else {
        result.assign(name ? name : "");
    }
    return result;
}

// Scales about the centre: 0..4 by 0..2 with factor 1.5 becomes -1..5 by -0.5..2.5. The result is
// worked out before out is written, so out and box may be the same object.
void Plot::scale_box(DRect2& out, const DRect2& box, double factor) {
    const double cx = 0.5 * (box.xmin + box.xmax), cy = 0.5 * (box.ymin + box.ymax);
    const double hx = 0.5 * factor * (box.xmax - box.xmin);
    const double hy = 0.5 * factor * (box.ymax - box.ymin);
    out = DRect2{cx - hx, cy - hy, cx + hx, cy + hy};
}
