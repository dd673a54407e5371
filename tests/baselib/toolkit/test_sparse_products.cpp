// Sparse matrix products, sums, scaling, norms and tests: against dense
// references on small integer matrices (exact in double), the pool forms
// against the serial forms bit for bit, and the 5-point Laplacian against the
// known image of a quadratic.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/WorkPool.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

using Dense = std::vector<std::vector<double>>;

/// Pools shared by the file's tests, the caller's output file captured, and
/// the caller's byte counter checked after each test.
class SparseProducts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int w : {1, 2, 3, 4, 8})
            pools()[w] = std::make_unique<ServiceThreadVector>(w, stdout, stdout);
    }
    static void TearDownTestSuite() {
        for (auto& p : pools()) p.reset();
    }
    static std::array<std::unique_ptr<ServiceThreadVector>, 9>& pools() {
        static std::array<std::unique_ptr<ServiceThreadVector>, 9> all;
        return all;
    }
    static ServiceThreadVector* pool(int w) { return w == 0 ? nullptr : pools()[w].get(); }

    void SetUp() override {
        ctx = current_context();
        saved_out = ctx->out;
        ctx->out = out.get();
    }
    void TearDown() override { ctx->out = saved_out; }

    /// A matrix of the dense table's shape holding its non-zero entries.
    static void build(SparseMatrix& A, const Dense& d, int32_t columns = 0) {
        const int32_t n = static_cast<int32_t>(d.size());
        A.construct1(n, columns ? columns : static_cast<int32_t>(d[0].size()), n);
        for (int32_t i = 1; i <= n; ++i) {
            for (size_t c = 0; c < d[i - 1].size(); ++c) {
                if (d[i - 1][c] != 0) A.add_entry(i, static_cast<int32_t>(c) + 1, 0, d[i - 1][c]);
            }
        }
    }
    static void fill(DVector& v, std::initializer_list<double> values) {
        v.resize(static_cast<int32_t>(values.size()), -1);
        int k = 1;
        for (double x : values) v[k++] = x;
    }
    static std::vector<double> values(const DVector& v) {
        return std::vector<double>(v.data + 1, v.data + 1 + v.length);
    }

    ThreadContext* ctx = nullptr;
    FILE* saved_out = nullptr;
    MemoryFile out;
    DVectorPool work;
};

// A 4 x 4 matrix with an empty row, a row without diagonal and a full row.
const Dense small = {{4, -1, 0, 2}, {0, 0, 0, 0}, {3, 0, 0, -5}, {1, 2, 3, 4}};

Dense multiply(const Dense& a, const Dense& b) {
    Dense c(a.size(), std::vector<double>(b[0].size(), 0));
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < b.size(); ++k)
            for (size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}

std::vector<double> times(const Dense& a, const std::vector<double>& x, bool transposed) {
    const size_t n = transposed ? a[0].size() : a.size();
    std::vector<double> y(n, 0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a[0].size(); ++j) {
            if (transposed) {
                y[j] += a[i][j] * x[i];
            } else {
                y[i] += a[i][j] * x[j];
            }
        }
    return y;
}

/// The 5-point Laplacian (4 on the diagonal, -1 to the four neighbours) of an
/// m x m grid, numbered row by row; columns are appended in ascending order.
void laplacian(SparseMatrix& A, int32_t m) {
    A.construct1(m * m, m * m, m * m);
    const int32_t offsets[5][2] = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
    for (int32_t i = 1; i <= m * m; ++i) {
        const int32_t gx = (i - 1) % m, gy = (i - 1) / m;
        for (const auto& o : offsets) {
            const int32_t x = gx + o[0], y = gy + o[1];
            if (x < 0 || y < 0 || x >= m || y >= m) continue;
            A.add_entry(i, y * m + x + 1, 0, (o[0] == 0 && o[1] == 0) ? 4.0 : -1.0);
        }
    }
}

// ---- Products with dense vectors ---------------------------------------------

TEST_F(SparseProducts, ProductFamilyMatchesDenseReference) {
    SparseMatrix A;
    build(A, small);
    DVector x, y, r;
    fill(x, {1, -2, 3, 0.5});
    const std::vector<double> xs = values(x);
    const std::vector<double> ax = times(small, xs, false);
    const std::vector<double> atx = times(small, xs, true);

    sparse_ops::mv(A, y, x);
    EXPECT_EQ(values(y), ax);
    sparse_ops::mtv(A, y, x);
    EXPECT_EQ(values(y), atx);

    fill(r, {10, 10, 10, 10});
    sparse_ops::sub_mv(A, r, x);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i + 1], 10 - ax[i]);
    fill(r, {1, 1, 1, 1});
    sparse_ops::add_mv(A, r, x);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i + 1], 1 + ax[i]);
    fill(r, {1, 1, 1, 1});
    sparse_ops::add_scaled_mv(A, r, x, -2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i + 1], 1 - 2 * ax[i]);
    fill(r, {1, 1, 1, 1});
    sparse_ops::add_mtv(A, r, x);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i + 1], 1 + atx[i]);
    fill(r, {1, 1, 1, 1});
    sparse_ops::add_scaled_mtv(A, r, x, 0.5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i + 1], 1 + 0.5 * atx[i]);
    fill(r, {1, 1, 1, 1});
    sparse_ops::sub_mtv(A, r, x);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i + 1], 1 - atx[i]);

    // Whole forms (last 0) size the result; range forms touch only their rows.
    DVector z;
    sparse_ops::mv_offdiag(A, z, x, 0, 0);
    EXPECT_EQ(values(z), (std::vector<double>{2 + 1, 0, 3 - 2.5, 1 - 4 + 9}));
    sparse_ops::mv_scaled(A, z, x, 0, 0, 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(z[i + 1], 3 * ax[i]);
    fill(z, {7, 7, 7, 7});
    sparse_ops::mv_scaled(A, z, x, 3, 4, 2);
    EXPECT_EQ(values(z), (std::vector<double>{7, 7, 2 * ax[2], 2 * ax[3]}));
    sparse_ops::mtv_scaled(A, z, x, 0, 0, -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(z[i + 1], -atx[i]);
    sparse_ops::mtv_scaled(A, z, x, 4, 4, 1);                     // y zeroed, then row 4 only
    EXPECT_EQ(values(z), (std::vector<double>{0.5, 1, 1.5, 2}));  // x_4 = 0.5

    // Ratios of 2-norms: |A x| / |b| with b = A x is 1.
    SparseMatrix I;
    I.identity(3);
    DVector b, u;
    fill(u, {3, 0, 4});
    fill(b, {0, 5, 0});
    EXPECT_DOUBLE_EQ(sparse_ops::check_mv(I, b, u), 1.0);
    EXPECT_DOUBLE_EQ(sparse_ops::check_mtv(I, b, u), 1.0);
    fill(b, {1, 1});
    EXPECT_THROW(sparse_ops::check_mv(I, b, u), RTException);
    x.release(), y.release(), r.release(), z.release(), b.release(), u.release();
}

TEST_F(SparseProducts, RowSumsRoundOnceInExtendedPrecision) {
    // 1e16 + 1 is exact with a 64-bit mantissa, not in double.
    SparseMatrix A;
    build(A, {{1e16, 1, -1e16}, {0, 1, 0}, {0, 0, 1}});
    DVector x, y, r;
    fill(x, {1, 1, 1});
    sparse_ops::mv(A, y, x);
    EXPECT_EQ(y[1], 1.0);
    fill(r, {1e16, 0, 0});  // r - s with s = 1e16 + 1 - 1e16 computed unrounded
    SparseMatrix B;
    build(B, {{1e16, 1, 0}, {0, 1, 0}, {0, 0, 1}});
    sparse_ops::sub_mv(B, r, x);
    EXPECT_EQ(r[1], -1.0);
    x.release(), y.release(), r.release();
}

TEST_F(SparseProducts, WrongOperandLengthIsReportedAndThrown) {
    SparseMatrix A;
    build(A, small);
    DVector x, y;
    fill(x, {1, 2, 3});
    try {
        sparse_ops::mv(A, y, x);
        FAIL() << "no exception";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_STREQ(e.message.get(), "VECTOR LENGTH ERROR");
    }
    EXPECT_EQ(y.length, 4);  // resized before the check
    EXPECT_NE(out.text().find("VECTOR LENGTH ERROR 3 :: 4\n"), std::string::npos);
    EXPECT_THROW(sparse_ops::mtv(A, y, x), RTException);

    // Through the pool the operands are printed and the failure still
    // reaches the caller (a failed product is not a result).
    for (int w : {0, 4}) {
        const size_t before = out.text().size();
        EXPECT_THROW(sparse_ops::mvthread(A, y, x, pool(w)), RTException) << w;
        const std::string printed = out.text().substr(before);
        EXPECT_NE(printed.find("S"), std::string::npos);
        EXPECT_NE(printed.find("D"), std::string::npos);
    }
    x.release(), y.release();
}

TEST_F(SparseProducts, StoredColumnsBeyondTheOperandAreRefused) {
    // Rows may hold columns above `columns`; the products must not read or
    // write past x or y for them, on the caller or on a worker.
    SparseMatrix A;
    build(A, {{1, 0}, {0, 1}, {1, 1}});
    A.add_entry(3, 7, 0, 5.0);
    DVector x, y;
    fill(x, {1, 1});
    EXPECT_THROW(sparse_ops::mv(A, y, x), RTException);
    EXPECT_THROW(sparse_ops::mvthread(A, y, x, pool(2)), RTException);
    fill(x, {1, 1, 1});
    EXPECT_THROW(sparse_ops::mtv(A, y, x), RTException);
    EXPECT_THROW(sparse_ops::mtvthread(A, y, x, pool(3), work), RTException);
    // The borrowed partials went back even though a worker failed.
    for (int k = 1; k <= work.objects.length; ++k) EXPECT_EQ(work.objects.data[k]->length, 0);
    x.release(), y.release();
}

// ---- Pool forms --------------------------------------------------------------

TEST_F(SparseProducts, PoolSplitsRowsIntoContiguousChunks) {
    struct Chunk {
        int32_t first, last;
    };
    for (auto [n, expected] : std::vector<std::pair<int, std::vector<Chunk>>>{
             {10, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}}, {8, {{1, 3}, {4, 6}, {7, 8}, {9, 8}}}}) {
        std::array<Chunk, 5> seen{};
        pool(4)->parallel_service(
            [](void* rec, int32_t f, int32_t l, int32_t w, ThreadIndex) {
                (*static_cast<std::array<Chunk, 5>*>(rec))[w] = {f, l};
                return 0;
            },
            &seen, n, "test");
        for (int w = 1; w <= 4; ++w) {
            EXPECT_EQ(seen[w].first, expected[w - 1].first) << n << " worker " << w;
            EXPECT_EQ(seen[w].last, expected[w - 1].last) << n << " worker " << w;
        }
    }
}

TEST_F(SparseProducts, ThreadedProductsEqualSerialProducts) {
    for (int32_t m : {3, 10, 31}) {  // 9, 100 and 961 rows
        SparseMatrix A;
        laplacian(A, m);
        // Make it unsymmetric so the transposed product differs.
        for (int32_t i = 1; i <= A.rows; ++i) A.scale_entry(i, i, 0, 1.0 + i / 7.0);
        const int32_t n = A.rows;
        DVector x, y, yt, ref, reft;
        x.resize(n, -1);
        for (int32_t i = 1; i <= n; ++i) x[i] = std::sin(0.37 * i) / 3.0;
        sparse_ops::mv(A, ref, x);
        sparse_ops::mtv(A, reft, x);
        for (int w : {0, 1, 2, 3, 4, 8}) {
            sparse_ops::mvthread(A, y, x, pool(w));
            EXPECT_EQ(values(y), values(ref)) << "m " << m << " workers " << w;
            sparse_ops::mtvthread(A, yt, x, pool(w), work);
            EXPECT_EQ(values(yt), values(reft)) << "m " << m << " workers " << w;
        }
        x.release(), y.release(), yt.release(), ref.release(), reft.release();
    }
}

TEST_F(SparseProducts, TenAndEightRowsOverFourWorkersMatchSerialBitForBit) {
    // Tridiagonal rows whose sums cancel: only an unrounded running sum gives
    // the serial answer, so a worker that summed differently would show.
    for (int32_t n : {10, 8}) {
        SparseMatrix A;
        A.construct1(n, n, n);
        for (int32_t i = 1; i <= n; ++i) {
            if (i > 1) A.add_entry(i, i - 1, 0, 1e16);
            A.add_entry(i, i, 0, 1.0 + i);
            if (i < n) A.add_entry(i, i + 1, 0, -1e16);
        }
        DVector x, y, ref;
        x.resize(n, -1);
        for (int32_t i = 1; i <= n; ++i) x[i] = 1.0 + 1e-3 * (i % 3);
        sparse_ops::mv(A, ref, x);
        sparse_ops::mvthread(A, y, x, pool(4));
        EXPECT_EQ(values(y), values(ref)) << n;
        x.release(), y.release(), ref.release();
    }
}

TEST_F(SparseProducts, TransposedProductIsTheSerialScatterForEveryPool) {
    // Column 1 adds 1e16, 1, -1e16 and 0.1 down its rows: only the serial
    // order gives 0.1 (1e16 + 1 rounds the 1 away), and 8 rows over 4
    // workers leave the fourth chunk empty. Work vectors left dirty in the
    // pool must not leak into the result.
    SparseMatrix A;
    build(A, {{1e16, 1, 0, 0},
              {1, 1, 0, 0},
              {0, 0, 3, 0},
              {-1e16, 1, 0, 1},
              {0.1, 0, 0, 0},
              {0, 0.2, 0, 0},
              {0, 0, 0.3, 0},
              {0, 0, 0, 0.4}});
    std::vector<DVector*> dirty;
    for (int k = 0; k < 3; ++k) {
        DVector& v = work.get_work(4, 4);
        for (int i = 1; i <= 4; ++i) v[i] = 1e9;
        dirty.push_back(&v);
    }
    for (DVector* v : dirty) work.release_work(*v);

    DVector x, y, expected;
    fill(x, {1, 1, 1, 1, 1, 1, 1, 1});
    sparse_ops::mtv(A, expected, x);
    EXPECT_EQ(values(expected), (std::vector<double>{0.1, 3.2, 3.3, 1.4}));
    for (int w : {0, 1, 2, 3, 4, 8}) {
        sparse_ops::mtvthread(A, y, x, pool(w), work);
        EXPECT_EQ(values(y), values(expected)) << w;
    }
    x.release(), y.release(), expected.release();
}

TEST_F(SparseProducts, LaplacianOfAQuadraticIsConstantInside) {
    // u = gx^2 + gy^2: the 5-point stencil gives -4 at interior nodes.
    const int32_t m = 40;
    SparseMatrix A;
    laplacian(A, m);
    DVector u, y;
    u.resize(m * m, -1);
    for (int32_t gy = 0; gy < m; ++gy)
        for (int32_t gx = 0; gx < m; ++gx) u[gy * m + gx + 1] = gx * gx + gy * gy;
    sparse_ops::mvthread(A, y, u, pool(8));
    for (int32_t gy = 1; gy < m - 1; ++gy)
        for (int32_t gx = 1; gx < m - 1; ++gx) EXPECT_EQ(y[gy * m + gx + 1], -4.0);
    u.release(), y.release();
}

// ---- Sparse vector products ------------------------------------------------------

TEST_F(SparseProducts, SparseVectorProductsKeepRowOrderAndDropSmall) {
    SparseMatrix A;
    build(A, small);
    LDVector s("s"), y("y");
    s.push(1, 1.0);
    s.push(4, 1e-3);
    // Row products: 4.002, 0, 3 - 0.005, 1.004.
    for (int w : {0, 2, 4}) {
        sparse_ops::mvthread(A, y, s, pool(w), work, 1.5);
        ASSERT_EQ(y.length, 2) << w;
        EXPECT_EQ(y.index[1], 1);
        EXPECT_DOUBLE_EQ(y.value[1], 4.002);
        EXPECT_EQ(y.index[2], 3);
        EXPECT_DOUBLE_EQ(y.value[2], 2.995);
    }
    sparse_ops::mv_sparse_rows(A, y, s, 4, 4, 0);
    ASSERT_EQ(y.length, 1);
    EXPECT_EQ(y.index[1], 4);
    DVector d;
    sparse_ops::mv_sparse_dense(A, d, s);
    EXPECT_DOUBLE_EQ(d[4], 1.004);
    EXPECT_EQ(d[2], 0);
    s.release(), y.release(), d.release();
}

// ---- Sums of matrices -------------------------------------------------------------

TEST_F(SparseProducts, SumsMergeRowsAndCheckSizes) {
    SparseMatrix A, B;
    build(A, {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}});
    build(B, {{0, 0, 0, 5}, {1, 2, 3, 0}, {0, 0, 7, 0}});
    sparse_ops::add(A, B, 1, 0);
    // Column 4 lies past row 1's last entry: appended once.
    EXPECT_EQ(A.row[1].length, 2);
    EXPECT_EQ(A.get(1, 4), 5);
    EXPECT_EQ(A.get(2, 1), 1);
    EXPECT_EQ(A.get(2, 2), 4);
    sparse_ops::sub(A, B, 2, 3);
    EXPECT_EQ(A.get(2, 2), 2);
    EXPECT_EQ(A.get(3, 3), 0);
    EXPECT_EQ(A.get(1, 4), 5);  // row 1 not in the range
    sparse_ops::addw(A, B, 0, 0, 2);
    EXPECT_EQ(A.get(1, 4), 15);
    EXPECT_EQ(A.get(3, 3), 14);

    SparseMatrix C;
    build(C, {{1, 0}, {0, 1}});
    const size_t before = out.text().size();
    EXPECT_THROW(sparse_ops::add(A, C, 0, 0), RTException);
    EXPECT_THROW(sparse_ops::addwthread(A, C, pool(2), 1), RTException);
    EXPECT_THROW(sparse_ops::sub(A, C, 1, 0), RTException);
    const std::string text = out.text().substr(before);
    EXPECT_NE(text.find("ADD SparseMatrix DEST.LENGTH=3 SRC.LENGTH=2\n"), std::string::npos);
    EXPECT_NE(text.find("ADDW SparseMatrix DEST.LENGTH=3 SRC.LENGTH=2\n"), std::string::npos);
    EXPECT_NE(text.find("SUB SparseMatrix DEST.LENGTH=3 SRC.LENGTH=2\n"), std::string::npos);
    // A row range past B's rows is refused rather than read.
    EXPECT_THROW(sparse_ops::add(A, C, 1, 3), RTException);
}

TEST_F(SparseProducts, ThreadedSumsAndCopiesEqualSerial) {
    SparseMatrix L, S, T, U;
    laplacian(L, 9);
    build(S, {{1}});
    for (int w : {0, 3, 8}) {
        sparse_ops::copythread(T, L, pool(w));
        sparse_ops::copywthread(U, L, pool(w), -2);
        sparse_ops::addwthread(U, T, pool(w), 2);  // U = -2L + 2L = 0 in structure
        sparse_ops::addthread(T, L, pool(w));      // T = 2L
        ASSERT_EQ(T.rows, L.rows);
        for (int32_t i = 1; i <= L.rows; ++i) {
            ASSERT_EQ(T.row[i].length, L.row[i].length);
            for (int32_t p = 1; p <= L.row[i].length; ++p) {
                EXPECT_EQ(T.row[i].value[p], 2 * L.row[i].value[p]);
                EXPECT_EQ(U.row[i].value[p], 0);
            }
        }
    }
}

// ---- Matrix products -----------------------------------------------------------------

TEST_F(SparseProducts, MatrixProductsMatchDenseProducts) {
    const Dense b = {{0, 1, 0, 2, 0}, {3, 0, 0, 0, 1}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
    SparseMatrix A, B, C;
    build(A, small);
    build(B, b);
    const Dense ab = multiply(small, b);
    for (int w : {0, 2, 4}) {
        LogCapture log;
        sparse_ops::mmthread(C, A, B, pool(w));
        ASSERT_EQ(C.rows, 4);
        ASSERT_EQ(C.columns, 5);
        for (int32_t i = 1; i <= 4; ++i) {
            int32_t nonzero = 0;
            for (int32_t j = 1; j <= 5; ++j) {
                EXPECT_EQ(C.get(i, j), ab[i - 1][j - 1]) << i << "," << j;
                nonzero += ab[i - 1][j - 1] != 0;
            }
            EXPECT_EQ(C.row[i].length, nonzero) << "zero sums are not stored";
        }
        if (w == 0) {
            EXPECT_NE(log.text().find("MM(1,4)\n"), std::string::npos);
        }
    }
    // A sum that cancels is dropped; a NaN is kept.
    SparseMatrix P, Q, R;
    build(P, {{1, 1}});
    build(Q, {{2}, {-2}});
    sparse_ops::mm(R, P, Q);
    EXPECT_EQ(R.row[1].length, 0);
    Q.set(1, 1, 0, NAN);
    sparse_ops::mm(R, P, Q);
    ASSERT_EQ(R.row[1].length, 1);
    EXPECT_TRUE(std::isnan(R.row[1].value[1]));

    DMatrix D, Rd;
    D.Create(4, 2, 0);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 2; ++j) D(i, j) = i + 10 * j;
    sparse_ops::mult_dense(A, Rd, D);
    ASSERT_EQ(Rd.I, 4);
    ASSERT_EQ(Rd.J, 2);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 2; ++j) {
            double s = 0;
            for (int k = 1; k <= 4; ++k) s += small[i - 1][k - 1] * D(k, j);
            EXPECT_EQ(Rd(i, j), s);
        }
    D.Release(), Rd.Release();
}

// ---- Scaling -----------------------------------------------------------------

TEST_F(SparseProducts, WholeRowScalingCountsEntries) {
    SparseMatrix A;
    A.construct1(2, 3, 2);
    A.add_entry(1, 1, 0, 0.0);
    A.add_entry(1, 3, 0, 2.0);
    DVector d;
    fill(d, {3, 5});
    sparse_ops::rowscale(A, d, 0, 0, 0, 0);
    EXPECT_EQ(A.get(1, 1), 0);
    EXPECT_EQ(A.get(1, 3), 6);
    EXPECT_EQ(A.zero_entries, 1);
    EXPECT_EQ(A.entry_total, 2);
    d.release();
}

TEST_F(SparseProducts, RangeScalingAgreesWithDenseScaling) {
    DVector d, zero_has;
    fill(d, {2, 3, 5, 7});
    struct Case {
        const char* name;
        int32_t first, last, cfirst, clast;
        bool by_rows;
    };
    for (const Case& k :
         {Case{"rows all", 1, 0, 0, 0, true}, Case{"rows window", 2, 3, 2, 3, true},
          Case{"columns whole", 0, 0, 0, 0, false}, Case{"columns window", 3, 4, 1, 2, false}}) {
        SparseMatrix A;
        build(A, small);
        if (k.by_rows) {
            sparse_ops::rowscale(A, d, k.first, k.last, k.cfirst, k.clast);
        } else {
            sparse_ops::columnscale(A, d, k.first, k.last, k.cfirst, k.clast);
        }
        const int32_t last = k.last < 1 ? 4 : k.last;
        const int32_t clast = k.clast < 1 ? 4 : k.clast;
        for (int32_t i = 1; i <= 4; ++i)
            for (int32_t c = 1; c <= 4; ++c) {
                const bool whole = k.first < 1;
                const bool inside = whole || (i >= k.first && i <= last &&
                                              c >= std::max(k.cfirst, 1) && c <= clast);
                const double f = inside ? (k.by_rows ? d[i] : d[c]) : 1.0;
                EXPECT_EQ(A.get(i, c), small[i - 1][c - 1] * f) << k.name << " " << i << "," << c;
            }
    }
    // Dividing by a vector with a zero factor uses 1e300 there.
    SparseMatrix B;
    build(B, {{2, 4}, {1e-300, 0}});
    fill(zero_has, {2, 0});
    sparse_ops::rowscale_vector(B, zero_has, 1, 0, 0, 0);
    EXPECT_EQ(B.get(1, 2), 2);
    EXPECT_DOUBLE_EQ(B.get(2, 1), 1.0);
    sparse_ops::columnscale_vector(B, zero_has, 1, 0, 0, 0);
    EXPECT_EQ(B.get(1, 1), 0.5);
    d.release(), zero_has.release();
}

TEST_F(SparseProducts, ThreadedScalingEqualsSerialScaling) {
    DVector d;
    d.resize(64, -1);
    for (int i = 1; i <= 64; ++i) d[i] = 1.0 + i / 8.0;
    SparseMatrix ref_r, ref_c;
    laplacian(ref_r, 8);
    laplacian(ref_c, 8);
    sparse_ops::rowscale(ref_r, d, 0, 0, 0, 0);
    sparse_ops::columnscale(ref_c, d, 0, 0, 0, 0);
    for (int w : {2, 3, 8}) {
        SparseMatrix A, B;
        laplacian(A, 8);
        laplacian(B, 8);
        sparse_ops::rowscalethread(A, d, pool(w));
        sparse_ops::columnscalethread(B, d, pool(w));
        for (int32_t i = 1; i <= 64; ++i)
            for (int32_t p = 1; p <= A.row[i].length; ++p) {
                EXPECT_EQ(A.row[i].value[p], ref_r.row[i].value[p]);
                EXPECT_EQ(B.row[i].value[p], ref_c.row[i].value[p]);
            }
    }
    d.release();
}

TEST_F(SparseProducts, ThreadedColumnScalingIgnoresACrossIndexLeftStaleByARowEdit) {
    // A boundary row cleared after the cross index was built: the index
    // still names the old entries of that row.
    DVector d;
    d.resize(64, -1);
    for (int i = 1; i <= 64; ++i) d[i] = 1.0 + i / 8.0;
    SparseMatrix ref;
    laplacian(ref, 8);
    ref.clear_row(10, 4.0);
    sparse_ops::columnscale(ref, d, 0, 0, 0, 0);
    for (int w : {2, 3}) {
        SparseMatrix A;
        laplacian(A, 8);
        sparse_ops::scale_column(A, 1, 1, 0, 1.0);  // builds the cross index
        ASSERT_TRUE(A.cross_valid);
        A.clear_row(10, 4.0);
        sparse_ops::columnscalethread(A, d, pool(w));
        for (int32_t i = 1; i <= 64; ++i) {
            ASSERT_EQ(A.row[i].length, ref.row[i].length) << i;
            for (int32_t p = 1; p <= A.row[i].length; ++p)
                EXPECT_EQ(A.row[i].value[p], ref.row[i].value[p]) << i << "," << p;
        }
    }
    d.release();
}

TEST_F(SparseProducts, ColumnScalingUsesTheCrossIndexUntilRebuilt) {
    SparseMatrix A;
    build(A, {{1, 0, 2}, {0, 3, 4}, {5, 0, 6}});
    EXPECT_FALSE(A.cross_valid);
    EXPECT_EQ(sparse_ops::scale_column(A, 3, 2, 0, 10), 10);
    EXPECT_TRUE(A.cross_valid);
    EXPECT_EQ(A.get(1, 3), 2);  // row 1 below the range
    EXPECT_EQ(A.get(2, 3), 40);
    EXPECT_EQ(A.get(3, 3), 60);
    // Inserting (1, 2) shifts row 1's column 3 to position 3: the stale index
    // still names position 2 for column 3, which now holds column 2.
    A.add_entry(1, 2, 0, 7);
    sparse_ops::scale_column(A, 3, 1, 1, 2);
    EXPECT_EQ(A.get(1, 2), 14);
    EXPECT_EQ(A.get(1, 3), 2);
    sparse_ops::cross_index(A);
    EXPECT_DOUBLE_EQ(sparse_ops::divide_column(A, 3, 1, 1, 2), 0.5);
    EXPECT_EQ(A.get(1, 3), 1);
    EXPECT_EQ(sparse_ops::column_max(A, 3, 0, 0, 0), 60);
    EXPECT_EQ(sparse_ops::column_max(A, 3, 0, 1, 2), 40);
    sparse_ops::scale_row(A, 2, 3, 0, -1);
    EXPECT_EQ(A.get(2, 2), 3);
    EXPECT_EQ(A.get(2, 3), -40);
    sparse_ops::divide_row(A, 2, 0, 0, 4);
    EXPECT_EQ(A.get(2, 2), 0.75);
}

TEST_F(SparseProducts, CrossIndexRefusesColumnsAboveReserve) {
    SparseMatrix A;
    A.construct1(3, 3, 3);
    A.add_entry(1, 1, 0, 1);
    A.add_entry(2, 10, 0, 1);  // above reserve: no list for it
    EXPECT_THROW(sparse_ops::cross_index(A), RTException);
    EXPECT_FALSE(A.cross_valid);
    DVector d;
    fill(d, {1, 1, 1});
    EXPECT_THROW(sparse_ops::columnscale(A, d, 1, 0, 0, 0), RTException);
    d.release();
}

// ---- Norms and tests -------------------------------------------------------------

TEST_F(SparseProducts, NormsAndRowMaxima) {
    SparseMatrix A, E;
    build(A, small);
    EXPECT_EQ(sparse_ops::norm_inf(A), 10);
    EXPECT_EQ(sparse_ops::norm_inf(E), 0);
    EXPECT_EQ(sparse_ops::row_max(A, 3, 0, 0, 0), 5);
    EXPECT_EQ(sparse_ops::row_max(A, 3, 0, 0, 3), 3);
    EXPECT_EQ(sparse_ops::row_max(A, 4, 0, 2, 3), 3);
    EXPECT_EQ(sparse_ops::row_max(A, 2, 0, 0, 0), 0);
    try {
        sparse_ops::row_max(A, 1, 1, 0, 0);
        FAIL() << "no exception";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_STREQ(e.message.get(), "BAD NORM SELECTOR");
    }
    EXPECT_THROW(sparse_ops::column_max(A, 1, 2, 0, 0), RTException);
    EXPECT_EQ(sparse_ops::row_sumsq(A, 4, 0), 30);
    EXPECT_EQ(sparse_ops::row_sumsq(A, 4, 3), 5);
    EXPECT_EQ(sparse_ops::row_sumsq(A, 3, 1), 0);
    EXPECT_EQ(sparse_ops::row_sumsq(A, 2, 0), 0);
}

TEST_F(SparseProducts, SymmetryWithinRelativeTolerance) {
    SparseMatrix A;
    laplacian(A, 5);
    EXPECT_TRUE(sparse_ops::check_symmetry(A, 0, 0, 1e-6));
    // Mirror differs by 1e-9 of the row norm (sqrt(20) for an interior row).
    const double norm = std::sqrt(20.0);
    A.set(7, 8, 0, -1 + 1e-9 * norm);
    EXPECT_TRUE(sparse_ops::check_symmetry(A, 0, 0, 1e-6));
    A.set(7, 8, 0, -1 + 1e-5 * norm);
    EXPECT_FALSE(sparse_ops::check_symmetry(A, 0, 0, 1e-6));
    // Rows 20..25 alone do not reach the pair (7, 8).
    EXPECT_TRUE(sparse_ops::check_symmetry(A, 20, 6, 1e-6));

    // (1, 3) present while row 3 is empty.
    SparseMatrix B;
    build(B, {{1, 0, 1e-3}, {0, 1, 0}, {0, 0, 0}});
    EXPECT_FALSE(sparse_ops::check_symmetry(B, 0, 0, 1e-6));
    // An entry whose mirror is absent passes when it is below the tolerance.
    SparseMatrix C;
    build(C, {{1, 0, 1e-9}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_TRUE(sparse_ops::check_symmetry(C, 0, 0, 1e-6));
    EXPECT_FALSE(sparse_ops::check_symmetry(C, 0, 0, 1e-12));
}

TEST_F(SparseProducts, PooledSymmetryTestGivesTheSerialAnswer) {
    // Random symmetric patterns (a hub row coupled to all, rows of every
    // length), each spoiled one way at a random place, tested whole by the
    // pool form and by the serial scan: the same answer for every pool.
    enum Spoil {
        None,
        Within,
        Beyond,
        MissingSmall,
        MissingLarge,
        EmptyMirror,
        Unsorted,
        UnsortedAndBeyond  ///< The unordered row and a failure in the first row.
    };
    struct Case {
        Spoil spoil;
        int expected;  ///< 1 symmetric, 0 not, -1 whatever the serial scan says.
    };
    const Case cases[] = {
        {None, 1},         {Within, 1},      {Beyond, 0},    {MissingSmall, 1},
        {MissingLarge, 0}, {EmptyMirror, 0}, {Unsorted, -1}, {UnsortedAndBeyond, -1}};
    uint32_t state = 2024;
    auto next = [&state](uint32_t m) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 8) % m);
    };
    for (int32_t n : {3, 40, 500}) {
        for (const Case& c : cases) {
            for (int round = 0; round < 4; ++round) {
                SparseMatrix A;
                A.construct1(n, n, n);
                for (int32_t i = 1; i <= n; ++i) {
                    A.add_entry(i, i, 0, 10.0 + i);
                    for (int k = next(4); k > 0; --k) {
                        const int32_t j = 1 + next(static_cast<uint32_t>(n));
                        if (j == i) continue;
                        const double v = -1.0 - 0.001 * (i + j);
                        A.set(i, j, 0, v);
                        A.set(j, i, 0, v);
                    }
                    if (i != 1) {
                        A.set(1, i, 0, -0.5);
                        A.set(i, 1, 0, -0.5);
                    }
                }
                // A row with an off-diagonal entry, spoiled at its entry p.
                int32_t i = 1 + next(static_cast<uint32_t>(n));
                while (A.row[i].length < 2) i = i % n + 1;
                LDVector& r = A.row[i];
                const int32_t p = r.index[1] == i ? 2 : 1;
                const int32_t j = r.index[p];
                const double norm = std::sqrt(sparse_ops::row_sumsq(A, i, 0));
                switch (c.spoil) {
                    case None:
                        break;
                    case Within:
                        r.value[p] += 1e-9 * norm;
                        break;
                    case Beyond:
                        r.value[p] += 1e-3 * norm;
                        break;
                    case MissingSmall:
                    case MissingLarge:
                        A.row[j].remove(i);
                        r.value[p] = c.spoil == MissingSmall ? 1e-9 : 1.0;
                        break;
                    case EmptyMirror:
                        A.row[j].length = 0;
                        break;
                    case Unsorted:
                    case UnsortedAndBeyond:
                        std::swap(r.index[1], r.index[2]);
                        std::swap(r.value[1], r.value[2]);
                        if (c.spoil == UnsortedAndBeyond && i != 1) A.row[1].value[2] += 1;
                        break;
                }
                const bool serial = sparse_ops::check_symmetry(A, 0, 0, 1e-6);
                if (c.expected >= 0) {
                    EXPECT_EQ(serial, c.expected == 1) << n << " " << c.spoil;
                }
                for (int w : {0, 1, 2, 3, 8})
                    EXPECT_EQ(sparse_ops::check_symmetry_thread(A, 1e-6, pool(w)), serial)
                        << "n=" << n << " spoil=" << c.spoil << " workers=" << w;
            }
        }
    }
}

TEST_F(SparseProducts, PowerIterationFindsTheDominantEigenvalue) {
    // diag(1, 2, 3, 4, 10): the eigenvalue ratio 0.4 converges fast.
    SparseMatrix A;
    build(A,
          {{1, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 3, 0, 0}, {0, 0, 0, 4, 0}, {0, 0, 0, 0, 10}});
    RanTable gen;
    gen.seed(12345);
    DVector ratios;
    EXPECT_NEAR(sparse_ops::big_eigen(A, work, gen, false, &ratios, 1.0, 0.1, 1e-14), 10, 1e-9);
    EXPECT_NEAR(ratios[5], 10, 1e-12);
    EXPECT_NEAR(sparse_ops::big_eigen(A, work, gen, true, nullptr, 1.0, 0.1, 1e-14), 10, 1e-9);
    EXPECT_NEAR(sparse_ops::big_eigen(A, work, gen, false, nullptr, 0, 1, 1e-14), 10, 1e-9);
    EXPECT_EQ(sparse_ops::big_eigen(A, work, gen, false, nullptr, 0, 0, 1e-14), 0);
    for (int k = 1; k <= work.objects.length; ++k) EXPECT_EQ(work.objects.data[k]->length, 0);

    // A failing product ends the iteration with the estimate so far.
    SparseMatrix B;
    build(B, {{1, 0}, {0, 1}});
    B.add_entry(2, 9, 0, 1);
    EXPECT_EQ(sparse_ops::big_eigen(B, work, gen, false, nullptr, 0, 1, 1e-14), 0);
    EXPECT_NE(out.text().find("CAUGHT EXCEPTION IN BIG_EIGEN. RETURN R1=0\n"), std::string::npos);
    ratios.release();
}

}  // namespace
