// REGULAR_MESH over table surfaces: every sheet of the extrusion resampled
// on one rectilinear grid, which becomes a table of the run behind the
// sheet's surface functions, so that all sheets mesh alike.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/DataTables.h"
#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

// Samples the height of every extrusion sheet on one shared x-y grid and swaps the sheet's region
// surfaces for lookups in the resulting table. table_sheets gathers the interior coordinates of
// linear source tables, and grid_lines adds the bounds, sorts, fills wide gaps and thins crowded
// lines. All heights are evaluated before any surface tree is replaced, then merged from the
// bottom sheet upward, and only after that are tables and new trees installed.
std::vector<double> DomainSpec::grid_lines(double lo, double hi, double spacing,
                                           std::vector<double> lines) {
    lines.push_back(lo);
    lines.push_back(hi);
    std::sort(lines.begin(), lines.end());
    // The negated test also catches NaN. Without a positive spacing the sorted lines go back
    // unfilled and unthinned, duplicates included.
    if (!(spacing > 0)) return lines;
    std::vector<double> filled;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            const double a = lines[i - 1], gap = lines[i] - a;
            if (gap > 1.2 * spacing) {
                const int n = static_cast<int>(std::ceil(gap / spacing));
                for (int q = 1; q < n; ++q) filled.push_back(a + gap * q / n);
            }
        }
        filled.push_back(lines[i]);
    }
    std::vector<double> kept;
    for (size_t i = 0; i < filled.size(); ++i) {
        const bool last = i + 1 == filled.size();
        if (!kept.empty() && filled[i] - kept.back() < 0.1 * spacing) {
            // The last line stays in place of the one before it.
            if (!last) continue;
            // The size test protects the lower bound from being popped. Both bounds therefore
            // survive and at least two lines come back, which table_sheets needs for its cell
            // widths.
            if (kept.size() > 1) kept.pop_back();
        }
        kept.push_back(filled[i]);
    }
    return kept;
}

void DomainSpec::table_sheets(Evaluator& evaluator) {
    TRACE("DomainSpec::table_sheets");
    PDEData* run = problem();
    if (!run || !run->tables || !run->definitions)
        Exec_Error("table_sheets: the run has no tables");
    const int32_t S = sheet_domains.count;
    const DBounds& b = tolerance.bounds;
    // The finer of the common and the per-axis count wins, and the 1 prevents division by zero.
    // NGRID 10 with NGRIDX 25 over a width of 5 gives 0.2.
    const double dx = b.size.x / std::max({run->NGRID, run->NGRIDX, 1});
    const double dy = b.size.y / std::max({run->NGRID, run->NGRIDY, 1});

    std::vector<double> xs, ys;
    for (int32_t k = 1; k <= S; ++k) {
        const Table* t = sheet_domains[k]->surface_source_table;
        if (!t) continue;
        // A spline table adds no grid lines here, but its sheet is still sampled and replaced
        // below.
        if (t->spline) {
            Dialog::askok(nullptr, "", "NOT A LINEAR TABLE!", dialog_information);
            continue;
        }
        for (double x : t->coordinates[0]) {
            // Strict comparisons leave out the bounds, which grid_lines adds itself.
            if (x > b.min.x && x < b.max.x) xs.push_back(x);
        }
        for (double y : t->coordinates[1]) {
            if (y > b.min.y && y < b.max.y) ys.push_back(y);
        }
    }
    const std::vector<double> xc = grid_lines(b.min.x, b.max.x, dx, xs);
    const std::vector<double> yc = grid_lines(b.min.y, b.max.y, dy, ys);
    const size_t nx = xc.size(), ny = yc.size();

    // Heights per sheet, x fastest.
    std::vector<std::vector<double>> f2(static_cast<size_t>(S) + 1);
    for (int32_t k = 1; k <= S; ++k) {
        Domain& D = *sheet_domains[k];
        std::vector<double>& h = f2[static_cast<size_t>(k)];
        h.assign(nx * ny, 0);
        for (size_t j = 0; j < ny; ++j) {
            for (size_t i = 0; i < nx; ++i) {
                // The last grid line has no cell ahead of it, so it takes the width of the cell
                // behind.
                const double gx = i + 1 < nx ? xc[i + 1] - xc[i] : xc[i] - xc[i - 1];
                const double gy = j + 1 < ny ? yc[j + 1] - yc[j] : yc[j] - yc[j - 1];
                const DPoint3 p{xc[i], yc[j], 0};
                const int32_t r = D.find_region(p, 0.01 * gx, 0.01 * gy);
                // At z = 0 a surface of the form z - f(x, y) evaluates to -f, so the negation
                // below yields the height: z - 3 gives 3. A point without a region uses the
                // sheet's own expression, or height 0 if there is none.
                double z = 0;
                if (r > 0) {
                    z = -D.surface_value(r, p, evaluator);
                } else if (D.surface_expression) {
                    evaluator.locator->x = p.x;
                    evaluator.locator->y = p.y;
                    evaluator.locator->z = 0;
                    z = -evaluator.eval_root(D.surface_expression);
                }
                h[j * nx + i] = z;
            }
        }
    }
    // Sheets closer than the merge distance coincide.
    const double tol = tolerance.gridlock;
    for (int32_t k = 1; k < S; ++k) {
        std::vector<double>& lower = f2[static_cast<size_t>(k)];
        std::vector<double>& upper = f2[static_cast<size_t>(k + 1)];
        for (size_t q = 0; q < lower.size(); ++q) {
            // Each sheet is compared with the already adjusted one below, so the order must stay
            // bottom to top. With tol 0.1, heights 1, 1.05 and 1.12 become 1, 1 and 1.12. An upper
            // sheet that dips under the lower one is lifted onto it.
            if (upper[q] < lower[q] + tol) upper[q] = lower[q];
        }
    }

    const char* job = run->run_host().job_name();
    const std::string base = job && *job ? job : run->job_name.c_str();
    for (int32_t k = 1; k <= S; ++k) {
        Domain& D = *sheet_domains[k];
        char name[300];
        std::snprintf(name, sizeof name, "%s_sheet%d.tbl", base.c_str(), k);
        Table& t = *run->tables->add(name);
        t.dimension = 2;
        t.coordinates[0] = xc;
        t.coordinates[1] = yc;
        t.data = f2[static_cast<size_t>(k)];
        t.apply_modifiers(Table::modifier_none, nullptr, nullptr, [](Tree*) { return 0.0; });
        TableReference ref;
        // Arguments 1 and 2 are x and y, in the order of the table's two coordinate lists.
        ref.args[0] = 1;
        ref.args[1] = 2;
        ref.table = &t;
        const int index = run->definitions->add_table_reference(ref);
        D.regular_mesh = 1;
        D.tablesurface = 1;
        // The domain keeps bare pointers into the run's table, so that table must stay at its
        // address while the domain uses it.
        D.surface_table = &t.linear;
        D.surface_source_table = &t;
        // Each region's surface becomes z - table(x, y); a tree shared by
        // several regions is freed once.
        std::vector<Tree*> old(D.sheetreg.begin(), D.sheetreg.end());
        for (size_t r = 1; r < D.sheetreg.size(); ++r) {
            Tree* F = new Tree(TreeOp::subop);
            F->left = Tree::CoordTag(3);
            F->right = new Tree(TreeOp::tableval, index);
            D.sheetreg[r] = F;
            if (r < D.tablesurfaces.size()) D.tablesurfaces[r] = 1;
        }
        for (size_t r = 1; r < old.size(); ++r) {
            if (!old[r]) continue;
            Tree* t0 = old[r];
            // Starting at r clears slot r as well. If slots 1 and 3 share a tree, slot 3 is
            // already null when r reaches it.
            for (size_t q = r; q < old.size(); ++q) {
                if (old[q] == t0) old[q] = nullptr;
            }
            Free_Tree(&t0);
        }
    }
}
