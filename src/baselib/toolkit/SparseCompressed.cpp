// The compressed-row snapshot of a sparse matrix and its products.

#include "toolkit/SparseCompressed.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "containers/BlockReduce.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "containers/LDVector.h"
#include "runtime/ServiceThread.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseMatrix.h"

using ext = long double;

namespace {

constexpr int64_t narrow_reach = 32767;  ///< Largest |column - row| of the narrow form.

/// The scaled product forms its operands d_j x_j ahead of the extended sums,
/// which then read them from a buffer instead of waiting on each double
/// product: per block of `span_rows` rows, once per column of the block's
/// column span (a short loop the compiler vectorises) when that span is at
/// most `span_limit` columns, else once per entry, `operand_buffer`
/// entries at a time. Either way each operand is the same double product.
constexpr int32_t span_rows = 2048;
constexpr int64_t span_limit = 8192;
constexpr size_t operand_buffer = 512;

/// The operands of one pool call over the snapshot; worker w touches only
/// its own rows and its own slots.
struct CopyJob {
    const SparseMatrix* matrix = nullptr;
    bool narrow = false;
    uint32_t* start = nullptr;
    int16_t* offset = nullptr;
    int32_t* column = nullptr;
    double* value = nullptr;
    int64_t count[parallel::max_workers + 1] = {};  ///< Entries of worker w's rows.
    int64_t base[parallel::max_workers + 1] = {};   ///< First place of worker w's rows.
    bool bad[parallel::max_workers + 1] = {};       ///< A column outside 1..columns.
    bool far[parallel::max_workers + 1] = {};       ///< A column beyond the narrow reach.
};

void count_rows(CopyJob& job, int32_t first, int32_t last, int32_t worker) {
    const SparseMatrix& A = *job.matrix;
    const uint32_t columns = static_cast<uint32_t>(A.columns);
    int64_t count = 0;
    bool bad = false;
    bool far = false;
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& r = A.row[i];
        count += r.length;
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            bad |= static_cast<uint32_t>(c - 1) >= columns;
            const int64_t reach = static_cast<int64_t>(c) - i;
            far |= reach > narrow_reach || reach < -narrow_reach;
        }
    }
    job.count[worker] = count;
    job.bad[worker] = bad;
    job.far[worker] = far;
}

void copy_rows(CopyJob& job, int32_t first, int32_t last, int32_t worker) {
    const SparseMatrix& A = *job.matrix;
    int64_t at = job.base[worker];
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& r = A.row[i];
        job.start[i] = static_cast<uint32_t>(at);
        if (r.length > 0) {
            if (job.narrow) {
                int16_t* o = job.offset + at;
                for (int32_t p = 1; p <= r.length; ++p)
                    o[p - 1] = static_cast<int16_t>(r.index[p] - i);
            } else {
                std::memcpy(job.column + at, r.index + 1, sizeof(int32_t) * r.length);
            }
            std::memcpy(job.value + at, r.value + 1, sizeof(double) * r.length);
        }
        at += r.length;
    }
}

int count_job(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    count_rows(*static_cast<CopyJob*>(record), first, last, worker);
    return 0;
}

int copy_job(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    copy_rows(*static_cast<CopyJob*>(record), first, last, worker);
    return 0;
}

/// The column spans of blocks first..last (1-based) of a built snapshot.
struct SpanJob {
    CompressedRows::Arrays arrays{};
    bool narrow = false;
    int32_t rows = 0;
    int32_t* span = nullptr;
};

void span_blocks(SpanJob& job, int32_t first, int32_t last) {
    const CompressedRows::Arrays& a = job.arrays;
    for (int32_t b = first; b <= last; ++b) {
        const int32_t i = (b - 1) * span_rows + 1;
        const int32_t j =
            static_cast<int32_t>(std::min<int64_t>(job.rows, int64_t{i} + span_rows - 1));
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int32_t r = i; r <= j; ++r) {
            const int32_t o = job.narrow ? r : 0;
            for (size_t p = a.start[r]; p < a.start[r + 1]; ++p) {
                const int32_t c = o + (job.narrow ? a.offset[p] : a.column[p]);
                lo = c < lo ? c : lo;
                hi = c > hi ? c : hi;
            }
        }
        job.span[2 * (b - 1)] = lo;
        job.span[2 * (b - 1) + 1] = hi;
    }
}

int span_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    span_blocks(*static_cast<SpanJob*>(record), first, last);
    return 0;
}

/// Row sums of rows first..last: finish(i, s) with s the sum over row i of
/// value[p] times operand(i, p) in stored order, extended.
///
/// Two rows at a time: each row's sum is still one chain in stored order,
/// but the two chains interleave, so the extended-precision adds of one row
/// fill the latency of the other's.
template <class Operand, class Finish>
inline void pair_sums(const uint32_t* start, const double* value, int32_t first, int32_t last,
                      Operand operand, Finish finish) {
    int32_t i = first;
    for (; i < last; i += 2) {
        size_t p = start[i];
        size_t q = start[i + 1];
        const size_t p_end = q;
        const size_t q_end = start[i + 2];
        ext s = 0;
        ext t = 0;
        for (; p < p_end && q < q_end; ++p, ++q) {
            s += static_cast<ext>(value[p]) * operand(i, p);
            t += static_cast<ext>(value[q]) * operand(i + 1, q);
        }
        for (; p < p_end; ++p) s += static_cast<ext>(value[p]) * operand(i, p);
        for (; q < q_end; ++q) t += static_cast<ext>(value[q]) * operand(i + 1, q);
        finish(i, s);
        finish(i + 1, t);
    }
    if (i == last) {
        ext s = 0;
        for (size_t p = start[i]; p < start[i + 1]; ++p)
            s += static_cast<ext>(value[p]) * operand(i, p);
        finish(i, s);
    }
}

/// y_i := sum over row i of a_ij u_j (stored order, extended, rounded once)
/// for rows first..last. C is int16_t (offsets from the row) or int32_t
/// (columns). Scaled: u_j = d_j x_j rounded to double and y_i := d_i times
/// the rounded sum (in double); else u = x. Dot: also returns the sum of
/// x_i y_i over the rows in order, each product extended.
template <class C, bool Scaled, bool Dot>
ext row_sums(const CompressedRows::Arrays& a, double* y, const double* x, const double* d,
             int32_t first, int32_t last) {
    constexpr bool relative = std::is_same_v<C, int16_t>;
    const uint32_t* start = a.start;
    const C* col;
    if constexpr (relative) {
        col = a.offset;
    } else {
        col = a.column;
    }
    const double* value = a.value;
    // Row i's columns index a vector from here (its own place for offsets).
    auto origin = [](const double* v, int32_t i) { return relative ? v + i : v; };
    // The dot runs a block behind the sums: rows first..dot_ready have their
    // final y, and each row finished adds the next of them, so the dot's one
    // chain of extended adds (in row order) overlaps the sums instead of
    // waiting on the round trip of each new y between the extended and the
    // double registers.
    ext dot = 0;
    int32_t dot_next = first;
    int32_t dot_ready = first - 1;
    auto dot_step = [&]() {
        if constexpr (Dot) {
            if (dot_next <= dot_ready) {
                dot += static_cast<ext>(x[dot_next]) * y[dot_next];
                ++dot_next;
            }
        }
    };
    auto finish = [&](int32_t i, ext s) {
        y[i] = static_cast<double>(s);
        dot_step();
    };
    // Rows i..j have their sums: scaled, they are final.
    auto after = [&](int32_t i, int32_t j) {
        if constexpr (Scaled) {
            for (int32_t r = i; r <= j; ++r) y[r] = d[r] * y[r];
        }
        (void)i;
        dot_ready = j;
    };
    if constexpr (!Scaled) {
        auto operand = [&](int32_t i, size_t p) { return static_cast<ext>(origin(x, i)[col[p]]); };
        if constexpr (!Dot) {
            pair_sums(start, value, first, last, operand, finish);
        } else {
            for (int32_t i = first; i <= last; i += span_rows) {
                const int32_t j =
                    static_cast<int32_t>(std::min<int64_t>(last, int64_t{i} + span_rows - 1));
                pair_sums(start, value, i, j, operand, finish);
                after(i, j);
            }
        }
    } else {
        auto scaled = [&](int32_t i, size_t p) {
            const C c = col[p];
            const double h = origin(d, i)[c] * origin(x, i)[c];
            return h;
        };
        // Rows i..j with their operands formed entry by entry.
        double h[operand_buffer];
        auto by_entry = [&](int32_t i, int32_t j) {
            while (i <= j) {
                const size_t base = start[i];
                int32_t k = i;
                while (k <= j && start[k + 1] - base <= operand_buffer) ++k;
                if (k == i) {
                    // A row longer than the buffer: its operands formed as used.
                    pair_sums(
                        start, value, i, i,
                        [&](int32_t r, size_t p) { return static_cast<ext>(scaled(r, p)); },
                        finish);
                    ++i;
                    continue;
                }
                for (int32_t r = i; r < k; ++r)
                    for (size_t p = start[r]; p < start[r + 1]; ++p) h[p - base] = scaled(r, p);
                pair_sums(
                    start, value, i, k - 1,
                    [&](int32_t, size_t p) { return static_cast<ext>(h[p - base]); }, finish);
                i = k;
            }
        };
        double hs[span_limit];
        for (int32_t i = first; i <= last;) {
            const int32_t block = (i - 1) / span_rows;
            const int32_t j =
                static_cast<int32_t>(std::min<int64_t>(last, int64_t{block + 1} * span_rows));
            const int64_t lo = a.span[2 * block], hi = a.span[2 * block + 1];
            if (lo > hi || hi - lo >= span_limit) {
                by_entry(i, j);
                after(i, j);
            } else {
                for (int64_t c = lo; c <= hi; ++c) hs[c - lo] = d[c] * x[c];
                pair_sums(
                    start, value, i, j,
                    [&](int32_t r, size_t p) {
                        return static_cast<ext>(hs[(relative ? r : 0) - lo + col[p]]);
                    },
                    finish);
                after(i, j);
            }
            i = j + 1;
        }
    }
    if constexpr (Dot) {
        for (; dot_next <= last; ++dot_next) dot += static_cast<ext>(x[dot_next]) * y[dot_next];
    }
    return dot;
}

/// The operands of a product over the pool.
struct ProductJob {
    const CompressedRows* copy = nullptr;
    double* y = nullptr;
    const double* x = nullptr;
    const double* d = nullptr;
};

template <bool Scaled, bool Dot>
ext rows_of(const CompressedRows& copy, double* y, const double* x, const double* d, int32_t first,
            int32_t last) {
    if (first > last) return 0;
    const CompressedRows::Arrays a = copy.arrays();
    if (copy.narrow()) return row_sums<int16_t, Scaled, Dot>(a, y, x, d, first, last);
    return row_sums<int32_t, Scaled, Dot>(a, y, x, d, first, last);
}

int product_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    auto* job = static_cast<ProductJob*>(record);
    rows_of<false, false>(*job->copy, job->y, job->x, nullptr, first, last);
    return 0;
}

/// Makes room for `places` elements in an array kept between builds; not
/// value-initialised: the workers write every place they own.
template <class T>
void reserve(std::unique_ptr<T[]>& array, int64_t& capacity, int64_t places) {
    if (places < 1) places = 1;
    if (array && capacity >= places) return;
    array.reset(new T[static_cast<size_t>(places)]);
    capacity = places;
}

}  // namespace

bool CompressedRows::build(const SparseMatrix& A, ServiceThreadVector* pool) {
    TRACE("CompressedRows::build");
    source_ = nullptr;
    // The copy keeps one count per worker; a pool beyond those slots copies
    // on this thread (its products still split).
    const bool split = parallel::splits(pool) && pool->workers <= parallel::max_workers;
    const int workers = split ? pool->workers : 1;
    CopyJob job;
    job.matrix = &A;
    if (split) {
        pool->chunked_service(count_job, &job, A.rows, "CompressedRows::build",
                              service_grain::rows);
    } else {
        count_rows(job, 1, A.rows, 1);
    }
    int64_t total = 0;
    bool far = false;
    for (int w = 1; w <= workers; ++w) {
        if (job.bad[w]) return false;
        far |= job.far[w];
        job.base[w] = total;
        total += job.count[w];
    }
    if (total > static_cast<int64_t>(UINT32_MAX)) return false;
    job.narrow = !far;
    reserve(start_, row_capacity_, static_cast<int64_t>(A.rows) + 2);
    if (job.narrow) {
        reserve(offset_, offset_capacity_, total);
    } else {
        reserve(column_, column_capacity_, total);
    }
    reserve(value_, value_capacity_, total);
    job.start = start_.get();
    job.offset = offset_.get();
    job.column = column_.get();
    job.value = value_.get();
    if (split) {
        pool->chunked_service(copy_job, &job, A.rows, "CompressedRows::build", service_grain::rows);
    } else {
        copy_rows(job, 1, A.rows, 1);
    }
    start_[0] = 0;
    start_[A.rows + 1] = static_cast<uint32_t>(total);
    const int32_t blocks = (A.rows + span_rows - 1) / span_rows;
    reserve(span_, span_capacity_, 2 * static_cast<int64_t>(blocks));
    SpanJob spans;
    spans.narrow = job.narrow;
    spans.rows = A.rows;
    spans.span = span_.get();
    spans.arrays = {start_.get(), offset_.get(), column_.get(), value_.get(), span_.get()};
    if (split) {
        pool->chunked_service(span_job, &spans, blocks, "CompressedRows::build", 4);
    } else {
        span_blocks(spans, 1, blocks);
    }
    rows = A.rows;
    columns = A.columns;
    entries = total;
    narrow_ = job.narrow;
    source_ = &A;
    return true;
}

void CompressedRows::mvthread(DVector& y, const DVector& x, ServiceThreadVector* pool) const {
    TRACE("CompressedRows::mvthread");
    if (y.length != rows) y.resize(rows, -1);
    if (!parallel::splits(pool)) {
        rows_of<false, false>(*this, y.data, x.data, nullptr, 1, rows);
        return;
    }
    ProductJob job;
    job.copy = this;
    job.y = y.data;
    job.x = x.data;
    pool->chunked_service(product_job, &job, rows, "SparseMatrix::mvthread", service_grain::rows);
}

double CompressedRows::scaled_product_dot(DVector& q, const DVector& p, const DVector* d,
                                          ServiceThreadVector* pool) const {
    TRACE("CompressedRows::scaled_product_dot");
    if (q.length != rows) q.resize(rows, -1);
    const double* dd = d ? d->data : nullptr;
    // The dot in the blocks of `parallel::dot`, each block's rows formed
    // there too: the same bits as the product followed by `parallel::dot`,
    // for any pool.
    double* y = q.data;
    const double* x = p.data;
    const auto body = [this, y, x, dd](int32_t f, int32_t l, ext* v) {
        v[0] = dd ? rows_of<true, true>(*this, y, x, dd, f, l)
                  : rows_of<false, true>(*this, y, x, nullptr, f, l);
    };
    return static_cast<double>(
        blocked::reduce<1>(rows, body, pool, "SparseMatrix::mvthread", service_grain::rows).v[0]);
}

// ---- CompressedColumns -------------------------------------------------------

namespace {

struct GatherJob {
    const uint32_t* start = nullptr;
    const int32_t* row = nullptr;
    const double* value = nullptr;
    const double* x = nullptr;
    double* y = nullptr;
};

/// y_c for columns first..last, each a plain double sum in the snapshot's
/// order (as the scatter adds into y_c, starting from 0).
void gather_columns(const GatherJob& j, int32_t first, int32_t last) {
    const uint32_t* start = j.start;
    const int32_t* row = j.row;
    const double* value = j.value;
    const double* x = j.x;
    for (int32_t c = first; c <= last; ++c) {
        double s = 0;
        const uint32_t end = start[c + 1];
        for (uint32_t q = start[c]; q < end; ++q) s += value[q] * x[row[q]];
        j.y[c] = s;
    }
}

int gather_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    gather_columns(*static_cast<const GatherJob*>(record), first, last);
    return 0;
}

}  // namespace

bool CompressedColumns::build(const SparseMatrix& A) {
    TRACE("CompressedColumns::build");
    source_ = nullptr;
    const int32_t m = A.columns;
    if (m < 0) return false;
    reserve(start_, start_capacity_, static_cast<int64_t>(m) + 2);
    uint32_t* start = start_.get();
    std::fill(start, start + m + 2, 0u);
    // Counts of column c at start[c + 1].
    const uint32_t limit = static_cast<uint32_t>(m);
    int64_t total = 0;
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (static_cast<uint32_t>(c - 1) >= limit) return false;
            ++start[c + 1];
        }
        total += r.length;
        if (total > static_cast<int64_t>(UINT32_MAX)) return false;
    }
    // First place of column c at start[c]; filling moves it to the column's
    // end, which is the next column's first place, so one shift restores it.
    for (int32_t c = 1; c <= m; ++c) start[c + 1] += start[c];
    reserve(row_, row_capacity_, total);
    reserve(value_, value_capacity_, total);
    int32_t* row = row_.get();
    double* value = value_.get();
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const uint32_t q = start[r.index[p]]++;
            row[q] = i;
            value[q] = r.value[p];
        }
    }
    for (int32_t c = m; c >= 1; --c) start[c + 1] = start[c];
    start[1] = 0;
    rows = A.rows;
    columns = m;
    entries = total;
    source_ = &A;
    return true;
}

void CompressedColumns::mtvthread(DVector& y, const DVector& x, ServiceThreadVector* pool) const {
    TRACE("CompressedColumns::mtvthread");
    if (y.length != columns) y.resize(columns, -1);
    GatherJob job;
    job.start = start_.get();
    job.row = row_.get();
    job.value = value_.get();
    job.x = x.data;
    job.y = y.data;
    if (!parallel::splits(pool)) {
        gather_columns(job, 1, columns);
        return;
    }
    pool->chunked_service(gather_job, &job, columns, "SparseMatrix::mtvthread",
                          service_grain::rows);
}
