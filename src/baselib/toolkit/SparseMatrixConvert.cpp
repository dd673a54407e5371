// SparseMatrix conversions: dense copies, windows and blocks, the symmetric
// split, columns, compressed-row arrays, pruning and product patterns.

#include <algorithm>
#include <climits>
#include <cmath>

#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseRowAlgebra.h"

namespace {

[[noreturn]] void size_mismatch() {
    throw RTException("MATRIX SIZE MISMATCH", stop_exec);
}

/// Gives D the shape nr x nc when it has another, then zeros it.
void zero_shape(DMatrix& D, int32_t nr, int32_t nc) {
    // The fill runs even when the shape already fits: the callers write only where the sparse
    // matrix has an entry and count on zeros elsewhere.
    if (D.I != nr || D.J != nc) D.Reshape(nr, nc, 0);
    D.fill(0.0);
}

/// Keeps the row's entries for which keep(column, value) holds, in order.
template <class Keep>
void keep_entries(LDVector& r, Keep keep) {
    // k counts the entries kept so far and never passes p, so copying down does not overwrite an
    // entry still to be read. With columns 2, 5, 7 and 5 refused, 7 moves from place 3 to place 2
    // and the length becomes 2.
    int32_t k = 0;
    for (int32_t p = 1; p <= r.length; ++p) {
        if (!keep(r.index[p], r.value[p])) continue;
        ++k;
        r.index[k] = r.index[p];
        r.value[k] = r.value[p];
    }
    r.length = k;
}

/// B := the window of A (nr rows from r0, nc columns from c0), renumbered from 1.
void copy_window(const SparseMatrix& A, SparseMatrix& B, int32_t r0, int32_t c0, int32_t nr,
                 int32_t nc) {
    // B must be another matrix than A, because its rows are emptied before A is read.
    B.resize1(nr, nc, -1);
    B.empty_rows();
    // The window may reach past A; its rows outside A stay empty in B. With r0 = -1 and nr = 4 the
    // loop covers rows 1 and 2 of A, which become rows 3 and 4 of B.
    const int32_t last = std::min(r0 + nr - 1, A.rows);
    for (int32_t i = std::max(r0, 1); i <= last; ++i) {
        const LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c >= c0 && c < c0 + nc) B.set(i - r0 + 1, c - c0 + 1, 0, r.value[p]);
        }
    }
}

/// The rows of B that hold each column 1..columns, ascending: rows listed
/// starts[c]..starts[c+1]-1 of `list`.
struct ColumnRows {
    LVector starts;
    LVector list;
    // The largest column number found in the entries, not the declared width of B, so a caller
    // must test a column against it before it reads `starts`.
    int32_t columns = 0;

    // A counting sort in three passes: count per column, turn counts into starts, place the rows.
    // If row 1 holds columns 1 and 3 and row 2 holds column 3, the counts are 1, 0, 2, the starts
    // 1, 2, 2, 4 and the list 1, 1, 2.
    explicit ColumnRows(const SparseMatrix& B)
        : starts("SparseMatrix::ColumnRows"), list("SparseMatrix::ColumnRows") {
        for (int32_t j = 1; j <= B.rows; ++j) {
            const LDVector& r = B.row[j];
            for (int32_t p = 1; p <= r.length; ++p) columns = std::max(columns, r.index[p]);
        }
        starts.resize(columns + 1, -1);
        starts.fill(0);
        int32_t total = 0;
        for (int32_t j = 1; j <= B.rows; ++j) {
            const LDVector& r = B.row[j];
            for (int32_t p = 1; p <= r.length; ++p) {
                if (r.index[p] >= 1) {
                    ++starts[r.index[p]];
                    ++total;
                }
            }
        }
        int32_t next = 1;
        // The extra turn at columns + 1 stores the end of the last column, so starts[c + 1] can be
        // read for c = columns too. A column without entries gets the same start as the next.
        for (int32_t c = 1; c <= columns + 1; ++c) {
            const int32_t n = c <= columns ? starts[c] : 0;
            starts[c] = next;
            next += n;
        }
        list.resize(total, -1);
        // The placing pass advances a copy of the starts, since `starts` itself must still mark
        // where each column begins.
        LVector fill_at(columns + 1, "SparseMatrix::ColumnRows");
        for (int32_t c = 1; c <= columns; ++c) fill_at[c] = starts[c];
        for (int32_t j = 1; j <= B.rows; ++j) {
            const LDVector& r = B.row[j];
            for (int32_t p = 1; p <= r.length; ++p) {
                if (r.index[p] >= 1) list[fill_at[r.index[p]]++] = j;
            }
        }
        fill_at.release();
    }
    ~ColumnRows() {
        starts.release();
        list.release();
    }
};

}  // namespace

// ---- Dense copies

void SparseMatrix::dense_copy(DMatrix& D, int parts, bool transposed) const {
    const int32_t n = rows;
    zero_shape(D, n, n);
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c < 1 || c > n) continue;  // outside D
            if (parts != 0) {
                // `parts` is a set of bits: 4 for entries below the diagonal, 2 for the diagonal,
                // 1 for those above, and 0 for no selection. A value of 3 copies the upper
                // triangle with its diagonal.
                const int part = c < i ? 4 : (c == i ? 2 : 1);
                if ((parts & part) == 0) continue;
            }
            if (transposed) {
                D(c, i) = r.value[p];
            } else {
                D(i, c) = r.value[p];
            }
        }
    }
}

// Entry (i, c) lands in D(c, i). The part is still chosen by the sparse row and column, so parts =
// 1 takes the entries above the diagonal and shows them below it in D.
void SparseMatrix::to_dense(DMatrix& D, int parts) const {
    TRACE("SparseMatrix::to_dense");
    dense_copy(D, parts, true);
}

void SparseMatrix::to_dense_rows(DMatrix& D, int parts) const {
    TRACE("SparseMatrix::to_dense_rows");
    dense_copy(D, parts, false);
}

void SparseMatrix::dense_block(DMatrix& D, int32_t r0, int32_t c0, int32_t nr, int32_t nc) const {
    TRACE("SparseMatrix::dense_block");
    zero_shape(D, nr, nc);
    const int32_t last = std::min(r0 + nr - 1, rows);
    for (int32_t i = std::max(r0, 1); i <= last; ++i) {
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c >= c0 && c < c0 + nc) D(i - r0 + 1, c - c0 + 1) = r.value[p];
        }
    }
}

void SparseMatrix::get_diagonal(DVector& d) const {
    d.resize(rows, -1);
    d.fill(0.0);
    for (int32_t i = 1; i <= rows; ++i) d[i] = get(i, i);
}

// ---- Windows, blocks and symmetry

void SparseMatrix::extract_block(SparseMatrix& B, int32_t r0, int32_t c0, int32_t nr, int32_t nc) {
    TRACE("SparseMatrix::extract_block");
    // The copy must come first, since the loop below removes the same entries. Both steps clip the
    // rows alike and test the columns by opposite conditions, so an entry ends up either in B or
    // here.
    copy_window(*this, B, r0, c0, nr, nc);
    const int32_t last = std::min(r0 + nr - 1, rows);
    for (int32_t i = std::max(r0, 1); i <= last; ++i) {
        keep_entries(row[i], [c0, nc](int32_t c, double) { return c < c0 || c >= c0 + nc; });
    }
}

void SparseMatrix::copy_block(SparseMatrix& B, int32_t r0, int32_t c0, int32_t nr,
                              int32_t nc) const {
    TRACE("SparseMatrix::copy_block");
    copy_window(*this, B, r0, c0, nr, nc);
}

void SparseMatrix::split_symmetric(SparseMatrix& K) {
    TRACE("SparseMatrix::split_symmetric");
    // With the same structure in K, place p of row i means the same column in both matrices. The
    // split also needs a symmetric structure, because an entry below the diagonal takes both its
    // results from its mirror entry.
    K.copy_structure(*this);
    for (int32_t i = 1; i <= rows; ++i) {
        LDVector& s = row[i];
        LDVector& k = K.row[i];
        for (int32_t p = 1; p <= s.length; ++p) {
            const int32_t c = s.index[p];
            if (c < i) {
                // Row c is already split: its entry (c, i) holds the mean.
                s.value[p] = get(c, i);
                k.value[p] = -K.get(c, i);
            } else if (c > i) {
                const double b = s.value[p];
                // Row c lies further down and is not yet split, so this still reads the original
                // value. With 5 at (1, 2) and 1 at (2, 1), row 1 stores the mean 3 and the half
                // difference 2; row 2 later takes 3 and -2 from them.
                const double m = get(c, i);
                s.value[p] = (b + m) / 2;
                k.value[p] = (b - m) / 2;
            } else {
                k.value[p] = 0.0;
            }
        }
    }
}

void SparseMatrix::symmetrize() {
    TRACE("SparseMatrix::symmetrize");
    for (int32_t i = 1; i <= rows; ++i) {
        LDVector& r = row[i];
        // Stopping at the first column past the diagonal relies on ascending rows. Each pair is
        // handled once, from its lower entry, and the mean is written to both places; on the
        // diagonal the mean is the value itself.
        for (int32_t p = 1; p <= r.length && r.index[p] <= i; ++p) {
            const int32_t c = r.index[p];
            const double x = (get(c, i) + r.value[p]) / 2;
            r.value[p] = x;
            set(c, i, 0, x);
        }
    }
}

void SparseMatrix::mirror_lower() {
    TRACE("SparseMatrix::mirror_lower");
    for (int32_t i = 1; i <= rows; ++i) {
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            // The new entry goes to a row already passed, so it is not mirrored again, and i
            // rises, so the appended columns ascend. Row c should hold no column past its diagonal
            // beforehand, as nothing here looks for an existing entry (c, i).
            if (c >= 1 && c < i) row[c].push(i, r.value[p]);
        }
    }
}

// ---- Columns

bool SparseMatrix::get_column(DVector& y, int32_t c) const {
    y.resize(rows, -1);
    bool any = false;
    for (int32_t i = 1; i <= rows; ++i) {
        const LDVector& r = row[i];
        double v = 0.0;
        int32_t p = 0;
        // The two end tests spare the search in rows whose column span does not reach c; they need
        // ascending rows.
        if (r.length > 0 && r.index[1] <= c && r.index[r.length] >= c && r.locate(c, p)) {
            v = r.value[p];
        }
        y[i] = v;
        // The result tells whether a value other than zero was found; a stored zero does not
        // count.
        if (v != 0.0) any = true;
    }
    return any;
}

void SparseMatrix::set_column(const DVector& y, int32_t c) {
    for (int32_t i = 1; i <= y.length; ++i) {
        // Zeros are skipped rather than written, so an entry already stored in such a row keeps
        // its old value. The negated test lets a NaN through.
        if (!(y[i] == 0.0)) set(i, c, 0, y[i]);
    }
}

// ---- Compressed-row arrays

void SparseMatrix::to_csr(DVector& values, LVector& cols, LVector& starts) const {
    TRACE("SparseMatrix::to_csr");
    values.resize(0, 4 * rows);
    cols.resize(0, 4 * rows);
    starts.resize(0, rows);
    for (int32_t i = 1; i <= rows; ++i) {
        // Starts count from 1 and are noted before the row's values. Rows with 2, 0 and 1 nonzero
        // values give 1, 3, 3 and, with the closing push, 4.
        starts.push(values.length + 1);
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            // Stored zeros are left out, so the arrays carry the values but not the full structure
            // of the matrix.
            if (r.value[p] == 0.0) continue;
            values.push(r.value[p]);
            cols.push(r.index[p]);
        }
    }
    starts.push(values.length + 1);
}

void SparseMatrix::from_csr(const DVector& values, const LVector& cols, const LVector& starts) {
    TRACE("SparseMatrix::from_csr");
    if (values.length < cols.length) length_error(values.length, cols.length, "from_csr");
    // The last start only closes the final row, hence one row fewer than starts; the maximum
    // covers an empty list. The result is square, whatever columns occur.
    const int32_t n = std::max(starts.length - 1, 0);
    resize1(n, n, -1);
    int32_t r = 0;
    for (int32_t k = 1; k <= cols.length; ++k) {
        // A row without entries shares its start with the next one.
        while (r < n && k == starts[r + 1]) ++r;
        // No row has begun yet, so the entry lies before the first start or there are no rows at
        // all. With starts 1, 3, 3, 4, entry 3 steps over the empty row 2 and goes to row 3.
        if (r == 0) index_error(k, cols.length, "LVector", "SparseMatrix::from_csr");
        row[r].push(cols[k], values[k]);
    }
}

// ---- Pruning and filtered copies

void SparseMatrix::drop_small(double tol) {
    for (int32_t i = 1; i <= rows; ++i) {
        // The comparison is strict, so a tolerance of 0 still removes stored zeros; a NaN fails it
        // and goes as well.
        keep_entries(row[i], [tol](int32_t, double v) { return std::fabs(v) > tol; });
    }
}

void SparseMatrix::drop_scaled(const NVector& map, const DVector& scale, double tol) {
    TRACE("SparseMatrix::drop_scaled");
    // The scale index of a column, 0 when the column or its index lies outside.
    auto scaled_at = [&](int32_t c) -> int32_t {
        if (c < 1 || c > map.length) return 0;
        const int32_t m = map[c];
        return m <= scale.length ? m : 0;
    };
    // Each row is measured against itself: the limit is tol times the root of the sum of squares
    // of its scaled values. Scaled values 3, 4 and 0.01 with tol 0.01 give a limit of about 0.05,
    // and the last entry goes. Entries without a scale neither count nor get removed.
    for (int32_t i = 1; i <= rows; ++i) {
        LDVector& r = row[i];
        long double s = 0.0L;
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t m = scaled_at(r.index[p]);
            if (m < 1) continue;
            const double x = scale[m] * r.value[p];
            s += static_cast<long double>(x) * x;
        }
        const double limit = tol * std::sqrt(static_cast<double>(s));
        keep_entries(r, [&](int32_t c, double v) {
            const int32_t m = scaled_at(c);
            return m < 1 || std::fabs(scale[m] * v) > limit;
        });
    }
}

void SparseMatrix::copy_large(const SparseMatrix& B, double tol) {
    TRACE("SparseMatrix::copy_large");
    if (B.rows > rows) size_mismatch();
    // B must not be this matrix, since the rows are emptied before B is read. Rows beyond B.rows
    // stay empty.
    empty_rows();
    for (int32_t i = 1; i <= B.rows; ++i) {
        const LDVector& b = B.row[i];
        for (int32_t p = 1; p <= b.length; ++p) {
            if (std::fabs(b.value[p]) > tol) row[i].push(b.index[p], b.value[p]);
        }
    }
}

// ---- Patterns of products

void SparseMatrix::pattern_of(const SparseMatrix& A, const SparseMatrix& B, bool keep) {
    // Row i gets column j when row i of A and row j of B share a stored column, which is the
    // structure of A times B transposed. This matrix must not be A, whose rows are read after
    // those here are emptied.
    const ColumnRows by_column(B);
    LVector mark(B.rows, "SparseMatrix::pattern_of");
    LVector found("SparseMatrix::pattern_of");
    resize1(A.rows, A.columns, -1);
    empty_rows();
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& a = A.row[i];
        found.resize(0, -1);
        for (int32_t p = 1; p <= a.length; ++p) {
            const int32_t c = a.index[p];
            if (c < 1 || c > by_column.columns) continue;
            for (int32_t q = by_column.starts[c]; q < by_column.starts[c + 1]; ++q) {
                const int32_t j = by_column.list[q];
                // The mark holds the row number that last found j, so nothing needs clearing
                // between rows: a stamp from an earlier row is smaller than i.
                if (mark[j] == i) continue;
                mark[j] = i;
                found.push(j);
            }
        }
        // The rows j come grouped by the shared column, hence out of order, while the row must be
        // built ascending. The vector counts from 1, so sorting begins at data + 1.
        if (found.length > 1) std::sort(found.data + 1, found.data + 1 + found.length);
        LDVector& r = row[i];
        for (int32_t q = 1; q <= found.length; ++q) {
            const int32_t j = found[q];
            // With `keep`, A's own value at (i, j) is carried into the new structure; otherwise
            // the entries start at zero.
            r.push(j, keep ? A.get(i, j) : 0.0);
        }
    }
    mark.release();
    found.release();
}

void SparseMatrix::product_pattern(const SparseMatrix& A, const SparseMatrix& B) {
    TRACE("SparseMatrix::product_pattern");
    auto ends_within = [](const SparseMatrix& M, int32_t n) {
        for (int32_t i = 1; i <= M.rows; ++i) {
            const LDVector& r = M.row[i];
            // Looking at the last entry alone is enough only for ascending rows.
            if (r.length > 0 && r.index[r.length] > n) return false;
        }
        return true;
    };
    if (!ends_within(A, B.rows) || !ends_within(B, A.rows)) size_mismatch();
    pattern_of(A, B, false);
}

void SparseMatrix::product_values(const SparseMatrix& A, const SparseMatrix& B) {
    TRACE("SparseMatrix::product_values");
    product_pattern(A, B);
    for (int32_t i = 1; i <= rows; ++i) {
        LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            // Entry (i, j) is formed from row i of A and row j of B, so the product is A times B
            // transposed. Both are read after this matrix has been rebuilt and must therefore be
            // other matrices.
            r.value[p] = sparse_rows::dot_sparse(A.row[i], B.row[r.index[p]], INT32_MAX);
        }
    }
}

void SparseMatrix::gram_pattern(const SparseMatrix& A, bool keep) {
    TRACE("SparseMatrix::gram_pattern");
    pattern_of(A, A, keep);
}

void SparseMatrix::gram_values(const SparseMatrix& A) {
    TRACE("SparseMatrix::gram_values");
    pattern_of(A, A, false);
    for (int32_t i = 1; i <= rows; ++i) {
        LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            r.value[p] = sparse_rows::dot_sparse(A.row[i], A.row[r.index[p]], INT32_MAX);
        }
    }
}

void SparseMatrix::bandwidths(int32_t& upper, int32_t& lower) const {
    upper = 0;
    lower = 0;
    for (int32_t i = 1; i <= rows; ++i) {
        const LDVector& r = row[i];
        if (r.length == 0) continue;
        // Only the row ends are read, so rows must ascend. Row 5 with columns 3 to 9 gives 4 above
        // and 2 below; starting from 0 keeps either result from going negative.
        upper = std::max(upper, r.index[r.length] - i);
        lower = std::max(lower, i - r.index[1]);
    }
}
