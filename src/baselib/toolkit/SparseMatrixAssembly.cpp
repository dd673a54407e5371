// SparseMatrix assembly: element blocks through maps (locked, for several
// worker threads), loads into a structure built beforehand, and block maps.

#include <algorithm>
#include <memory>

#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/VectorCore.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseMatrix.h"

namespace {

/// Refuses a local number that does not index the map, before anything is added.
void check_in_map(const LVector& list, const LVector& map, const char* label) {
    for (int32_t k = 1; k <= list.length; ++k) {
        if (list[k] < 1 || list[k] > map.length) index_error(list[k], map.length, "LVector", label);
    }
}

/// The missing-entry report of the mapped loads: where the search stopped and
/// the row's columns, then the trace, to the thread's output; then the error.
[[noreturn]] void missing_element(const LDVector& r, int32_t p, const char* message) {
    ThreadContext* ctx = current_context();
    if (FILE* out = ctx->out) {
        // Past the row's end there is no column to show.
        std::fprintf(out, "LIST=%d, JROW[LIST]=%d  JROW:\n", p, p <= r.length ? r.index[p] : 0);
        for (int32_t q = 1; q <= r.length; ++q) std::fprintf(out, " %d", r.index[q]);
        std::fprintf(out, "\n");
        ctx->trace->dump_to(out);
    }
    throw RTException(message, stop_exec);
}

/// Position of column a in a row whose structure must already hold it.
int32_t existing_entry(const LDVector& r, int32_t a, const char* message) {
    int32_t p = 0;
    if (!r.locate(a, p)) missing_element(r, p + 1, message);
    return p;
}

/// The capacity a row of this length and limit reaches after that many
/// appends by the row growth rule.
int32_t grown_limit(int32_t length, int32_t limit, int32_t inserts) {
    // The capacity that many single appends would reach, so the row's storage
    // and its count end where entry-by-entry insertion leaves them.
    int64_t lim = limit;
    for (int64_t len = length; len < static_cast<int64_t>(length) + inserts; ++len) {
        if (len < lim) continue;
        int64_t grown = lim * (LDVector::grow_div + 1) / LDVector::grow_div + LDVector::grow_add;
        if (grown > vector_core::max_limit && len < vector_core::max_limit) {
            grown = vector_core::max_limit;
        }
        if (grown > vector_core::max_limit) {
            vector_core::capacity_error(grown, LDVector::names.resize_label);
        }
        lim = grown;
    }
    return static_cast<int32_t>(lim);
}

/// The block's columns of one load in ascending order, a stable order so that
/// an entry named twice gets its additions in the order of the block, with
/// room for the columns a row lacks. Blocks of up to 32 columns keep it all
/// on the stack.
class SortedColumns {
public:
    SortedColumns(const LVector& list, const LVector& column_map) {
        const int32_t n = list.length;
        if (n > small) {
            heap_index_.reset(new int32_t[4 * (static_cast<size_t>(n) + 1)]);
            heap_sum_.reset(new double[static_cast<size_t>(n) + 1]);
            column = heap_index_.get();
            element = column + n + 1;
            at = element + n + 1;
            key = at + n + 1;
            sum = heap_sum_.get();
        }
        // Insertion by column: element blocks are small, and a stable sort.
        for (int32_t j = 1; j <= n; ++j) {
            const int32_t c = column_map[list[j]];
            if (c <= 0) continue;
            int32_t k = ++used;
            while (k > 1 && column[k - 1] > c) {
                column[k] = column[k - 1];
                element[k] = element[k - 1];
                --k;
            }
            column[k] = c;
            element[k] = j - 1;
        }
    }

    /// Adds the block row whose elements start at `values` (block column j
    /// at values[j - 1]) to the row, inserting the columns it lacks in one pass.
    void add_to(LDVector& target, const double* values) {
        // First pass, the row unchanged: an entry the row holds gets its
        // additions in block order at once; a column it lacks is noted with
        // the place before which it goes and the sum of its elements, formed
        // in block order as the insertion and the later additions would.
        // Second pass, only when columns are missing: the row grows once and
        // is shifted up from its end, each new entry dropped into the gap left
        // for it, so no entry moves twice.
        const int32_t* index = target.index;
        double* value = target.value;
        const int32_t n = target.length;
        int32_t cursor = 0;  // the last entry at or below the current column
        int32_t missing = 0;
        for (int32_t k = 1; k <= used; ++k) {
            const int32_t c = column[k];
            // Element rows are short: step along them here, and leave a long
            // remainder to the row's own bisecting search.
            if (n - cursor <= 10) {
                while (cursor < n && index[cursor + 1] <= c) ++cursor;
            } else {
                int32_t p = cursor;  // a copy keeps the cursor in a register
                target.locate(c, p);
                cursor = p;
            }
            if (cursor > 0 && index[cursor] == c) {
                value[cursor] += values[element[k]];
                continue;
            }
            double s = values[element[k]];
            while (k < used && column[k + 1] == c) s += values[element[++k]];
            ++missing;
            at[missing] = cursor + 1;
            key[missing] = c;
            sum[missing] = s;
        }
        if (missing > 0) insert(target, missing);
    }

    int32_t used = 0;  ///< Columns of the block with a matrix column.

private:
    static constexpr int32_t small = 32;

    /// Second pass of `add_to`: the row's missing entries in place.
    void insert(LDVector& target, int32_t missing) const {
        const int32_t n = target.length;
        target.xresize(n + missing, grown_limit(n, target.limit, missing));
        int32_t* key_at = target.index;
        double* value = target.value;
        int32_t from = n;
        for (int32_t g = missing; g >= 1; --g) {
            for (; from >= at[g]; --from) {
                key_at[from + g] = key_at[from];
                value[from + g] = value[from];
            }
            key_at[at[g] + g - 1] = key[g];
            value[at[g] + g - 1] = sum[g];
        }
    }

    int32_t column_small_[small + 1], element_small_[small + 1];
    int32_t at_small_[small + 1], key_small_[small + 1];
    double sum_small_[small + 1];
    std::unique_ptr<int32_t[]> heap_index_;
    std::unique_ptr<double[]> heap_sum_;
    // For k in 1..used: the matrix column and the block column less one it
    // comes from; for g in 1..missing of one row: the place before which a
    // lacking column goes, the column and the sum of its elements.
    int32_t* column = column_small_;
    int32_t* element = element_small_;
    int32_t* at = at_small_;
    int32_t* key = key_small_;
    double* sum = sum_small_;
};

}  // namespace

void SparseMatrix::load_submatrix(const LVector& list, const DMatrix& block, const LVector& row_map,
                                  const LVector& column_map) {
    TRACE("SparseMatrix::load_submatrix");
    static const char* const label = "SparseMatrix::load_submatrix";
    const int32_t n = list.length;
    if (block.I < n || block.J < n) matrix_core::dimension_error();
    check_in_map(list, row_map, label);
    check_in_map(list, column_map, label);
    // Each row is then walked once, left to right, from where the previous
    // column was found, instead of searched per element.
    SortedColumns columns(list, column_map);
    if (columns.used == 0) return;
    Locker guard(lock, label, trace_scope_.context()->index);
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t r = row_map[list[i]];
        if (r <= 0) continue;
        columns.add_to(checked_row(r), &block(i, 1));
    }
}

void SparseMatrix::load_submatrix(const LVector& row_list, const LVector& column_list,
                                  const DMatrix& block) {
    TRACE("SparseMatrix::load_submatrix");
    if (block.I < row_list.length || block.J < column_list.length) {
        matrix_core::dimension_error();
    }
    Locker guard(lock, "SparseMatrix::load_submatrix", trace_scope_.context()->index);
    for (int32_t i = 1; i <= row_list.length; ++i) {
        const int32_t r = row_list[i];
        if (r <= 0) continue;
        for (int32_t j = 1; j <= column_list.length; ++j) {
            const double v = block(i, j);
            const int32_t c = column_list[j];
            if (v != 0.0 && c > 0) add_entry(r, c, 0, v);  // a NaN is not 0
        }
    }
}

void SparseMatrix::Load_Mapped_Row(int32_t i, const LVector& cols, const DVector& values) {
    TRACE("SparseMatrix::Load_Mapped_Row");
    static const char* const message = "MISSING ELEMENT in Load_Mapped_Row";
    if (values.length < cols.length) length_error(values.length, cols.length, "Load_Mapped_Row");
    LDVector& r = checked_row(i);
    for (int32_t k = 1; k <= cols.length; ++k) {
        r.value[existing_entry(r, cols[k], message)] += values[k];
    }
}

void SparseMatrix::Load_Mapped_Block(const LVector& list, const DMatrix& block) {
    TRACE("SparseMatrix::Load_Mapped_Block");
    static const char* const message = "MISSING ELEMENT in Load_Mapped_Block";
    const int32_t n = std::max(block.I, block.J);
    if (list.length < n) length_error(list.length, n, "Load_Mapped_Block");
    for (int32_t i = 1; i <= block.I; ++i) {
        LDVector& r = checked_row(list[i]);
        for (int32_t j = 1; j <= block.J; ++j) {
            r.value[existing_entry(r, list[j], message)] += block(i, j);
        }
    }
}

void SparseMatrix::load_block_map(const LVector2& maps, int32_t block_row, int32_t block_column,
                                  const SparseMatrix& B) {
    TRACE("SparseMatrix::load_block_map");
    block_map(maps, block_row, block_column, B, false);
}

void SparseMatrix::add_block_map(const LVector2& maps, int32_t block_row, int32_t block_column,
                                 const SparseMatrix& B) {
    TRACE("SparseMatrix::add_block_map");
    block_map(maps, block_row, block_column, B, true);
}

void SparseMatrix::block_map(const LVector2& maps, int32_t block_row, int32_t block_column,
                             const SparseMatrix& B, bool add) {
    if (block_row < 1 || block_row > maps.count) {
        throw RTException("BLOCK ROW RANGE", stop_exec);
    }
    if (block_column < 1 || block_column > maps.count) {
        throw RTException("BLOCK COLUMN RANGE", stop_exec);
    }
    const LVector& row_map = maps[block_row];
    const LVector& column_map = maps[block_column];
    for (int32_t i = 1; i <= B.rows; ++i) {
        if (i > row_map.length) throw RTException("NODE ROW RANGE", stop_exec);
        const LDVector& b = B.row[i];
        const int32_t target = row_map[i];
        for (int32_t p = 1; p <= b.length; ++p) {
            const int32_t c = b.index[p];
            if (c < 1 || c > column_map.length) throw RTException("NODE COLUMN RANGE", stop_exec);
            const int32_t mapped = column_map[c];
            if (!add) {
                set(target, mapped, 0, b.value[p]);
            } else if (target > 0 && mapped > 0) {
                add_entry(target, mapped, 0, b.value[p]);
            }
        }
    }
}
