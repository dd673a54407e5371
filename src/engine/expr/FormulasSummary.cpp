// The analysis listings: the header and per-tree listings of a debug
// analysis, the summaries of equations, boundary conditions, plots and fit
// items with their node counts and memory, and the closing lines.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "expr/EquationGroup.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/OpTable.h"
#include "expr/Tree.h"
#include "expr/MeshRunLink.h"
#include "expr/PlotExpressions.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"
#include "runtime/SymTable.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"

namespace {

// The memory columns are node counts times this figure, so a tree of 10 nodes is listed as 640. It
// is a fixed estimate, not the measured size of a node.
constexpr int bytes_per_node = 64;

// n must not be negative, because the cast would turn it into a huge length.
void dashes(FILE* f, int n) {
    std::string line(static_cast<size_t>(n), '-');
    std::fprintf(f, "%s\n", line.c_str());
}

// Prefers the name in the variable table and falls back to the name list when the index is outside
// the table or the name there is empty. The result is never null, so it can go straight to strlen
// and printf; index 0 gives an empty string.
const char* name_of_variable(const PDEData& p, int v) {
    if (v >= 1 && v < static_cast<int>(p.variables.size()) && p.variables[v].name.length > 0)
        return p.variables[v].name.c_str();
    if (v >= 1 && v <= p.variable_name_list.count) return p.variable_name_list[v].c_str();
    return "";
}

// An index outside the table counts as not time dependent, so no time rows are listed for it.
bool time_dependent(const PDEData& p, int v) {
    return v >= 1 && v < static_cast<int>(p.variables.size()) && p.variables[v].time_dependent;
}

/// max(8, the longest name of variables 1..n).
int name_width(const PDEData& p, int n) {
    // The result serves as a printf field width: names of 3 and 11 letters give 11, while names of
    // 3 and 5 give 8.
    int w = 8;
    for (int v = 1; v <= n; ++v)
        w = std::max(w, static_cast<int>(std::strlen(name_of_variable(p, v))));
    return w;
}

// Looks at the root only. A stored zero counts as empty just like a null tree, which lets the
// listings leave out Jacobians that vanish.
bool empty_tree(const Tree* t) {
    return !t || t->op == TreeOp::realzero;
}

// Indexes start at 1. An index outside the vector gives null, which nodes() counts as 0, so the
// listings can run over vectors that were never sized.
const Tree* entry(const treeVECTOR& v, int k) {
    return k >= 1 && k <= v.count ? v[k] : nullptr;
}

// Checks the row here and leaves the column to the overload above, since rows may differ in
// length.
const Tree* entry(const treeVECTOR2D& v, int r, int k) {
    return r >= 1 && r <= v.count ? entry(v[r], k) : nullptr;
}

// A size that was never recorded is listed as 0.
int size_of(const LVector& v, int k) {
    return k >= 1 && k <= v.length ? v[k] : 0;
}

int size_of(const LVector2& v, int r, int k) {
    return r >= 1 && r <= v.count ? size_of(v[r], k) : 0;
}

int nodes(const Tree* t) {
    return t ? Tree::count_nodes(t) : 0;
}

const char* bc_summary_name(int kind) {
    static const char* const names[] = {"NOBC", "NAT",   "VAL", "JMP", "VEL", "EXPL", "VPT",
                                        "LPT",  "VELPT", "EQU", "NRM", "TAN", "FIX"};
    return kind >= 0 && kind <= 12 ? names[kind] : "???";
}

// The listing goes to the output file of the given thread's context. It can be null, and the
// callers then return without printing.
FILE* debug_file(int16_t thread) {
    return current_context(thread)->out;
}

}  // namespace

// Ends a row whose columns the caller has already written without a line break. With coded_text
// only the line break is written, so the counts still appear but the definition does not.
void Formulas::print_summary_tree(FILE* f, const Tree* tree) {
    const PDEData& p = problem();
    if (p.coded_text) {
        std::fputs("\n", f);
    } else if (p.FULLTREES) {
        Tree::print_tree(tree, f, "");
    } else {
        Tree::pretty_print(tree, f, " : ", "\n");
    }
}

// Writes one tree under a heading that drops what does not apply: a region or second variable
// below 1 is left out. With label L, variable U and w = 0, region 3 gives "REGION 3 L [U]", and
// region 0 gives "L [U]".
void Formulas::dbeqn(int v, int r, int w, const Tree* tree, const char* label) {
    const PDEData& p = problem();
    if (p.coded_text) return;
    FILE* f = debug_file(thread);
    if (!f) return;
    // snprintf cuts a heading that would not fit, so long names cannot overrun the buffer.
    char heading[512];
    const char* a = name_of_variable(p, v);
    const char* b = name_of_variable(p, w);
    if (r < 1 && w < 1)
        std::snprintf(heading, sizeof heading, "%s [%s]\n", label, a);
    else if (r < 1)
        std::snprintf(heading, sizeof heading, "%s [%s][%s]\n", label, a, b);
    else if (w < 1)
        std::snprintf(heading, sizeof heading, "REGION %d %s [%s]\n", r, label, a);
    else
        std::snprintf(heading, sizeof heading, "REGION %d %s [%s][%s]\n", r, label, a, b);
    Tree::pretty_print(tree, f, heading, "\n");
}

void Formulas::print_listing_header(FILE* f) {
    const PDEData& p = problem();
    // Tells the reader of the listing whether definitions are held back: with 1, the rows of the
    // later summaries end after their counts.
    std::fprintf(f, "ENCRYPTED=%d\n", p.coded_text ? 1 : 0);
    static const char* const lines[] = {
        "\n----------- EQUATION ANALYSIS ---------------\n",
        "Equations in the following listings are presented as computation trees turned "
        "sideways.\n",
        "Columns represent levels of the Tree, and are delimited by '|'\n",
        "In this representation, the expression a+b*c appears as:\n",
        "|   + |   * |   C\n",
        "            |   B\n",
        "      |   A\n",
        "Derivatives are represented by appending a dot and the differentiated coordinate.\n",
        "The operator <V> represents volume integration weighted by basis function.\n",
        "A dotted volume integral represents volume integration weighted by the indicated\n",
        "derivative of the basis function.\n",
        "The operator <S.c> represents surface integration weighted by the indicated\n",
        "direction cosine.\n",
        "Vector components are listed top to bottom as Z,Y,X, so that turning\n",
        "the Tree sideways produces X,Y,Z left to right.\n\n\n",
    };
    for (const char* line : lines) std::fputs(line, f);
}

// Lists to the thread's debug file and does nothing when there is none. The overload with a file
// argument does the work and can write to any open file.
void Formulas::summarize_equations() {
    FILE* f = debug_file(thread);
    if (!f) return;
    summarize_equations(f, false);
    // The log-flush switch flushes after each summary.
    if (Log::flush_switch()) std::fflush(f);
}

// Goes group by group, and within a group equation by equation: first the equation as parsed, then
// its analysed trees, region by region for field equations. The parameters each equation refers to
// come at the end.
void Formulas::summarize_equations(FILE* f, bool) {
    PDEData& p = problem();
    const int n = p.variable_count;
    const int width = name_width(p, n);
    std::fputs(
        "\n==========================\nSUMMARIZE EQUATIONS\n==========================\n"
        "In the following equation definitions\n"
        "Derivatives are represented by appending a dot and the differentiated coordinate.\n"
        "The operator <V> represents volume integration. \n<Vb> is weighted by basis function.\n"
        "<Vu> is weighted by the upwind modifer. \n<Vbu> is weighted by both.\n"
        "A dotted volume integral (eg, <Vb.x>) represents volume integration weighted by the "
        "indicated\n"
        "derivative of the basis function.\n"
        "'tri3', 'tet20', etc., represents a basis function in the indicated basis.\n"
        "The operator <S.c> represents surface integration weighted by the indicated\n"
        "direction cosine.\n\n",
        f);
    dashes(f, 98);
    const int regions = formulas_region_count(p);
    // Counts the variables from first_global to the last. With 7 variables and first_global 6
    // there are 2; with first_global 8 there are none and the loops over them do not run.
    const int globals = n - p.first_global + 1;
    // Row for a tree that depends on no particular variable. It leaves the line open, since
    // print_summary_tree writes the definition and the line break.
    auto first_line = [&](const char* label, int base, const Tree* t) {
        std::fprintf(f, "%*s %*s %10d %10d %10d", width * 2 + 15, " ", 16, label, base, nodes(t),
                     nodes(t) * bytes_per_node);
        print_summary_tree(f, t);
    };
    // The indent is shorter by the name column, so the labels line up with first_line: at width 8,
    // 22 + 1 + 8 = 31 columns, the same as 8 * 2 + 15.
    auto second_line = [&](const char* name, const char* label, int base, const Tree* t) {
        std::fprintf(f, "%*s %*s %*s %10d %10d %10d", width + 14, " ", width, name, 16, label, base,
                     nodes(t), nodes(t) * bytes_per_node);
        print_summary_tree(f, t);
    };
    for (int g = 1; g <= p.group_list.count; ++g) {
        const EquationGroup& group = p.group_list.at(g);
        NVector vars, eqs;
        bool nonlinear = false;
        // Tested before the heading is written, so a group that gives no coupled variables leaves
        // no trace in the listing.
        if (!group.coupled_vars(vars, eqs, nonlinear)) continue;
        const char* heading = group.type == 2   ? "\nTHEN EQUATIONS\n--------------------\n"
                              : group.type == 4 ? "\nFINAL EQUATIONS\n--------------------\n"
                              : group.type == 8 ? "\nINITIAL EQUATIONS\n--------------------\n"
                                                : "\nPRIMARY EQUATIONS\n--------------------\n";
        std::fputs(heading, f);
        std::fprintf(f, "%*s %*s %*s %*s %*s\n", width + 7, "DEFINES", 5, "REGION/", width,
                     "DEPENDS", 26, "BASE", 10, "CSE");
        std::fprintf(f, "EQUATION %*s %*s %*s %*s %*s %*s %*s %*s\n", width - 2, "VAR", 6, "BLOCK",
                     width + 1, "ON VAR", 15, "FUNCTION", 11, "COMPLEXITY", 10, "COMPLEXITY", 9,
                     "MEMORY", 20, "DEFINITION");
        dashes(f, 110);
        for (int i = 1; i <= eqs.length; ++i) {
            if (eqs[i] < 1 || eqs[i] > equations.count) continue;
            const Equation& e = equations.at(eqs[i]);
            // Equations of kind 3 are left out, but i still counts them, so the numbers within a
            // group can have gaps.
            if (e.kind == 3) continue;
            const int v = e.variable;
            const bool global = e.kind == 2;
            if (global) {
                std::fprintf(f, "%6d %*s %*s %*s  %*s ", i, width, name_of_variable(p, v),
                             width + 7, " ", 16, "Global Equation", 30, " ");
                print_summary_tree(f, e.tree);
                // The global trees are listed with a base size of 0, since no such count is read
                // for them.
                first_line("Space Galerkin", 0, e.global_space_galerkin);
                if (time_dependent(p, v)) first_line("Time Galerkin", 0, e.global_time_galerkin);
                for (int l = 1; l <= globals; ++l) {
                    // The global Jacobians are stored by place among the globals, not by variable
                    // number: with first_global 6, entry 2 belongs to variable 7.
                    const char* gname = name_of_variable(p, p.first_global + l - 1);
                    second_line(gname, "Space Jacobian", 0, entry(e.global_space_jacobian, l));
                    if (time_dependent(p, v))
                        second_line(gname, "Time Jacobian", 0, entry(e.global_time_jacobian, l));
                }
            } else {
                std::fprintf(f, "%6d %*s %*s %*s %*s ", i, width, name_of_variable(p, v), width + 7,
                             " ", 16, "Generic Equation", 31, " ");
                print_summary_tree(f, e.tree);
            }
            for (int r = 1; r <= regions; ++r) {
                // Excluded and void regions get no rows at all, for global equations too.
                if (!formulas_included(p, r) || formulas_void(p, r)) continue;
                if (!global) {
                    first_line("LHS Equation", size_of(e.lhs_size, r), entry(e.lhs, r));
                    first_line("Source", size_of(e.source_size, r), entry(e.source, r));
                    first_line("Space Galerkin", size_of(e.galerkin_size, r),
                               entry(e.space_galerkin, r));
                    if (time_dependent(p, v))
                        first_line("Time Galerkin", 0, entry(e.time_galerkin, r));
                }
                if (!global || n > 0) {
                    for (int u = 1; u <= n; ++u) {
                        // An absent or zero Jacobian is skipped, except that of a field equation
                        // by its own variable, which is then listed with 0 nodes. For a global
                        // equation every empty one is skipped.
                        const Tree* J = entry(e.space_jacobian, r, u);
                        // A field equation's own Jacobian is always listed.
                        if (empty_tree(J) && (global || u != v)) continue;
                        second_line(name_of_variable(p, u), "Space Jacobian",
                                    global ? 0 : size_of(e.jacobian_size, r, u), J);
                    }
                    if (time_dependent(p, v) && r <= e.time_jacobian.count) {
                        for (int u = 1; u <= n; ++u) {
                            const Tree* J = entry(e.time_jacobian, r, u);
                            if (empty_tree(J)) continue;
                            second_line(name_of_variable(p, u), "Time Jacobian", 0, J);
                        }
                    }
                }
                // Surface terms are listed for field equations only. The Galerkin row appears even
                // when its tree is empty, while empty Jacobians are dropped. Its label is written
                // into the format and is 16 characters long, so the columns still match
                // first_line.
                if (!global) {
                    const Tree* S = entry(e.surface_galerkin, r);
                    std::fprintf(f, "%*s Surface Galerkin %10d %10d %10d", width * 2 + 15, " ",
                                 size_of(e.surface_size, r), nodes(S), nodes(S) * bytes_per_node);
                    print_summary_tree(f, S);
                    for (int u = 1; u <= n; ++u) {
                        const Tree* J = entry(e.surface_jacobian, r, u);
                        if (empty_tree(J)) continue;
                        second_line(name_of_variable(p, u), "Surface Jacobian",
                                    size_of(e.surface_jacobian_size, r, u), J);
                    }
                }
            }
            std::fputs("\n", f);
        }
    }
    // Parameter names are held back along with the definitions when coded_text is set.
    if (!p.coded_text && p.definitions) {
        bool printed = false;
        for (int i = 1; i <= equations.count; ++i) {
            const Equation& e = equations.at(i);
            if (e.kind == 3 || e.param_refs.length == 0) continue;
            // This number is the place in the whole equation table, unlike the row numbers above,
            // which restart in each group.
            std::fprintf(f, "\nEQUATION %d PARAMETER DEPENDENCIES:\n", i);
            // Starts at 0 for each equation, because its names begin on a fresh line after the
            // heading.
            int column = 0;
            for (int k = 1; k <= e.param_refs.length; ++k)
                p.definitions->print_name_column(f, e.param_refs[k], 0, column);
            printed = true;
        }
        if (printed) std::fputs("\n", f);
    }
}

void Formulas::summarize_bcs() {
    FILE* f = debug_file(thread);
    if (!f) return;
    summarize_bcs(f, false);
    // The log-flush switch flushes after each summary.
    if (Log::flush_switch()) std::fflush(f);
}

// Lists the conditions with their residual and Jacobian trees. For a moving 2-D mesh it then looks
// for edges where a mover has no condition; those messages go to the job log, not to f.
void Formulas::summarize_bcs(FILE* f, bool) {
    PDEData& p = problem();
    const int fields = formulas_field_count(p);
    const int width = name_width(p, fields);
    std::fputs(
        "\n========================================================\n     SUMMARIZE BOUNDARY "
        "CONDITIONS\n========================================================\n",
        f);
    const BCSetList* bcs = p.bc_table;
    if (bcs) bcs->tags.print(f, p);
    std::fputs("\n", f);
    std::fprintf(f, "    BC  KIND %*s %*s %*s     FUNCTION  COMPLEXITY    MEMORY    DEFINITION\n",
                 width + 1, "DEFINES", 5, "REGION", width, "DEPENDS");
    dashes(f, 101);
    // Without a condition table the titles are still printed, but the check of the mesh movers
    // below is skipped as well.
    if (!bcs) return;
    for (int j = 1; j <= bcs->count; ++j) {
        const BCRecord& b = (*bcs)[j];
        const char* kind = bc_summary_name(b.kind);
        const char* var = name_of_variable(p, b.variable);
        if (b.kind == bc_explicit) {
            // Not analysed: the parsed expression and its size stand in.
            const int size = nodes(b.expression);
            std::fprintf(f, "%6d", j);
            std::fprintf(f, " %5s %*s   %5d                       %10d %10d", kind, width, var, 0,
                         size, size * bytes_per_node);
            print_summary_tree(f, b.expression);
        }
        // The condition's number goes on its first listed region only. Void regions are skipped
        // before the flag is cleared, so if the first of three regions is void, the number appears
        // with the second.
        bool first = true;
        for (int k = 1; k <= b.regions.length; ++k) {
            if (formulas_void(p, b.regions[k])) continue;
            if (first)
                std::fprintf(f, "%6d", j);
            else
                std::fputs("      ", f);
            first = false;
            // The trees are stored by place in b.regions, not by region number: with regions 4 and
            // 7, k = 2 tests region 7 for void and reads tree 2.
            const Tree* R = entry(b.residual_trees, k);
            std::fprintf(f, " %5s %*s   %5d         Surf Galerkin %10d %10d", kind, width, var, k,
                         nodes(R), nodes(R) * bytes_per_node);
            print_summary_tree(f, R);
            for (int u = 1; u <= p.variable_count; ++u) {
                const Tree* J = entry(b.jacobian_trees, k, u);
                if (empty_tree(J)) continue;
                std::fprintf(f, "%*s %*s   Surf Jacobian %10d %10d", width + 18, " ", width,
                             name_of_variable(p, u), nodes(J), nodes(J) * bytes_per_node);
                print_summary_tree(f, J);
            }
        }
    }
    // A moving mesh needs a condition on every edge where a coupled variable has one.
    if (!p.MOVING || p.dimension != 2) return;
    const Domain* d = formulas_domain(p);
    if (!d) return;
    // Each tag set holds one condition index per variable. Suppose set 2 has a condition for
    // variable 1 but none for mover 3, and 3 is coupled to 1: every edge that uses set 2 is then
    // reported.
    for (int s = 1; s <= bcs->tags.count; ++s) {
        const NVector& set = bcs->tags[s];
        // A set may be shorter than the number of fields; a variable beyond its end counts as
        // having no condition.
        auto tag = [&](int v) { return v >= 1 && v <= set.length ? set[v] : 0; };
        for (int i = 1; i <= fields; ++i) {
            if (i >= static_cast<int>(p.variables.size()) || p.variables[i].move_coord <= 0)
                continue;
            if (tag(i) != 0) continue;
            for (int j = 1; j <= fields; ++j) {
                // The bounds are tested first because the coupling table may hold fewer rows or
                // columns than there are fields; a pair outside it counts as uncoupled.
                const bool coupled = i < static_cast<int>(p.coupling.size()) &&
                                     j < static_cast<int>(p.coupling[i].size()) && p.coupling[i][j];
                if (!coupled || tag(j) == 0) continue;
                // One message is written per edge and coupled variable, so an edge is named twice
                // when two coupled variables have conditions there.
                for (int e = 1; e <= d->edges.count; ++e) {
                    if (d->edges[e]->bcset != s) continue;
                    char text[400];
                    std::snprintf(text, sizeof text,
                                  "Mesh mover %s needs a Boundary condition on Edge %d.\nIt is not "
                                  "uniquely defined by BC on %s\n",
                                  name_of_variable(p, i), e, name_of_variable(p, j));
                    const MeshRunLink& link = mesh_run_link();
                    // The hook is optional; without it the message goes to the problem's own log.
                    if (link.job_log)
                        link.job_log(p, text, false);
                    else
                        p.log(text);
                }
            }
        }
    }
}

void Formulas::summarize_plots() {
    FILE* f = debug_file(thread);
    if (!f) return;
    summarize_plots(f);
    // The log-flush switch flushes after each summary.
    if (Log::flush_switch()) std::fflush(f);
}

// Reads the trees, sizes and report values that build_plots stores, so it has rows to show only
// after that has run.
void Formulas::summarize_plots(FILE* f) {
    PDEData& p = problem();
    std::fputs(
        "\n===============================\n  SUMMARIZE PLOTS\n===============================\n",
        f);
    std::fputs("                      REGION/       BASE        CSE\n", f);
    std::fputs("  PLOT    TYPE     COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY    DEFINITION\n",
               f);
    dashes(f, 78);
    const int regions = formulas_region_count(p);
    const PlotExpressionList& plots = p;
    for (int n = 1; n <= plots.plot_count(); ++n) {
        const PlotExpressions& plot = *plots.plot_expressions(n);
        const char* kind = plot_kind_name(plot.kind);
        // Plots of these two kinds get a row with number and type only, but any reports they carry
        // are still listed below.
        if (plot.kind == 11 || plot.kind == 12) {
            std::fprintf(f, "%6d %11.11s\n", n, kind);
        } else {
            // Shared by all expressions of the plot, so number and type are printed once even when
            // several expressions follow.
            bool first = true;
            // A plot without regional parameters is listed through region 1 alone, shown as
            // compartment 0. With a regional parameter and 4 regions, the rows run from 1 to 4.
            const int last = plot.compartment ? regions : 1;
            for (int i = 1; i <= plot.region_exprs.count; ++i) {
                for (int m = 1; m <= last; ++m) {
                    if (!formulas_included(p, m)) continue;
                    const Tree* t = entry(plot.region_exprs, i, m);
                    const int c = plot.compartment ? m : 0;
                    const int base = size_of(plot.plot_sizes, i, m);
                    if (first)
                        std::fprintf(f, "%6d %11.11s %10d %10d %10d %12d", n, kind, c, base,
                                     nodes(t), nodes(t) * bytes_per_node);
                    else
                        std::fprintf(f, "                   %10d %10d %10d %12d", c, base, nodes(t),
                                     nodes(t) * bytes_per_node);
                    first = false;
                    print_summary_tree(f, t);
                }
            }
        }
        for (int g = 1; g <= plot.report_values.count; ++g) {
            for (int k = 1; k <= plot.report_values[g].count; ++k) {
                const Tree* t = plot.report_values[g][k];
                // No base size is kept for reports, so the parsed expression is counted here and
                // set beside the analysed tree.
                const Tree* parsed = entry(plot.report_exprs, g, k);
                std::fprintf(f, "             Report  %8d %10d %10d %12d", 0, nodes(parsed),
                             nodes(t), nodes(t) * bytes_per_node);
                print_summary_tree(f, t);
            }
        }
    }
}

void Formulas::summarize_fits() {
    FILE* f = debug_file(thread);
    if (!f) return;
    summarize_fits(f);
    // The log-flush switch flushes after each summary.
    if (Log::flush_switch()) std::fflush(f);
}

// Lists each fit item with its tree in every region it covers. With no items it returns before the
// titles, so the section does not appear at all.
void Formulas::summarize_fits(FILE* f) {
    if (fits.count == 0) return;
    PDEData& p = problem();
    std::fputs(
        "\n================================\nSUMMARIZE FITS AND "
        "INTEGRALS\n=================================\n",
        f);
    std::fputs("                             REGION/       BASE        CSE\n", f);
    std::fputs(
        "    FIT         KIND       COMPARTMENT  COMPLEXITY  COMPLEXITY  MEMORY  DEFINITION\n", f);
    dashes(f, 89);
    const int regions = formulas_region_count(p);
    for (int i = 1; i <= fits.count; ++i) {
        const FitItem& item = *fits.items[i];
        // An empty region set means that the item covers all regions; otherwise only the regions
        // set in it are listed.
        const bool all = item.region_set.count() == 0;
        // Later rows replace the item's number and operator with 27 blanks, which is 6 + 1 + 20
        // columns, so the region column stays in line.
        bool first = true;
        for (int r = 1; r <= regions; ++r) {
            if (!formulas_included(p, r) || (!all && !item.region_set.test(r))) continue;
            const Tree* t = entry(item.region_trees, r);
            if (first)
                std::fprintf(f, "%6d %20s %7d %11d %10d %10d   ", i,
                             OpTable::op_name(static_cast<TreeOp>(item.op)), r, item.nodes_before(),
                             nodes(t), nodes(t) * bytes_per_node);
            else
                std::fprintf(f, "%*s %7d %11d %10d %10d   ", 27, " ", r, item.nodes_before(),
                             nodes(t), nodes(t) * bytes_per_node);
            first = false;
            // Asked to print without a line break of its own, so the one below ends the row
            // whether or not the definition is shown.
            if (!p.coded_text)
                Tree::pretty_print(t, f, item.function_argument ? "  : (Dynamic)" : "  : ", "");
            std::fputs("\n", f);
        }
    }
}

// Must come after the analyses that record parameter references, since any parameter not yet in
// the table's reference list is printed as unused.
void Formulas::print_closing(FILE* f) {
    PDEData& p = problem();
    std::fprintf(f, "\n\n=== %d STORED COMMON SUBEXPRESSIONS === \n\n",
                 p.common_subexpressions.length);
    std::fputs("\n==UNUSED== PARAMETER DEFINITIONS:\n", f);
    const class Parameter* table = p.definitions;
    if (table) {
        int printed = 0;
        for (int k = 1; k <= table->count; ++k) {
            const bool used = std::find(table->references.begin(), table->references.end(),
                                        static_cast<uint16_t>(k)) != table->references.end();
            if (used) continue;
            const ParameterRecord& record = table->record(k);
            const char* name = record.ident ? record.ident->name.c_str() : "";
            // printf pads a short name but does not cut a long one, so the greater of the two
            // lengths is what was really printed; the 1 added below is the leading blank.
            const int w = std::max(table->name_width, static_cast<int>(std::strlen(name)));
            std::fprintf(f, " %*s", table->name_width, name);
            printed += w + 1;
            // Breaks the line after the name that passes 120 columns. With a name width of 12 each
            // name takes 13, so nine reach 117 and the tenth, at 130, ends the line.
            if (printed > 120) {
                std::fputs("\n", f);
                printed = 0;
            }
        }
    }
    std::fputs("\n", f);
}
