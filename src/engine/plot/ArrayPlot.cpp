// ARRAY plots: the array values of an ELEVATION drawn against the
// geometry's abscissa array, or against their index 1..n.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "domain/DrawingTarget.h"
#include "expr/ArrayEvaluation.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "runtime/BString.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

/// Five to a line, 12 significant digits in 15 places, a line end after the last.
void print_row(FILE* f, const DVector& v) {
    // Indexing is 1-based. Seven values end a line after k = 5 and again at k = 7; with ten values
    // both conditions hold at k = 10, so there is still a single line end. An empty vector prints
    // nothing.
    for (int k = 1; k <= v.length; ++k) {
        print_double(f, 12, 15, v[k]);
        if (k % 5 == 0 || k == v.length) std::fputc('\n', f);
    }
}

/// The tree's array value into out; false for a tree that is not array-valued.
bool eval_array_tree(Evaluator& ev, DVector& out, const Tree* tree) {
    // The class is tested first, so a missing or non-array tree is turned down without being
    // evaluated. After that only result codes 4 and 5 count as an array.
    if (tree == nullptr || tree->valclass != ValueClass::Array) return false;
    const int c = arrays::eval_array(ev, out, tree);
    return c == 4 || c == 5;
}

}  // namespace

// Evaluates and lists the rows first, then draws them. The abscissa is a reference into the plot
// base, so the index values made for a plot without a base remain there after the return.
void Plot::array_plot(PlotRange& r, Evaluator& ev, FILE* print_file) {
    TRACE("Plot::array_plot");
    if (plotbase == nullptr) return;
    PlotBase& pb = *plotbase;
    DVector& x = pb.matrixx;
    const bool given = pb.xtree != nullptr;
    if (given && !eval_array_tree(ev, x, pb.xtree)) {
        Parse_Error(pb.xtree->where, "Illegal Plot Base.");
    }
    // With a null target the evaluation, integrals and printing still run; only the drawing parts
    // are skipped.
    DrawingTarget* D = file_only ? nullptr : drawing;
    if (D != nullptr) {
        D->select_list(2);
        D->title_font(0);
    }
    // The plain listing and the FORMAT output exclude each other: with a format this stays null,
    // and the loop further down writes to the print file itself.
    FILE* f = print && !print_format ? print_file : nullptr;
    if (f != nullptr && given) {
        std::fprintf(f, "\n %s  %d\n", pb.axlabel.c_str(), x.length);
        print_row(f, x);
    }
    const int n = region_exprs.count;
    values.Resize_rows(n, 0);
    integrals.resize(n, n);
    // An inverted range, so that the first value read replaces both ends.
    double ymin = 1e300, ymax = -1e300;
    for (int i = 1; i <= n; ++i) {
        const treeVECTOR& row = region_exprs[i];
        const Tree* tree = row.count >= 1 ? row.items[1] : nullptr;
        if (!eval_array_tree(ev, values[i], tree)) {
            Parse_Error(tree != nullptr ? tree->where : statement_loc, "Illegal Plot Data");
        }
        const int length = values[i].length;
        // Without a base the first row fixes the length for all rows. A first row of 4 values
        // makes the abscissa 1, 2, 3, 4; a second row of 3 is then reported as "(3 : 4)".
        if (!given && i == 1) {
            x.resize(length, length);
            for (int k = 1; k <= length; ++k) x[k] = k;
            if (f != nullptr) {
                std::fprintf(f, "\n index  %d\n", length);
                print_row(f, x);
            }
        } else if (length != x.length) {
            char text[96];
            std::snprintf(text, sizeof text, "ARRAYS are different length (%d : %d)", length,
                          x.length);
            Parse_Error(statement_loc, text);
        }
        for (int k = 1; k <= length; ++k) {
            ymin = std::min(ymin, values[i][k]);
            ymax = std::max(ymax, values[i][k]);
        }
        if (integrate) integrals[i] = simpsint(x, values[i]);
        if (f != nullptr) {
            std::fprintf(f, "\n DATA { %s : %s }\n", titles.count >= 1 ? titles[1].c_str() : "",
                         i <= expr_names.count ? expr_names[i].c_str() : "");
            if (integrate) std::fprintf(f, "{ Integral=%14.10e }\n", integrals[i]);
            print_row(f, values[i]);
        }
    }
    // FORMAT: one line per abscissa index with the values of every row.
    if (print && print_format && print_file != nullptr) {
        // At least one element, so that the pointer handed to print_point has storage behind it
        // even when n is 0.
        std::vector<double> row(static_cast<size_t>(std::max(n, 1)));
        for (int k = 1; k <= x.length; ++k) {
            for (int i = 1; i <= n; ++i) {
                // Moves from the 1-based rows to the 0-based buffer; a row that ends before index
                // k contributes 0.
                row[static_cast<size_t>(i - 1)] = k <= values[i].length ? values[i][k] : 0;
            }
            print_point(print_file, DPoint3{x[k], 0, 0}, DPoint3{x[k], 0, 0}, row.data(), n, format,
                        x[k], 0, format_loc, false);
        }
    }
    if (D == nullptr) return;

    // The window is as many units high as the title size, so one unit is one line. A size of 40
    // puts the heading at 38 and the legend at 36, 35 and so on downwards.
    const int L = static_cast<int>(style.title_size);
    D->set_window(DRect2{0, 0, 20, static_cast<double>(L)}, false);
    D->txcenter(0, 0);
    D->txcolor(style.text_color, 0);
    D->text(DPoint2{1, static_cast<double>(L - 2)}, "ARRAY");
    double line = L - 4;
    for (int i = 1; i <= n; ++i, line -= 1) {
        char text[256];
        // The legend character is made from the same number as the curve's tag below, which ties
        // each name to its curve.
        std::snprintf(text, sizeof text, "%c: %s", DrawingTarget::digit36_char(i),
                      i <= expr_names.count ? expr_names[i].c_str() : "");
        D->txcolor(D->level_color(i, n), 0);
        D->text(DPoint2{1, line}, text);
    }

    double xmin = 1e300, xmax = -1e300;
    for (int k = 1; k <= x.length; ++k) {
        xmin = std::min(xmin, x[k]);
        xmax = std::max(xmax, x[k]);
    }
    DRect2 box{xmin, r.level_min, xmax, r.level_max};
    // The data may widen the requested range but never narrow it: levels 0 to 1 with data from -2
    // to 0.5 give -2 to 1.
    if (!fixed_range) {
        box.ymin = std::min(box.ymin, ymin);
        box.ymax = std::max(box.ymax, ymax);
    }
    // Must come before the first row is addressed, because values[1] does not exist when n is 0.
    // The legend has been written by then.
    if (n == 0 || x.length == 0) return;
    D->select_list(1);
    const bool outer_tag = n > 1 && !notags;
    // The first row goes through line_plot, which takes the box and the axis label; the other rows
    // are added to that plot and so must follow it.
    line_plot(box, x, {&values[1]}, pb.axlabel.c_str(), outer_tag, 0, n);
    for (int j = 2; j <= n; ++j) {
        add_line_plot(x, {&values[j]}, DrawingTarget::digit36_char(j), outer_tag, 0, j - 1, n);
    }
    D->unclip();
}
