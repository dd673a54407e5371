// SparseMatrix: storage and sizing, the cross index's storage, entry access,
// row edits and the structural builders.

#include "toolkit/SparseMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

/// Bytes counted for an array of slots 0..n of row records.
template <class Row>
int64_t slot_bytes(int32_t n) {
    // Widening to 64 bits before adding 1 and multiplying keeps large slot counts from
    // overflowing. Allocation and release both use this formula, so the thread's byte total
    // balances only if both pass the same n.
    return (static_cast<int64_t>(n) + 1) * static_cast<int64_t>(sizeof(Row));
}

/// The search start for column c: a hint past the row's end or past the
/// column would let the forward-only search insert out of order, so it falls
/// back to the row's start.
int32_t usable_hint(const LDVector& r, int32_t c, int32_t hint) {
    // The range test must come first, since index[hint] is only meaningful for 1..length. With
    // columns 2, 5, 9 and c = 5, hint 3 (column 9) falls back to 0, while hint 2 is kept because
    // equality is allowed.
    if (hint <= 0 || hint > r.length) return 0;
    return r.index[hint] <= c ? hint : 0;
}

[[noreturn]] void bad_row() {
    throw RTException("BAD MATRIX MAP ROW", stop_exec);
}

/// Makes the row the single entry (c, v), keeping its storage.
void single_entry(LDVector& r, int32_t c, double v) {
    r.length = 0;
    r.push(c, v);
}

}  // namespace

SparseMatrix::~SparseMatrix() {
    ThreadContext* ctx = current_context();
    if (cross) {
        delete[] cross;
        ctx->bytes -= slot_bytes<LLVector>(cross_slots);
    }
    if (row) {
        delete[] row;
        ctx->bytes -= slot_bytes<LDVector>(reserve);
    }
}

// ---- Construction, sizing and release

void SparseMatrix::construct1(int32_t n, int32_t m, int32_t lim) {
    TRACE("SparseMatrix::construct1");
    if (n < 0) vector_core::negative_length_error(n, "SparseMatrix::construct1");
    // A lim below n, such as -1, gives exactly n usable slots. For n = 5 and lim = 8 the array
    // gets 9 slots, 0 to 8, with rows 6 to 8 in reserve.
    const int32_t want = std::max(n, lim);
    release();
    digits = 10;
    tag = 0;
    entry_total = 0;
    zero_entries = 0;
    // release() has already left row null and rows and reserve at 0, so if this allocation throws,
    // the matrix is still consistently empty. The byte count and sizes change only once it has
    // succeeded.
    row = new LDVector[static_cast<size_t>(want) + 1];
    trace_scope_.context()->bytes += slot_bytes<LDVector>(want);
    reserve = want;
    rows = n;
    columns = m;
}

void SparseMatrix::construct1(int32_t n, int32_t m, int64_t tag_value) {
    // The int32_t third argument selects the overload taking lim, so this does not recurse. That
    // overload resets tag to 0, which is why the tag is stored afterwards. Callers choose between
    // the two the same way, by the type of their third argument.
    construct1(n, m, n);
    tag = tag_value;
}

void SparseMatrix::construct2(const SparseMatrix& other) {
    // The sizes go by value, so they are read before release() zeroes them, even when other is
    // this matrix.
    construct1(other.rows, other.columns, other.reserve);
}

void SparseMatrix::resize1(int32_t n, int32_t m, int32_t lim) {
    TRACE("SparseMatrix::resize1");
    if (n < 0) vector_core::negative_length_error(n, "SparseMatrix::resize1");
    const int32_t want = std::max(n, lim);
    // The slot array never shrinks here: a smaller request only changes rows and columns, and the
    // row contents stay. A matrix without slots passes only when none are wanted, so row may stay
    // null with rows at 0.
    if (reserve >= want && (row || want == 0)) {
        rows = n;
        columns = m;
        return;
    }
    ThreadContext* ctx = trace_scope_.context();
    // The new array is allocated before the old one is touched, so a failed allocation leaves the
    // matrix as it was. Until the old array is deleted, both are counted.
    LDVector* fresh = new LDVector[static_cast<size_t>(want) + 1];
    ctx->bytes += slot_bytes<LDVector>(want);
    if (row) {
        // The loop runs to reserve, not rows, because rows hidden by an earlier shrink must
        // survive. Whenever row is set here, reserve is below want, so every old slot has a place
        // in fresh.
        for (int32_t k = 0; k <= reserve; ++k) {
            sparse_row::RowTraits<LDVector>::move_into(fresh[k], row[k]);
        }
        delete[] row;
        ctx->bytes -= slot_bytes<LDVector>(reserve);
    }
    row = fresh;
    free_cross();
    reserve = want;
    rows = n;
    columns = m;
}

void SparseMatrix::resize_like(const SparseMatrix& other) {
    TRACE("SparseMatrix::resize_like");
    resize1(other.rows, other.columns, other.reserve);
    for (int32_t i = 1; i <= other.rows; ++i) {
        sparse_row::RowTraits<LDVector>::resize_like(row[i], other.row[i]);
    }
}

void SparseMatrix::copy_structure(const SparseMatrix& other) {
    TRACE("SparseMatrix::copy_structure");
    resize_like(other);
    for (int32_t i = 1; i <= other.rows; ++i) {
        LDVector& r = row[i];
        const LDVector& o = other.row[i];
        // The length test skips empty rows, and the address test avoids a memcpy onto itself when
        // other is this matrix. The values are zeroed in either case.
        if (o.length > 0 && &r != &o) {
            std::memcpy(r.index + 1, o.index + 1, static_cast<size_t>(o.length) * sizeof(int32_t));
        }
        std::fill(r.value + 1, r.value + 1 + r.length, 0.0);
    }
}

void SparseMatrix::copy_rows(const SparseMatrix& other, int32_t first, int32_t last) {
    copy_rows_scaled(other, first, last, 1.0);
}

void SparseMatrix::copy_rows_scaled(const SparseMatrix& other, int32_t first, int32_t last,
                                    double w) {
    TRACE("SparseMatrix::copy_rows");
    // Only last is replaced here, so first still applies: first = 3 with last = 0 sizes the whole
    // matrix but copies from row 3 on.
    if (last < 1) {
        last = other.rows;
        resize1(other.rows, other.columns, other.reserve);
    }
    if (last > rows || last > other.rows) bad_row();
    // This comes after the range check, so an invalid last is refused even when a matrix is copied
    // onto itself.
    if (&other == this && w == 1.0) return;
    for (int32_t i = std::max(first, 1); i <= last; ++i) {
        if (w == 1.0) {
            row[i] = other.row[i];
        } else {
            row[i].scaled(other.row[i], w);
        }
    }
}

void SparseMatrix::free_slots() {
    if (!row) return;
    // Each row's own release checks its guard entry before anything is freed.
    for (int32_t k = 0; k <= reserve; ++k) row[k].release();
    delete[] row;
    current_context()->bytes -= slot_bytes<LDVector>(reserve);
    row = nullptr;
}

void SparseMatrix::release() {
    TRACE("SparseMatrix::release");
    // This must run before reserve is cleared, because free_slots uses reserve both as its loop
    // bound and for the byte count.
    free_slots();
    free_cross();
    rows = 0;
    reserve = 0;
}

void SparseMatrix::allocate_cross() {
    TRACE("SparseMatrix::allocate_cross");
    free_cross();
    cross = new LLVector[static_cast<size_t>(reserve) + 1];
    trace_scope_.context()->bytes += slot_bytes<LLVector>(reserve);
    cross_slots = reserve;
}

void SparseMatrix::free_cross() {
    if (cross) {
        delete[] cross;
        current_context()->bytes -= slot_bytes<LLVector>(cross_slots);
        cross = nullptr;
    }
    cross_slots = 0;
    cross_valid = 0;
}

// ---- Entry access

LDVector& SparseMatrix::checked_row(int32_t i) {
    if (i < 1 || i > rows) bad_row();
    return row[i];
}

double SparseMatrix::get(int32_t i, int32_t c) const {
    double v = 0.0;
    get_at(i, c, v);
    return v;
}

int32_t SparseMatrix::get_at(int32_t i, int32_t c, double& value) const {
    // Clearing value first means both early returns hand back 0. Position 0 can stand for "absent"
    // because entries start at position 1.
    value = 0.0;
    if (i < 1 || i > rows) return 0;
    const LDVector& r = row[i];
    int32_t p = 0;
    if (!r.locate(c, p)) return 0;
    value = r.value[p];
    return p;
}

int32_t SparseMatrix::set(int32_t i, int32_t c, int32_t hint, double x) {
    if (i < 1 || c < 1) return 0;
    LDVector& r = checked_row(i);
    int32_t p = usable_hint(r, c, hint);
    if (r.locate(c, p)) {
        r.value[p] = x;
        return p;
    }
    // After a failed search, p is the last position whose column lies below c, or 0. With columns
    // 2, 5, 9 and c = 7, p is 2 and the entry goes in at position 3, which keeps the row
    // ascending.
    return r.insert_at(p + 1, c, x);
}

int32_t SparseMatrix::add_entry(int32_t i, int32_t c, int32_t hint, double x) {
    LDVector& r = checked_row(i);
    int32_t p = usable_hint(r, c, hint);
    if (r.locate(c, p)) {
        r.value[p] += x;
        return p;
    }
    return r.insert_at(p + 1, c, x);
}

int32_t SparseMatrix::load_entry(int32_t i, int32_t c, int32_t hint, double x) {
    // This filter must precede add_entry, whose checked_row would throw for row 0 instead of
    // ignoring it.
    if (i < 1 || c < 1) return 0;
    return add_entry(i, c, hint, x);
}

int32_t SparseMatrix::scale_entry(int32_t i, int32_t c, int32_t hint, double x) {
    if (i < 1 || c < 1) return 0;
    LDVector& r = checked_row(i);
    int32_t p = usable_hint(r, c, hint);
    // An absent entry is an implicit zero, so scaling it needs no new structure.
    if (!r.locate(c, p)) return 0;
    r.value[p] *= x;
    return p;
}

// ---- Row edits

void SparseMatrix::clear_row(int32_t i, double d) {
    if (i < 1 || i > rows) return;
    single_entry(row[i], i, d);
}

void SparseMatrix::isolate_row(int32_t k, double d) {
    TRACE("SparseMatrix::isolate_row");
    if (k < 1 || k > rows) return;
    for (int32_t i = 1; i <= rows; ++i) {
        int32_t p = 0;
        if (row[i].locate(k, p)) row[i].remove_at(p);
    }
    // This has to follow the loop, which also strips column k from row k itself.
    single_entry(row[k], k, d);
}

double SparseMatrix::combine_rows(int32_t r, int32_t r2, double x) {
    // r may be 0 or negative: nothing is then added to another row, yet the off-diagonal values of
    // r2 are still zeroed and its diagonal returned.
    if (std::max(r, r2) > rows || r2 < 1) return 0.0;
    LDVector& folded = row[r2];
    double d = 0.0;
    for (int32_t p = 1; p <= folded.length; ++p) {
        const double v = folded.value[p];
        // Skipping zeros avoids inserting useless structure into row r.
        if (v == 0.0) continue;
        const int32_t c = folded.index[p];
        if (c == r2) {
            if (r > 0) add_entry(r, r, 0, v);
            d = v;
        } else {
            if (r > 0 && c > 0) add_entry(r, c, 0, x * v);
            folded.value[p] = 0.0;
        }
    }
    set(r2, r, 0, -x * d);
    return d;
}

void SparseMatrix::fill(double x) {
    for (int32_t i = 1; i <= rows; ++i) {
        LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            // Columns ascend, so everything after the first column beyond the limit is beyond it
            // too, and cutting the length drops them all.
            if (r.index[p] > columns) {
                r.length = p - 1;
                break;
            }
            r.value[p] = x;
        }
    }
}

void SparseMatrix::empty_rows() {
    for (int32_t i = 1; i <= rows; ++i) row[i].length = 0;
}

void SparseMatrix::negate_row(int32_t k) {
    if (k < 1 || k > rows) return;
    row[k].negate();
}

void SparseMatrix::negate() {
    for (int32_t i = 1; i <= rows; ++i) row[i].negate();
}

void SparseMatrix::keep_diagonal(int32_t n) {
    n = std::min(n, rows);
    // get() is evaluated before single_entry empties the row, so the old diagonal value survives
    // the reset.
    for (int32_t i = 1; i <= n; ++i) single_entry(row[i], i, get(i, i));
}

void SparseMatrix::lump(int32_t n, bool absolute) {
    n = std::min(n, rows);
    for (int32_t i = 1; i <= n; ++i) {
        LDVector& r = row[i];
        if (r.length == 0 || r.index[1] > n) continue;
        long double sum = 0.0L;
        int32_t diagonal = 0;
        // Stopping at the first column above n relies on ascending order. For row 2 with n = 3 and
        // entries (1, -1), (2, 4), (5, 7), the sum is 3, or 5 with absolute, and (5, 7) is
        // untouched.
        for (int32_t p = 1; p <= r.length && r.index[p] <= n; ++p) {
            sum += absolute ? std::fabs(r.value[p]) : r.value[p];
            r.value[p] = 0.0;
            if (r.index[p] == i) diagonal = p;
        }
        // The diagonal was zeroed along with the rest, so the sum is written only after the loop.
        // Without a stored diagonal the sum is dropped and no entry is inserted.
        if (diagonal > 0) r.value[diagonal] = static_cast<double>(sum);
    }
}

// ---- Structural builders

void SparseMatrix::identity(int32_t n) {
    TRACE("SparseMatrix::identity");
    resize1(n, n, -1);
    for (int32_t i = 1; i <= n; ++i) single_entry(row[i], i, 1.0);
}

void SparseMatrix::transpose_of(const SparseMatrix& A) {
    TRACE("SparseMatrix::transpose_of");
    // The whole of A is checked before this matrix is resized, so a refusal leaves it unchanged.
    // The check also keeps the later row[a.index[p]] within the slots.
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& a = A.row[i];
        for (int32_t p = 1; p <= a.length; ++p) {
            if (a.index[p] < 1 || a.index[p] > A.rows) {
                throw RTException("MATRIX SIZE MISMATCH", stop_exec);
            }
        }
    }
    copy_structure(A);
    // A must be a different matrix, since emptying the rows would wipe the source.
    empty_rows();
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& a = A.row[i];
        // Because i only increases, plain appending leaves each target row in ascending column
        // order.
        for (int32_t p = 1; p <= a.length; ++p) row[a.index[p]].push(i, a.value[p]);
    }
}

void SparseMatrix::transpose_by_scan(const SparseMatrix& A) {
    TRACE("SparseMatrix::transpose_by_scan");
    resize1(A.columns, A.rows, -1);
    empty_rows();
    LVector next(A.rows, "SparseMatrix::transpose_by_scan");
    next.fill(1);
    for (int32_t j = 1; j <= A.columns; ++j) {
        LDVector& t = row[j];
        for (int32_t k = 1; k <= A.rows; ++k) {
            const LDVector& a = A.row[k];
            const int32_t p = next[k];
            // next[k] is the first unread position in row k of A. A row with columns 2 and 4
            // matches at j = 2 and j = 4. A cursor left on a column below j would never move
            // again, so A's rows must be strictly ascending.
            if (p <= a.length && a.index[p] == j) {
                t.push(k, a.value[p]);
                next[k] = p + 1;
            }
        }
    }
    next.release();
}

void SparseMatrix::build_block_structure(const SparseMatrix& graph, const NVector& counts,
                                         const LVector& order, NVector& unknowns,
                                         LVector2& numbering, int32_t extra) {
    TRACE("SparseMatrix::build_block_structure");
    static const char* const label = "SparseMatrix::build_block_structure";
    const int32_t nodes = graph.rows;
    if (order.length > 0 && order.length < nodes) length_error(order.length, nodes, label);
    extra = std::max(extra, 0);

    unknowns.resize(nodes, -1);
    LVector first(nodes + 1, label);
    int32_t total = 0;
    for (int32_t j = 1; j <= nodes; ++j) {
        const int32_t k = order.length > 0 ? order[j] : j;
        if (k < 1 || k > counts.length) index_error(k, counts.length, "NVector", label);
        unknowns[j] = counts[k];
        // Each node's unknowns are numbered consecutively: counts 2, 3, 1 give first = 1, 3, 6 and
        // a total of 6.
        first[j] = total + 1;
        total += counts[k];
    }
    first[nodes + 1] = total + 1;

    resize1(total + extra, total + extra, -1);
    numbering.Resize(nodes, nodes);
    for (int32_t j = 1; j <= nodes; ++j) {
        const LDVector& coupled = graph.row[j];
        int32_t expected = 0;
        for (int32_t p = 1; p <= coupled.length; ++p) {
            const int32_t c = coupled.index[p];
            if (c < 1 || c > nodes) index_error(c, nodes, "SparseMatrix", label);
            // All unknowns of a node share one pattern, so the row length is summed once. With
            // counts 2, 3, 1, a node coupled to nodes 1 and 3 expects 3 entries, in columns 1, 2
            // and 6.
            expected += unknowns[c];
        }
        const int32_t n = unknowns[j];
        LVector& numbers = numbering[j];
        numbers.resize(n, -1);
        for (int32_t u = 0; u < n; ++u) {
            const int32_t global = first[j] + u;
            numbers[u + 1] = global;
            LDVector& r = row[global];
            r.xresize(expected, expected + extra);
            int32_t filled = 0;
            for (int32_t p = 1; p <= coupled.length; ++p) {
                const int32_t c = coupled.index[p];
                // The filled < expected bound keeps writes within the length set by xresize.
                for (int32_t q = first[c]; q < first[c] + unknowns[c] && filled < expected; ++q) {
                    ++filled;
                    r.index[filled] = q;
                    r.value[filled] = 0.0;
                }
            }
            if (filled != expected) throw RTException("COUNT MISMATCH", stop_exec);
        }
        if (j % 4096 == 0) service();
    }
    // resize1 keeps old row contents, so reused slots could still show earlier entries here.
    for (int32_t i = total + 1; i <= total + extra; ++i) row[i].length = 0;
    first.release();
}
