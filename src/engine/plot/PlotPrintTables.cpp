// The text tables of drawn plots: the drawn values of a 2-D plot (contour,
// surface, vector) sampled on a regular grid over its box, and the curves
// of an elevation along its path.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "plot/PlotMesh.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Clears the status line and finishes the print file on every exit: put
/// in place at a normal end, dropped when an error leaves the writer.
struct PrintFile {
    FILE* f = nullptr;
    int line = 0;
    // Taken at construction, so an exception already in flight then does not count; only a later
    // one makes the destructor drop the file.
    int exceptions = std::uncaught_exceptions();
    // noexcept(false) is needed because finish can throw on a failed close, and a destructor is
    // otherwise noexcept, which would end the program.
    ~PrintFile() noexcept(false) {
        if (line > 0) SidePanel::report_clear(line);
        if (std::uncaught_exceptions() > exceptions) {
            PlotOutput::drop(f);
        } else {
            PlotOutput::finish(f);
        }
    }
};

/// Five 12/15 numbers to a line, the last line ended once.
void write_block(FILE* f, const std::vector<double>& values) {
    for (size_t k = 0; k < values.size(); ++k) {
        print_double(f, 12, 15, values[k]);
        // The second test ends a short last line, and a full last line gets no extra break: 7
        // values break after 5 and 7, 10 values after 5 and 10.
        if ((k + 1) % 5 == 0 || k + 1 == values.size()) std::fputc('\n', f);
    }
}

/// Step of n points over lo..hi; one point sits at the lower edge.
double step_of(double lo, double hi, int n) {
    // Both edges are sampled: 0..10 with n = 5 gives 2.5, so the points are 0, 2.5, 5, 7.5 and 10.
    // One point gives 0 instead of a division by zero.
    return n > 1 ? (hi - lo) / (n - 1) : 0.0;
}

// Curve labels go inside a brace comment, which a "}" in the label would close early.
std::string comment_safe(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '}') c = ')';
    return s;
}

}  // namespace

void Plot::print_2dplot(const double box[4], const DVector2& rows, int m, Evaluator& evaluator) {
    print_2dplotx(box, &rows, m, nullptr, 0, evaluator);
}

void Plot::print_vectorplot(const double box[4], const DPoint2Vector& vectors,
                            Evaluator& evaluator) {
    print_2dplotx(box, nullptr, 0, &vectors, 2, evaluator);
}

// Shared body of the scalar and the vector tables: c == 0 takes values from the first one or two
// of rows, otherwise the two components of vectors are used. Points run over x fastest, then y,
// and each is located in the plot mesh and interpolated there.
void Plot::print_2dplotx(const double box[4], const DVector2* rows, int m,
                         const DPoint2Vector* vectors, int c, Evaluator& ev) {
    TRACE("Plot::print_2dplotx");
    const int32_t start = GlobalData::timer_ms(0);
    PDEData* p = problem_data();
    if (plotbase == nullptr || plotbase->pmesh == nullptr) return;
    PlotBase& pb = *plotbase;
    PlotMesh& pm = *pb.pmesh;
    // The search and the interpolation run on the plot mesh; the evaluator
    // goes back to the computation mesh afterwards.
    ev.bind_mesh(pm);
    // A destructor does the rebinding, so the early return without a file and any exception from
    // the loop also restore the computation mesh.
    struct Rebind {
        Evaluator& ev;
        PDEData* p;
        ~Rebind() {
            if (p && p->mesh) ev.bind_mesh(p->mesh->element_mesh());
        }
    } rebind{ev, p};
    pm.finder.build_finder(pm, "Print_2DPlot");
    // For a nonzero mode plot_setup has already chosen the mode's solution, which this call would
    // replace.
    if (p && mode == 0) ev.set_solution(p->current_solution, p->current_time);
    const int n = std::max(m, c);
    PrintFile out;
    out.f = get_print_file(draw_count);
    if (out.f == nullptr) return;
    out.line = report_filename();
    print_header(out.f, n);

    int nx = 0, ny = 0;
    if (pb.matrixgrid) {
        nx = pb.matrixx.length;
        ny = pb.matrixy.length;
    } else {
        // A count given in print_points wins over the plot's own; ny falls back to nx when neither
        // source gives one. With print_points {40, 0} and npointy 0 the grid is 40 by 40.
        nx = print_points[0] > 0 ? print_points[0] : pb.npointx;
        ny = print_points[1] > 0 ? print_points[1] : (pb.npointy > 0 ? pb.npointy : nx);
    }
    // The table layout has a single DATA block, so several expressions need a FORMAT. The raise
    // happens with the file open, and PrintFile drops it.
    if (exprs.count > 1 && !print_format) {
        const Tree* last = exprs.items[exprs.count];
        Parse_Error(last ? last->where : statement_loc, "Too Many Table Functions");
    }
    // Two values per point do not fit the single DATA block either, so they are listed as x, y and
    // both values. The setting stays on the plot after this call.
    if (n > 1 && !print_format) {
        format.assign("#x #y   #1 #2");
        print_format = 1;
    }
    const double x0 = box[0], y0 = box[1];
    const double dx = step_of(box[0], box[2], nx), dy = step_of(box[1], box[3], ny);
    if (!print_format) {
        // Called before axlabel and aylabel are read for the axis headings.
        PlotBase::fix_labels(&pb);
        std::vector<double> axis(static_cast<size_t>(std::max(nx, 0)));
        for (int i = 1; i <= nx; ++i) axis[static_cast<size_t>(i - 1)] = x0 + (i - 1) * dx;
        std::fprintf(out.f, "\n %s %d\n", quote_name(pb.axlabel.c_str()).c_str(), nx);
        write_block(out.f, axis);
        // Resizes the vector from nx to ny entries before the y values are filled in.
        axis.assign(static_cast<size_t>(std::max(ny, 0)), 0.0);
        for (int j = 1; j <= ny; ++j) axis[static_cast<size_t>(j - 1)] = y0 + (j - 1) * dy;
        std::fprintf(out.f, "\n %s %d\n", quote_name(pb.aylabel.c_str()).c_str(), ny);
        write_block(out.f, axis);
        std::fputs("\n DATA \n", out.f);
    }

    // Node heights of a surface geometry, for the FORMAT's z.
    DVector heights;
    const bool surface = pb.onsurface > 0;
    if (surface && print_format) {
        // Node arrays here count from 1, as the loop below does.
        heights.resize(pm.nnodes, pm.nnodes);
        for (int k = 1; k <= pm.nnodes; ++k) heights[k] = pm.pos[k].z;
    }
    const bool cut = p && p->dimension == 3 && pb.oncutplane;
    Locator& locator = ev.element.locator;
    double values[2] = {0, 0};
    for (int j = 1; j <= ny; ++j) {
        int written = 0;
        for (int i = 1; i <= nx; ++i) {
            const DPoint3 point{x0 + (i - 1) * dx, y0 + (j - 1) * dy, 0};
            // The sign carries a meaning: 0 skips the point, and a negative number still names a
            // cell, -cell, whose values are used. Such a point is marked exterior only when
            // dropout is set.
            const int cell = pm.finder.find_cell(locator, point, true, 0, 0.1);
            if (cell == 0) continue;
            const bool exterior = cell < 0 && dropout;
            pm.load_element(ev.element, cell > 0 ? cell : -cell);
            // Must follow load_element and come before the interpolations, which take no point of
            // their own and rely on the position held in the locator.
            locator.localize(point);
            if (c == 0) {
                values[0] = rows && rows->count >= 1 ? locator.global_interpolate((*rows)[1]) : 0;
                if (m >= 2 && rows && rows->count >= 2)
                    values[1] = locator.global_interpolate((*rows)[2]);
            } else if (vectors) {
                DPoint2 v{0, 0};
                locator.interpolate_points(v, *vectors);
                values[0] = v.x;
                values[1] = v.y;
            }
            if (print_format) {
                // FORMAT codes x, y and z print this position, while p and q print the plot-plane
                // point. On a cut plane the two differ, since second is carried back to space; on
                // a surface only z is filled in.
                DPoint3 second{point.x, point.y, 0};
                if (cut)
                    second = PlotBase::unproject(&pb, DPoint2{point.x, point.y});
                else if (surface)
                    second.z = locator.global_interpolate(heights);
                print_point(out.f, point, second, values, n, format, 0.0, p ? p->current_time : 0.0,
                            format_loc, exterior);
            } else {
                print_double(out.f, 12, 15, values[0]);
                // Counts values written, not grid columns, so skipped points do not disturb the
                // five to a line.
                ++written;
                if (written % 5 == 0) std::fputc('\n', out.f);
            }
        }
        if (!print_format) {
            // Ends a row's partial line, then adds a blank line: 7 values break after 5 and 7,
            // while 10 values have already broken after 10 and get only the blank line.
            if (written % 5 != 0) std::fputc('\n', out.f);
            std::fputc('\n', out.f);
        }
        if (p) p->service();
    }
    // Closing here brings the file's completion into the time reported below. It leaves out.f
    // null, so the destructor only clears the status line.
    PlotOutput::finish(out.f);
    if (process_switches().timing)
        std::fprintf(current_context()->out, "Timing: Print_2DPlot ms=%d\n",
                     GlobalData::timer_ms(start));
}

// Needs no evaluator: curves hold values by node number, and a sample between two nodes is a
// linear blend of theirs. Samples are either print_points[0] evenly spaced places or the nodes
// themselves, and both kinds go through the same writing code.
void Plot::print_lineout(const DVector2& curves, const DVector& integrals) {
    TRACE("Plot::print_lineout");
    PDEData* p = problem_data();
    if (plotbase == nullptr || plotbase->pmesh == nullptr) return;
    PlotBase& pb = *plotbase;
    PlotMesh& pm = *pb.pmesh;
    const int ncurves = curves.count;
    PrintFile out;
    out.f = get_print_file(draw_count);
    if (out.f == nullptr) return;
    out.line = report_filename();
    print_header(out.f, ncurves);

    // Sample points: each a node pair (a, b), the fraction w between them,
    // its 3-D position and its abscissa.
    struct Sample {
        int a = 1, b = 1;
        double w = 0;
        DPoint3 at{0, 0, 0};
        double abscissa = 0;
    };
    std::vector<Sample> samples;
    const int nodes = pm.nnodes;
    const int u = print_points[0];
    if (u > 0 && nodes >= 1) {
        std::vector<double> spot(static_cast<size_t>(nodes + 1));
        for (int k = 1; k <= nodes; ++k)
            spot[static_cast<size_t>(k)] = PlotBase::plot_spot(&pb, k, false);
        const double s0 = spot[1];
        // Spreads u samples over the path length from the first node: a length of 10 with u = 5
        // gives steps of 2.5.
        const double step = u > 1 ? pb.eleng / (u - 1) : 0.0;
        // Kept across samples and only moved forward, since s does not fall from one sample to the
        // next; the search restarts nowhere. It stops at the last but one node, so b stays a valid
        // node.
        int a = 1;
        for (int i = 1; i <= u; ++i) {
            const double s = s0 + (i - 1) * step;
            while (a + 1 < nodes && spot[static_cast<size_t>(a + 1)] < s) ++a;
            Sample q;
            q.a = a;
            q.b = std::min(a + 1, nodes);
            const double sa = spot[static_cast<size_t>(q.a)], sb = spot[static_cast<size_t>(q.b)];
            // Nodes at the same spot would divide by zero and take w = 0. The clamp keeps rounding
            // at the path's end from extrapolating: sa = 2, sb = 4 and s = 2.5 give 0.25, and s =
            // 4.1 gives 1.
            q.w = sb != sa ? std::clamp((s - sa) / (sb - sa), 0.0, 1.0) : 0.0;
            const DPoint3& A = pm.REFPOS[q.a];
            const DPoint3& B = pm.REFPOS[q.b];
            q.at =
                DPoint3{A.x + q.w * (B.x - A.x), A.y + q.w * (B.y - A.y), A.z + q.w * (B.z - A.z)};
            // Recomputed from the clamped w, so the abscissa agrees with the position and the
            // values.
            q.abscissa = sa + q.w * (sb - sa);
            samples.push_back(q);
        }
    } else {
        for (int k = 1; k <= nodes; ++k) {
            Sample q;
            // With a == b and w = 0 the blend in value_of returns the node's own value.
            q.a = q.b = k;
            q.at = pm.REFPOS[k];
            q.abscissa = pm.pos[k].x;
            samples.push_back(q);
        }
    }
    auto value_of = [&curves](int curve, const Sample& q) {
        const DVector& v = curves[curve];
        // A node past the end of the curve counts as 0 instead of being read out of range.
        const double va = q.a <= v.length ? v[q.a] : 0.0;
        const double vb = q.b <= v.length ? v[q.b] : 0.0;
        return (1 - q.w) * va + q.w * vb;
    };

    if (!print_format) {
        PlotBase::fix_labels(&pb);
        std::fprintf(out.f, "\n %s  %d\n", quote_name(pb.axlabel.c_str()).c_str(),
                     static_cast<int>(samples.size()));
        std::vector<double> row(samples.size());
        for (size_t k = 0; k < samples.size(); ++k) row[k] = samples[k].abscissa;
        write_block(out.f, row);
        for (int e = 1; e <= ncurves; ++e) {
            const char* label = e <= expr_names.count ? expr_names[e].c_str() : "";
            std::fprintf(out.f, "\n DATA { %s }\n", comment_safe(label).c_str());
            // Written in braces, so a reader of the table takes it as a comment.
            if (integrate)
                std::fprintf(out.f, "{ Integral=%14.10e }\n",
                             e <= integrals.length ? integrals[e] : 0.0);
            for (size_t k = 0; k < samples.size(); ++k) row[k] = value_of(e, samples[k]);
            write_block(out.f, row);
        }
    } else {
        // Holds at least one entry, so data() points at storage even without curves.
        std::vector<double> values(static_cast<size_t>(std::max(ncurves, 1)));
        for (const Sample& q : samples) {
            for (int e = 1; e <= ncurves; ++e) values[static_cast<size_t>(e - 1)] = value_of(e, q);
            // The same position is passed twice, so x and p print alike; the abscissa serves as
            // the distance for the code d.
            print_point(out.f, q.at, q.at, values.data(), ncurves, format, q.abscissa,
                        p ? p->current_time : 0.0, format_loc, false);
        }
    }
}
