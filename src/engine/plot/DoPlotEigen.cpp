// The eigenvalue page of an eigenvalue run and the footer status line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "plot/DoPlot.h"
#include "plot/PlotOutput.h"
#include "plot/Plot.h"
#include "plot/PlotDrawing.h"
#include "runtime/BFile.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace {

// The format must take exactly one double; output beyond 63 characters is cut. %g keeps six
// significant digits, so 1234567 becomes 1.23457e+06.
std::string shortest(const char* format, double x) {
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

/// Whether a summary row's value changes from mode to mode: the tree refers to
/// the solution (a field or global variable), the eigenvalue or the mode
/// number, directly or through a definition, an array, a table argument or an
/// item such as an integral or VAL, whose argument is kept apart from the tree.
class ModeDependence {
public:
    // The lists of visited numbers last as long as the object, so each tree needs a fresh one: a
    // parameter already visited for an earlier tree would be skipped and its dependence missed.
    explicit ModeDependence(const PDEData& p) : p_(p) {}

    bool of(const Tree* t) {
        if (!t) return false;
        const int op = static_cast<int>(t->op);
        // Tests a span of the enumeration, so the order of TreeOp matters: an operator placed
        // between these two counts as depending on the mode.
        if (op >= static_cast<int>(TreeOp::varble) && op <= static_cast<int>(TreeOp::garrayref)) {
            return true;
        }
        switch (t->op) {
            case TreeOp::Rlambda:
            case TreeOp::Ilambda:
            case TreeOp::Lambda:
            case TreeOp::mode:
                return true;
            case TreeOp::param:
            case TreeOp::stageparam:
                return parameter(t->index, t->op == TreeOp::stageparam);
            case TreeOp::arrayref:
            case TreeOp::matrixref:
                // An index outside 1 to count, or a problem without definitions, counts as not
                // depending on the mode.
                return p_.definitions && t->index >= 1 && t->index <= p_.definitions->count &&
                       of(p_.definitions->symbol_value(t->index));
            case TreeOp::tableval:
                // The table's declared arguments are checked first; if they do not settle it, the
                // search goes on through the leaves.
                if (table(t->index)) return true;
                break;
            default:
                // An item's answer comes from its stored arguments alone, and the leaves are not
                // searched.
                if (is_item(t->op)) return item(t->index);
                break;
        }
        // Leaves keep a number in the value word, not an operand.
        for (int i = 1; i <= t->nleaf; ++i) {
            if (of(t->leaf(i))) return true;
        }
        return false;
    }

private:
    static bool is_item(TreeOp op) {
        // Like the variable test, this relies on enumeration order: whatever lies from globalmin
        // to jelem is treated as an item with separate arguments.
        const int c = static_cast<int>(op);
        return op == TreeOp::fitfun || op == TreeOp::SAVE || op == TreeOp::LUMP ||
               op == TreeOp::valop ||
               (c >= static_cast<int>(TreeOp::globalmin) && c <= static_cast<int>(TreeOp::jelem));
    }

    bool parameter(int number, bool staged) {
        const Parameter* d = p_.definitions;
        if (!d) return false;
        // A staged parameter takes one number for each stage: number 4 with 3 stages covers 4, 5
        // and 6. A stage count of 0 is raised to 1, so at least the parameter itself is looked at.
        const int last = staged ? number + std::max(p_.stage_count, 1) - 1 : number;
        for (int k = number; k <= last; ++k) {
            if (k < 1 || k > d->count || !visit(params_, k)) continue;
            // A definition may differ by region, so one region whose tree depends on the mode is
            // enough.
            for (int r = 0; r <= p_.region_count; ++r) {
                if (of(d->get(k, r))) return true;
            }
        }
        return false;
    }

    /// A table argument above 3 and up to 100 is a variable; above 100 it is
    /// parameter number + 100.
    bool table(int number) {
        const Parameter* d = p_.definitions;
        const TableReference* ref = d ? d->table_reference(number) : nullptr;
        if (!ref) return false;
        // Values 0 to 3 do not depend on the mode. An argument of 105 leads to parameter 5, whose
        // definition is then searched in turn.
        for (uint16_t a : ref->args) {
            if (a > 3 && a <= 100) return true;
            if (a > 100 && parameter(a - 100, false)) return true;
        }
        return false;
    }

    bool item(int number) {
        const FitItem* f = p_.fits ? p_.fits->item(number) : nullptr;
        // An item met before gives false, which also ends a cycle of items that refer to each
        // other.
        if (!f || !visit(items_, number)) return false;
        return of(f->argument) || of(f->second);
    }

    /// True the first time a number is seen, so that cycles end.
    static bool visit(std::vector<int>& seen, int number) {
        // A repeated number can be skipped without losing an answer, because a true result ends
        // the whole search at once; whatever was seen before has given nothing so far.
        if (std::find(seen.begin(), seen.end(), number) != seen.end()) return false;
        seen.push_back(number);
        return true;
    }

    const PDEData& p_;
    std::vector<int> params_;
    std::vector<int> items_;
};

/// A REPORT row of the summary as the page writes it.
struct ReportRow {
    // `values` points into the summary's own report values and is not owned. It stays null when
    // there are more names than values, and the row is then just its label.
    std::string label;
    const treeVECTOR* values = nullptr;
    bool by_mode = false;
};

/// The summary's rows are analysed before the solve, when the eigenvalue is
/// still a real value; once the run knows whether its eigenvalues are
/// complex, the rows take the eigenvalue's class again.
void reclassify_rows(PDEData& p, Plot& summary) {
    // Classes are assigned for the current stage. Null entries are skipped, and rows and values
    // both count from 1.
    Modifier analyzer(p.handle, 0, p.stage);
    Classifier classifier(analyzer);
    for (int k = 1; k <= summary.report_values.count; ++k) {
        treeVECTOR& row = summary.report_values.rows[k];
        for (int j = 1; j <= row.count; ++j) {
            if (row[j]) classifier.classify_value(row[j]);
        }
    }
}

/// label, then "=" before the first value and "," before the others.
std::string row_text(PDEData& p, const ReportRow& row, Evaluator& e) {
    // The evaluator must already be on the solution whose values are wanted. A label A whose two
    // values format as 2 and 3 gives "A=2,3"; a row without values gives the label alone.
    std::string text = row.label;
    for (int j = 1; row.values && j <= row.values->count; ++j) {
        const Tree* t = (*row.values)[j];
        text += j == 1 ? "=" : ",";
        if (t && t->valclass == ValueClass::String) {
            const BString* s = e.stringeval(t);
            if (s) text += s->c_str();
            continue;
        }
        BString value;
        p.format_value(t, e, value);
        text += value.c_str();
    }
    return text;
}

void print_line(std::FILE* f, const std::string& text) {
    // A null file means printing is off, so callers need no test of their own.
    if (f) std::fprintf(f, " %s\n", text.c_str());
}

/// The record of the eigenvalue page: pane 1, plot 1, mode 0, sequence 1,
/// "Eigenvalues:", no kind, then its lists with ids 4 to 7.
void write_page_record(PDEData& p, DrawingTarget* drawing) {
    // The group header must already be in the file; only the page's record is written here, and
    // only while the file is open for writing.
    if (!p.plot_file || p.plot_file->state != BFile::writing) return;
    BFile& f = *p.plot_file;
    f.write_i16(1);
    f.write_i16(1);
    f.write_i16(0);
    f.write_i16(1);
    f.write_cstring("Eigenvalues:");
    f.write_i16(0);
    if (drawing) {
        drawing->writeplot(f, 1);
    } else {
        // Without a drawing the page still stores its four (empty) lists.
        for (int k = 0; k < 4; ++k) {
            f.write_i32(0x0001002A);
            f.write_i32(4 + k);
            f.write_i32(0);
        }
    }
}

}  // namespace

PDEData::SpareDrawing::~SpareDrawing() {
    // The drawing came from the maker, so it goes back to the maker and is not deleted here.
    if (drawing) {
        if (PlotDrawingMaker* maker = plot_drawing_maker()) maker->destroy(drawing);
        drawing = nullptr;
    }
}

// A stationary run reads like "demo:  Grid#3  P2  Nodes=500 Cells=900 RMS Err=0.001"; a time run
// has cycle, time and step in place of the grid number. Without a mesh both counts are 0.
void DoPlot::status_line(PDEData& p, BString& text) {
    std::string s = p.job_name.c_str();
    s += ":  ";
    if (p.time_dependent) {
        s += "Cycle=" + std::to_string(p.cycle) + "  Time=" + shortest("%g", p.current_time) +
             "  dt=" + shortest("%g", p.time_step);
    } else {
        s += "Grid#" + std::to_string(p.grid_number);
    }
    s += "  P" + std::to_string(p.order_in_use);
    s += "  Nodes=" + std::to_string(p.mesh ? p.mesh->node_count() : 0);
    s += " Cells=" + std::to_string(p.mesh ? p.mesh->cell_count() : 0);
    s += " RMS Err=" + shortest("%g", p.rms_error);
    text.assign(s.c_str());
}

// Defined with the driver.
void bind_mode_solutions(PDEData& p);

void DoPlot::eig_list(PDEData& p, bool dump) {
    TRACE("DoPlot::eig_list");
    // The mode loop below reads p.mode_solutions, so the solver's sets are bound before it.
    bind_mode_solutions(p);
    const int thread = thread_index();
    SolutionSet* shown = p.current_solution ? p.current_solution : &p.uset;
    BorrowedEvaluator held(thread);
    if (p.mesh) {
        held->bind_mesh(p.mesh->element_mesh());
    } else {
        held->attach(p.handle);
    }
    // The rows that do not change with the mode are evaluated on this set; the mode loop moves the
    // same evaluator on to each mode's own.
    held->set_solution(shown, 0);
    /// The summary's print file, put in place when the page is done.
    struct PrintFile {
        std::FILE* f = nullptr;
    } hold;
    // Built while the file pointer is still null. `hold` is declared first, so it outlives the
    // guard, which runs at each exit from here on, exceptions included.
    PlotOutput::Guard finish(hold.f);
    Evaluator& e = *held;

    Plot* summary = p.modal_summary;
    const PlotStyle& style = summary ? summary->style : p.eigen_page.style;
    DrawingTarget* D = nullptr;
    if (summary) {
        D = summary->drawing;
        if (summary->print) {
            hold.f = summary->get_print_file(summary->draw_count);
            if (hold.f) summary->print_header(hold.f, summary->report_names.count);
        }
    } else {
        // Made on first use and kept in the problem for later calls. With no maker D stays null:
        // the drawing calls are skipped, but the mode loop and the file record still run.
        if (!p.eigen_page.drawing) {
            if (PlotDrawingMaker* maker = plot_drawing_maker()) {
                p.eigen_page.drawing = maker->make(p.eigen_page.style);
            }
        }
        D = p.eigen_page.drawing;
    }

    if (D) {
        // The page is spread over separate lists: 3 for the header, 4 for the footer and 1 for the
        // body. Each gets its own window, so coordinates do not carry over from one to the next.
        D->select_list(3);
        D->set_window(DRect2{0, 0, 1, 2}, false);
        D->unclip();
        D->txfont(static_cast<int>(style.header_size), style.text_style, 0);
        D->txcolor(style.text_color, 0);
        D->txcenter(0, 0);
        D->text(DPoint2{0, 0.3}, p.title.c_str());
        D->txcenter(1, 0);
        D->text(DPoint2{1, 1}, p.run_time_stamp.c_str());
        D->text(DPoint2{1, 0}, global_data().title_and_version.c_str());

        D->select_list(4);
        D->set_window(DRect2{0, 0, 1, 3}, false);
        D->unclip();
        D->txfont(static_cast<int>(style.footer_size), style.text_style, 0);
        D->txcolor(style.text_color, 0);
        D->txcenter(0, 0);
        BString footer, scratch;
        // Goes through footer_text rather than status_line, so that an installed footer source
        // also applies to this page.
        footer_text(p, footer, scratch);
        D->text(DPoint2{0, 2}, footer.c_str());
    }

    // n is both the font size and the height of the body window, which makes one unit of y one
    // text line. The summary's own font replaces the title size only when it is positive.
    int n = static_cast<int>(style.title_size);
    if (summary && summary->font > 0) n = summary->font;
    if (D) {
        D->select_list(1);
        D->txfont(n, style.text_style, 0);
        D->set_window(DRect2{0, 0, static_cast<double>(n), static_cast<double>(n)}, false);
        D->unclip();
        D->txcolor(style.text_color, 0);
        D->txcenter(0, 0);
    }
    // Does nothing without a drawing, so the layout below runs the same in both cases and the
    // print file still gets its lines.
    auto put = [&](double x, double y, const std::string& text) {
        if (D) D->text(DPoint2{x, y}, text.c_str());
    };
    const char* heading =
        summary && summary->titles.count >= 1 ? summary->titles[1].c_str() : "Eigenvalues:";
    put(1, n - 2, heading);

    std::vector<ReportRow> rows;
    // Without a summary each eigenvalue line starts with its mode number. With one, the prefix is
    // switched on only if some row changes with the mode.
    bool prefix = true;
    double y = n - 3;
    if (summary) {
        prefix = false;
        // Has to come before the loop below, which reads the value classes, and before the rows
        // are formatted.
        if (p.handle) reclassify_rows(p, *summary);
        for (int k = 1; k <= summary->report_names.count; ++k) {
            ReportRow row;
            row.label = summary->report_names[k].c_str();
            row.values =
                k <= summary->report_values.count ? &summary->report_values.rows[k] : nullptr;
            for (int j = 1; row.values && j <= row.values->count; ++j) {
                const Tree* t = (*row.values)[j];
                // One value that depends on the mode moves the whole row into the mode lines.
                if (ModeDependence(p).of(t)) row.by_mode = true;
                if (t && t->valclass == ValueClass::String) row.label.clear();
            }
            if (row.by_mode) prefix = true;
            rows.push_back(row);
        }
        // One line lower than without a summary, which leaves a gap under the heading. With n = 24
        // the heading is at 22 and two fixed rows are at 20 and 19; the extra step after them puts
        // the first mode at 17.
        y = n - 4;
        bool any_global = false;
        for (const ReportRow& row : rows) {
            if (row.by_mode) continue;
            const std::string text = row_text(p, row, e);
            put(1, y, text);
            print_line(hold.f, text);
            y -= 1;
            any_global = true;
        }
        if (any_global) y -= 1;
    }

    // Later columns start at this height too, level with the first mode and below the fixed rows.
    const double top = y;
    double x = 1;
    for (int m = 1; m <= p.MODES; ++m) {
        std::string text;
        if (prefix) {
            char head[32];
            std::snprintf(head, sizeof head, "Mode %3d: ", m);
            text = head;
        }
        if (summary) {
            p.eigenmode = m;
            // The solution is changed and the old fits are made stale before validate_fits runs;
            // otherwise the rows would show integrals and other items of the previous mode. A mode
            // without a bound set uses the shown solution.
            SolutionSet* set = m < static_cast<int>(p.mode_solutions.size())
                                   ? p.mode_solutions[static_cast<size_t>(m)]
                                   : shown;
            e.set_solution(set, 0);
            Fit::invalidate_fits(p, 3, false);
            Fit::validate_fits(p, summary->fits, e);
            bool any = false;
            for (const ReportRow& row : rows) {
                if (!row.by_mode) continue;
                text += row_text(p, row, e) + "  ";
                any = true;
            }
            // With no row that depends on the mode nothing is drawn or printed, and the line
            // position stays where it was.
            if (!any) continue;
        } else {
            BString re;
            // A mode beyond the stored eigenvalues is written as 0. Complex runs write the pair as
            // (real,imaginary), with the imaginary part guarded in the same way.
            re.format_double(p.digits, false, false,
                             m <= p.eigenvalues_real.length ? p.eigenvalues_real[m] : 0);
            if (p.complex_eigenvalues) {
                BString im;
                im.format_double(p.digits, false, false,
                                 m <= p.eigenvalues_imag.length ? p.eigenvalues_imag[m] : 0);
                text += std::string("(") + re.c_str() + "," + im.c_str() + ")";
            } else {
                text += re.c_str();
            }
        }
        put(x, y, text);
        print_line(hold.f, text);
        // Starts a new column half a window to the right once the next line would fall below 1.
        // With n = 24 and top = 21, modes 1 to 21 fill y = 21 down to 1 at x = 1, and mode 22 goes
        // to x = 13, y = 21.
        if (y - 1 < 1) {
            x += n / 2;
            y = top;
        } else {
            y -= 1;
        }
    }
    if (D) D->swap_redraw();

    // Comes after the drawing is complete, because the record stores the drawing's lists as they
    // stand at this moment.
    if (dump) {
        if (FILE* out = current_context()->out)
            std::fprintf(out, "DUMP PLOT %d %s\n", 1, "Eigenvalues:");
        write_page_record(p, D);
    }
}
