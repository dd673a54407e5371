// The coupling pattern of the mesh's coefficients, for one region or all.

#include "expr/NodePattern.h"

#include "expr/ElementContext.h"
#include "expr/EvaluatorHooks.h"
#include "toolkit/SparseMatrix.h"

// Two passes run over the cells: the first numbers the coefficients, the second enters each cell's
// pairs under those numbers, because the matrix can be sized only once the rows are counted.
// Without a mesh both loops are empty.
void node_pattern(EvaluationMesh* mesh, SparseMatrix& matrix, LVector& rows, LVector& map,
                  int region, const std::function<void()>& service) {
    const int coefficients = mesh ? mesh->coefficient_count() : 0;
    const int cells = mesh ? mesh->cell_count() : 0;
    map.resize(coefficients, coefficients);
    // 0 means no row yet, and the first pass relies on it to number a coefficient shared by
    // several cells just once.
    for (int k = 1; k <= coefficients; ++k) map[k] = 0;
    rows.resize(0, coefficients);
    auto selected = [&](int cell) {
        return mesh->cell_live(cell) && (region == 0 || mesh->cell_region(cell) == region);
    };
    ElementContext ec;
    if (mesh) ec.bind_mesh(mesh->element_mesh());
    if (region == 0) {
        rows.resize(coefficients, coefficients);
        for (int k = 1; k <= coefficients; ++k) rows[k] = map[k] = k;
    } else {
        for (int cell = 1; cell <= cells; ++cell) {
            if (!selected(cell)) continue;
            mesh->load_cell(ec, cell);
            for (int j = 1; j <= ec.NCOF; ++j) {
                const int k = ec.ecofix[j];
                // Cells listing 7, 4 and then 4, 9 give rows 7, 4, 9, so map[7] is 1, map[4] is 2
                // and map[9] is 3.
                if (k < 1 || k > coefficients || map[k] != 0) continue;
                rows.push(k);
                map[k] = rows.length;
            }
            if (cell % 4096 == 0) service();
        }
    }
    const int n = rows.length;
    matrix.resize1(n, n, -1);
    matrix.empty_rows();
    for (int cell = 1; cell <= cells; ++cell) {
        if (!selected(cell)) continue;
        mesh->load_cell(ec, cell);
        for (int i = 1; i <= ec.NCOF; ++i) {
            const int ki = ec.ecofix[i];
            const int r = ki >= 1 && ki <= coefficients ? map[ki] : 0;
            if (r < 1) continue;
            // Both loops cover the whole cell, so (r, c), (c, r) and the diagonal are all entered.
            for (int j = 1; j <= ec.NCOF; ++j) {
                const int kj = ec.ecofix[j];
                const int c = kj >= 1 && kj <= coefficients ? map[kj] : 0;
                if (c >= 1) matrix.add_entry(r, c, 0, 0.0);
            }
        }
        if (cell % 4096 == 0) service();
    }
}
