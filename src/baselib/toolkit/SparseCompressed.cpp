// The compressed-row snapshot of a sparse matrix and its product.

#include "toolkit/SparseCompressed.h"

#include <cstring>

#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "containers/LDVector.h"
#include "runtime/ServiceThread.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseMatrix.h"

using ext = long double;

namespace {

/// The operands of one pool call over the snapshot; worker w touches only
/// its own rows and its own slots.
struct CopyJob {
    const SparseMatrix* matrix = nullptr;
    CompressedRows* copy = nullptr;
    int64_t* start = nullptr;
    int32_t* column = nullptr;
    double* value = nullptr;
    int64_t count[parallel::max_workers + 1] = {};  ///< Entries of worker w's rows.
    int64_t base[parallel::max_workers + 1] = {};   ///< First place of worker w's rows.
    bool bad[parallel::max_workers + 1] = {};       ///< A column outside 1..columns.
};

void count_rows(CopyJob& job, int32_t first, int32_t last, int32_t worker) {
    const SparseMatrix& A = *job.matrix;
    const uint32_t columns = static_cast<uint32_t>(A.columns);
    int64_t count = 0;
    bool bad = false;
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& r = A.row[i];
        count += r.length;
        for (int32_t p = 1; p <= r.length; ++p) {
            bad |= static_cast<uint32_t>(r.index[p] - 1) >= columns;
        }
    }
    job.count[worker] = count;
    job.bad[worker] = bad;
}

void copy_rows(CopyJob& job, int32_t first, int32_t last, int32_t worker) {
    const SparseMatrix& A = *job.matrix;
    int64_t at = job.base[worker];
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& r = A.row[i];
        job.start[i] = at;
        if (r.length > 0) {
            std::memcpy(job.column + at, r.index + 1, sizeof(int32_t) * r.length);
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

struct ProductJob {
    const CompressedRows* copy = nullptr;
    double* y = nullptr;
    const double* x = nullptr;
};

int product_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    auto* job = static_cast<ProductJob*>(record);
    if (first <= last) job->copy->mv_rows(job->y, job->x, first, last);
    return 0;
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
        pool->parallel_service(count_job, &job, A.rows, "CompressedRows::build");
    } else {
        count_rows(job, 1, A.rows, 1);
    }
    int64_t total = 0;
    for (int w = 1; w <= workers; ++w) {
        if (job.bad[w]) return false;
        job.base[w] = total;
        total += job.count[w];
    }
    if (row_capacity_ < static_cast<int64_t>(A.rows) + 2) {
        // Not value-initialised: the workers write every place they own.
        start_.reset(new int64_t[static_cast<size_t>(A.rows) + 2]);
        row_capacity_ = static_cast<int64_t>(A.rows) + 2;
    }
    if (entry_capacity_ < total || !column_) {
        const size_t places = static_cast<size_t>(total > 0 ? total : 1);
        column_.reset(new int32_t[places]);
        value_.reset(new double[places]);
        entry_capacity_ = static_cast<int64_t>(places);
    }
    job.start = start_.get();
    job.column = column_.get();
    job.value = value_.get();
    if (split) {
        pool->parallel_service(copy_job, &job, A.rows, "CompressedRows::build");
    } else {
        copy_rows(job, 1, A.rows, 1);
    }
    start_[0] = 0;
    start_[A.rows + 1] = total;
    rows = A.rows;
    columns = A.columns;
    entries = total;
    source_ = &A;
    return true;
}

void CompressedRows::mv_rows(double* y, const double* x, int32_t first, int32_t last) const {
    const int64_t* start = start_.get();
    const int32_t* column = column_.get();
    const double* value = value_.get();
    // Two rows at a time: each row's sum is still one chain in stored order,
    // but the two chains interleave, so the extended-precision adds of one
    // row fill the latency of the other's.
    int32_t i = first;
    for (; i < last; i += 2) {
        int64_t p = start[i];
        int64_t q = start[i + 1];
        const int64_t p_end = q;
        const int64_t q_end = start[i + 2];
        ext s = 0;
        ext t = 0;
        for (; p < p_end && q < q_end; ++p, ++q) {
            s += static_cast<ext>(value[p]) * static_cast<ext>(x[column[p]]);
            t += static_cast<ext>(value[q]) * static_cast<ext>(x[column[q]]);
        }
        for (; p < p_end; ++p) s += static_cast<ext>(value[p]) * static_cast<ext>(x[column[p]]);
        for (; q < q_end; ++q) t += static_cast<ext>(value[q]) * static_cast<ext>(x[column[q]]);
        y[i] = static_cast<double>(s);
        y[i + 1] = static_cast<double>(t);
    }
    if (i == last) {
        ext s = 0;
        for (int64_t p = start[i]; p < start[i + 1]; ++p)
            s += static_cast<ext>(value[p]) * static_cast<ext>(x[column[p]]);
        y[i] = static_cast<double>(s);
    }
}

void CompressedRows::mvthread(DVector& y, const DVector& x, ServiceThreadVector* pool) const {
    TRACE("CompressedRows::mvthread");
    if (y.length != rows) y.resize(rows, -1);
    if (!parallel::splits(pool)) {
        if (rows > 0) mv_rows(y.data, x.data, 1, rows);
        return;
    }
    ProductJob job;
    job.copy = this;
    job.y = y.data;
    job.x = x.data;
    pool->parallel_service(product_job, &job, rows, "SparseMatrix::mvthread");
}
