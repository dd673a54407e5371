// The fast paths of the iterative solver give the bits of the forms they
// stand in for: the compressed-row snapshot's product is the row kernel's,
// the level-scheduled sweeps of the incomplete factors are the serial
// sweeps, for every worker count (more workers than rows, rows of very
// different lengths); and a solve never multiplies by a snapshot of a matrix
// that has changed since.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "PoolTesting.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "containers/LDVector.h"
#include "containers/MatrixWorkspace.h"
#include "containers/NVector.h"
#include "containers/WorkPool.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "toolkit/CGStrategy.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerSchedule.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseCompressed.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

using sparse_precond::Sweep;
using sparse_precond::TriangularSchedule;
using Cut = TriangularSchedule::Cut;

/// The block inverses of the preconditioner keep a dense workspace on the
/// thread for reuse; it is freed before the byte count is checked.
class FastPaths : public ServicePools {
protected:
    ~FastPaths() override { free_matrix_work(); }
};

/// Values whose products and sums round differently in every order.
double irregular(int32_t i, int32_t c) {
    return std::sin(0.7 * i + 1.3 * c) * (1.0 + (i * 7 + c) % 5) / 3.0 + 1e-3 * c;
}

/// A pseudo-random pattern with uneven rows: empty rows, rows of one entry,
/// and a hub (row and column 2) coupled to every other row. `symmetric`
/// mirrors every coupling; the diagonal dominates, so both incomplete
/// factorisations succeed. No empty rows when the factors need diagonals.
void coupled(SparseMatrix& A, int32_t n, bool symmetric, bool diagonal) {
    A.construct1(n, n, n);
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xffff;
    };
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t links = (i % 5 == 0) ? 0 : static_cast<int32_t>(next() % 6);
        for (int32_t k = 0; k < links; ++k) {
            const int32_t c = 1 + static_cast<int32_t>(next() % static_cast<uint32_t>(n));
            if (c == i) continue;
            A.add_entry(i, c, 0, irregular(i, c));
            if (symmetric) A.add_entry(c, i, 0, irregular(i, c));
        }
        if (n > 2 && i != 2) {
            A.add_entry(i, 2, 0, irregular(i, 2));
            A.add_entry(2, i, 0, symmetric ? irregular(i, 2) : irregular(2, i));
        }
    }
    if (!diagonal) return;
    for (int32_t i = 1; i <= n; ++i) {
        double s = 1;
        const LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) s += std::fabs(r.value[p]);
        A.add_entry(i, i, 0, s);
    }
}

bool same(const DVector& x, const DVector& y) {
    return x.length == y.length &&
           (x.length == 0 || std::memcmp(x.data + 1, y.data + 1, sizeof(double) * x.length) == 0);
}

void operand(DVector& x, int32_t n) {
    x.resize(n, -1);
    for (int32_t i = 1; i <= n; ++i) x[i] = 1 + std::cos(0.31 * i) + 0.001 * i;
}

TEST_F(FastPaths, SnapshotProductIsTheRowKernelBitForBit) {
    struct Shape {
        int32_t rows, columns;
        bool narrow;  ///< Every column within 16 bits of its row.
    };
    // 3 rows on 15 workers leaves most chunks empty; 9 x 5 is rectangular;
    // the hub row of 40000 reaches beyond 16-bit offsets.
    for (Shape shape : {Shape{1, 1, true}, Shape{3, 3, true}, Shape{9, 5, true},
                        Shape{40, 40, true}, Shape{517, 517, true}, Shape{40000, 40000, false}}) {
        SparseMatrix A;
        coupled(A, shape.rows, false, true);
        if (shape.columns < shape.rows) {
            // Cut the columns: drop every entry beyond the last column.
            for (int32_t i = 1; i <= A.rows; ++i) {
                LDVector& r = A.row[i];
                while (r.length > 0 && r.index[r.length] > shape.columns) --r.length;
            }
            A.columns = shape.columns;
        }
        DVector x, serial;
        operand(x, A.columns);
        sparse_ops::mv(A, serial, x);
        for (int w : {0, 1, 2, 3, 4, 15}) {
            SCOPED_TRACE(testing::Message()
                         << shape.rows << "x" << shape.columns << " workers=" << w);
            CompressedRows copy;
            ASSERT_TRUE(copy.build(A, pool(w)));
            EXPECT_EQ(copy.source(), &A);
            EXPECT_EQ(copy.narrow(), shape.narrow);
            DVector y;
            copy.mvthread(y, x, pool(w));
            EXPECT_TRUE(same(y, serial));
            // A rebuild into the kept storage, after the matrix changed.
            const double kept = A.row[1].value[1];
            A.row[1].value[1] *= 3;
            DVector changed;
            sparse_ops::mv(A, changed, x);
            ASSERT_TRUE(copy.build(A, pool(w)));
            copy.mvthread(y, x, pool(w));
            EXPECT_TRUE(same(y, changed));
            A.row[1].value[1] = kept;
            y.release();
            changed.release();
        }
        x.release();
        serial.release();
    }
}

TEST_F(FastPaths, ScaledProductAndDotAreTheSeparatePassesBitForBit) {
    // The solver's split diagonal scaling d (A (d p)) and the dot of p with
    // it, against the pool forms of the passes it replaces; with no scaling
    // the plain product. Narrow and wide column forms, uneven rows, more
    // workers than rows.
    // n < 0: a diagonal of -n rows, p and d all 1, whose dot terms cancel
    // (huge, -huge, small): the dot is the small terms after the last
    // cancellation of each partial, so any change of its order shows.
    for (int32_t n : {1, 3, 517, 40000, -5000}) {
        SparseMatrix A;
        DVector p, d;
        const bool cancelling = n < 0;
        if (cancelling) {
            n = -n;
            A.construct1(n, n, n);
            for (int32_t i = 1; i <= n; ++i)
                A.add_entry(i, i, 0, i % 3 == 1 ? 1e30 : (i % 3 == 2 ? -1e30 : 1.0 + 1e-3 * i));
        } else {
            coupled(A, n, false, true);
        }
        operand(p, n);
        d.resize(n, -1);
        for (int32_t i = 1; i <= n; ++i) {
            if (cancelling) p[i] = 1;
            d[i] = cancelling ? 1 : 1 / std::sqrt(2.5 + std::sin(1.7 * i));
        }
        for (int w : {0, 1, 2, 3, 15}) {
            for (bool scaled : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << "n=" << n << " workers=" << w << " scaled=" << scaled);
                DVector h, expected, q;
                if (scaled) {
                    parallel::prod(h, d, p, pool(w));
                    sparse_ops::mvthread(A, expected, h, pool(w));
                    parallel::prod(expected, d, expected, pool(w));
                } else {
                    sparse_ops::mvthread(A, expected, p, pool(w));
                }
                const double expected_dot = parallel::dot(p, expected, 0, pool(w));
                CompressedRows copy;
                ASSERT_TRUE(copy.build(A, pool(w)));
                const double dot = copy.scaled_product_dot(q, p, scaled ? &d : nullptr, pool(w));
                EXPECT_TRUE(same(q, expected));
                EXPECT_EQ(std::memcmp(&dot, &expected_dot, sizeof dot), 0)
                    << dot << " " << expected_dot;
                h.release();
                expected.release();
                q.release();
            }
        }
        p.release();
        d.release();
    }
}

TEST_F(FastPaths, SnapshotRefusesAColumnOutsideTheMatrix) {
    SparseMatrix A;
    A.construct1(3, 3, 3);
    A.add_entry(1, 1, 0, 1);
    A.add_entry(2, 4, 0, 1);  // nothing refuses it on insertion
    for (int w : {0, 4}) {
        CompressedRows copy;
        EXPECT_FALSE(copy.build(A, pool(w))) << w;
        EXPECT_EQ(copy.source(), nullptr);
    }
}

TEST_F(FastPaths, TransposedProductIsTheSerialScatterBitForBit) {
    // The hub column 2 sums an entry of every row: any regrouping of its
    // additions (one partial per worker, say) changes its last bits.
    for (int32_t n : {1, 3, 40, 517, 40000}) {
        SparseMatrix A;
        coupled(A, n, false, true);
        DVector x, serial;
        operand(x, A.rows);
        sparse_ops::mtv(A, serial, x);
        if (n == 40000) {
            DVector half, split;
            split.resize(A.columns, -1);
            half.resize(A.columns, -1);
            sparse_ops::mtv_rows(A, split, x, 1, n / 2);
            sparse_ops::mtv_rows(A, half, x, n / 2 + 1, n);
            for (int32_t c = 1; c <= A.columns; ++c) split[c] += half[c];
            EXPECT_FALSE(same(split, serial)) << "the test matrix must show a regrouping";
            half.release(), split.release();
        }
        CompressedColumns by_columns;
        DVectorPool work;
        for (int w : {0, 1, 2, 3, 4, 15}) {
            SCOPED_TRACE(testing::Message() << n << " rows, workers=" << w);
            DVector y;
            sparse_ops::mtvthread(A, y, x, pool(w), work);
            EXPECT_TRUE(same(y, serial));
            ASSERT_TRUE(by_columns.build(A));
            EXPECT_EQ(by_columns.source(), &A);
            y.resize(7, -1);  // a stale length is refitted
            by_columns.mtvthread(y, x, pool(w));
            EXPECT_TRUE(same(y, serial));
        }
        // A rebuild into the kept storage follows a changed matrix.
        A.row[A.rows].value[1] *= 3;
        DVector changed, y;
        sparse_ops::mtv(A, changed, x);
        ASSERT_TRUE(by_columns.build(A));
        by_columns.mtvthread(y, x, pool(4));
        EXPECT_TRUE(same(y, changed));
        x.release(), serial.release(), changed.release(), y.release();
    }
}

TEST_F(FastPaths, TransposedSnapshotRefusesAColumnOutsideTheMatrix) {
    // The scatter must then meet the column and report it.
    SparseMatrix A;
    A.construct1(3, 3, 3);
    A.add_entry(1, 1, 0, 1);
    A.add_entry(2, 4, 0, 1);
    CompressedColumns by_columns;
    EXPECT_FALSE(by_columns.build(A));
    EXPECT_EQ(by_columns.source(), nullptr);
    DVector x, y;
    DVectorPool work;
    operand(x, 3);
    EXPECT_THROW(sparse_ops::mtvthread(A, y, x, pool(4), work), RTException);
    x.release(), y.release();
}

/// The serial sweep of the kind, x := sweep(b) (x may be b).
void serial_sweep(SparseMatrix& F, Sweep kind, const DVector& pivots, DVector& x,
                  const DVector& b) {
    switch (kind) {
        case Sweep::IcForward:
            sparse_precond::ic_forward(F, x, b);
            return;
        case Sweep::IcBackward:
            sparse_precond::ic_backward(F, x, b);
            return;
        default:
            sparse_precond::ilu_solve(F, x, pivots, b);
    }
}

/// The 5-point Laplacian of a side x side grid, numbered line by line: its
/// sweeps' levels cross every block of rows, so the row cut pipelines.
void grid(SparseMatrix& A, int32_t side) {
    const int32_t n = side * side;
    A.construct1(n, n, n);
    for (int32_t r = 1; r <= n; ++r) {
        const int32_t i = (r - 1) % side;
        if (r > side) A.add_entry(r, r - side, 0, -1 - 0.01 * (r % 7));
        if (i > 0) A.add_entry(r, r - 1, 0, -1 - 0.01 * (r % 5));
        A.add_entry(r, r, 0, 4.5 + 0.1 * std::sin(r));
        if (i < side - 1) A.add_entry(r, r + 1, 0, -1 - 0.01 * ((r + 1) % 5));
        if (r + side <= n) A.add_entry(r, r + side, 0, -1 - 0.01 * ((r + side) % 7));
    }
}

TEST_F(FastPaths, ScheduledSweepsAreTheSerialSweepsBitForBit) {
    // n < 0: the grid of side -n; at side 150 the row cut's blocks hold many
    // pieces and start inside grid lines for 4 and 15 workers.
    for (int32_t n : {1, 3, 40, 300, -37, -150}) {
        SparseMatrix S, U, ic, lu;
        if (n < 0) {
            grid(S, -n);
            grid(U, -n);
            n = S.rows;
        } else {
            coupled(S, n, true, true);
            coupled(U, n, false, true);
        }
        ASSERT_TRUE(sparse_precond::ic_factor(ic, S, 0));
        DVector pivots, b;
        sparse_precond::ilu_factor(lu, U, pivots);
        operand(b, n);
        for (int w : {1, 2, 3, 4, 15})
            for (Cut cut : {Cut::ByLevel, Cut::ByRows, Cut::Cheaper}) {
                SCOPED_TRACE(testing::Message()
                             << "n=" << n << " workers=" << w << " cut=" << static_cast<int>(cut));
                for (Sweep kind : {Sweep::IcForward, Sweep::IcBackward}) {
                    TriangularSchedule s;
                    ASSERT_TRUE(s.build(ic, kind, nullptr, w, cut));
                    EXPECT_EQ(s.worker_count(), w);
                    DVector expected, got, in_place;
                    serial_sweep(ic, kind, pivots, expected, b);
                    s.run(got, b, pool(w));
                    EXPECT_TRUE(same(got, expected));
                    in_place.copy(b);
                    s.run(in_place, in_place, pool(w));
                    EXPECT_TRUE(same(in_place, expected));
                    // On one thread, the streams in an order meeting their waits.
                    DVector alone;
                    s.run_serial(alone, b);
                    EXPECT_TRUE(same(alone, expected));
                    alone.release();
                    // Built in steps, the streams copied last first (as
                    // workers may copy them), it is the same schedule.
                    TriangularSchedule steps;
                    ASSERT_TRUE(steps.plan(ic, kind, nullptr, w, cut));
                    EXPECT_EQ(steps.source(), nullptr);
                    ASSERT_EQ(steps.planned_workers(), w);
                    for (int v = w; v >= 1; --v) steps.fill(v);
                    steps.finish();
                    EXPECT_EQ(steps.planned_workers(), 0);
                    EXPECT_EQ(steps.cut(), s.cut());
                    DVector stepped;
                    steps.run(stepped, b, pool(w));
                    EXPECT_TRUE(same(stepped, expected));
                    stepped.release();
                    expected.release();
                    got.release();
                    in_place.release();
                }
                // The incomplete LU solve: forward, then backward in place.
                TriangularSchedule forward, backward;
                ASSERT_TRUE(forward.build(lu, Sweep::IluForward, nullptr, w, cut));
                ASSERT_TRUE(backward.build(lu, Sweep::IluBackward, &pivots, w, cut));
                DVector expected, got;
                serial_sweep(lu, Sweep::IluForward, pivots, expected, b);
                got.resize(n, -1);
                forward.run(got, b, pool(w));
                backward.run(got, got, pool(w));
                EXPECT_TRUE(same(got, expected));
                DVector alone;
                forward.run_serial(alone, b);
                backward.run_serial(alone, alone);
                EXPECT_TRUE(same(alone, expected));
                alone.release();
                expected.release();
                got.release();
            }
        pivots.release();
        b.release();
    }
}

TEST_F(FastPaths, RowCutKeepsEachBlockCloseBehindTheBlockItReads) {
    // A pipeline is only as good as its lag: whenever a block waits for the
    // block it reads, that one must be asked for little more than the
    // waiting block has itself done. Run level by level, a block of h grid
    // lines would trail by h^2/2 rows (an eighth of the block here); taken in
    // tiles across its lines, by one tile.
    SparseMatrix A, F;
    grid(A, 400);
    ASSERT_TRUE(sparse_precond::ic_factor(F, A, 0));
    // 4 blocks of 100 whole lines; 3 blocks that start inside a line.
    for (int w : {3, 4})
        for (Sweep kind : {Sweep::IcForward, Sweep::IcBackward}) {
            SCOPED_TRACE(testing::Message()
                         << "workers=" << w << " kind=" << static_cast<int>(kind));
            TriangularSchedule s;
            ASSERT_TRUE(s.build(F, kind, nullptr, w, Cut::ByRows));
            for (int v = 1; v <= w; ++v) {
                const TriangularSchedule::Stream& st = s.streams[v];
                const int32_t slack = static_cast<int32_t>(st.row.size()) / 32;
                int32_t worst = 0;
                for (size_t k = 1; k < st.wait_end.size(); ++k) {
                    const int32_t done = st.piece_end[k - 1];
                    for (int32_t q = st.wait_end[k - 1]; q < st.wait_end[k]; q += 2) {
                        const TriangularSchedule::Stream& other = s.streams[st.wait[q]];
                        worst = std::max(worst, other.piece_end[st.wait[q + 1]] - done);
                    }
                }
                EXPECT_LE(worst, slack) << "worker " << v;
            }
            // The schedule serves only a pool of its own size.
            DVector b, x;
            operand(b, F.rows);
            EXPECT_THROW(s.run(x, b, pool(2)), RTException);
            EXPECT_THROW(s.run(x, b, nullptr), RTException);
            DVector expected;
            serial_sweep(F, kind, b, expected, b);
            s.run(x, b, pool(w));
            EXPECT_TRUE(same(x, expected));
        }
}

TEST_F(FastPaths, LevelsFollowTheDependencies) {
    // A tridiagonal factor is one chain: as many levels as rows, both ways.
    SparseMatrix T, F;
    T.construct1(6, 6, 6);
    for (int32_t i = 1; i <= 6; ++i) {
        if (i > 1) T.add_entry(i, i - 1, 0, -1);
        T.add_entry(i, i, 0, 4);
        if (i < 6) T.add_entry(i, i + 1, 0, -1);
    }
    ASSERT_TRUE(sparse_precond::ic_factor(F, T, 0));
    TriangularSchedule s;
    ASSERT_TRUE(s.build(F, Sweep::IcForward, nullptr, 4));
    EXPECT_EQ(s.levels(), 6);
    ASSERT_TRUE(s.build(F, Sweep::IcBackward, nullptr, 4));
    EXPECT_EQ(s.levels(), 6);
    // A diagonal one has no dependencies: a single level.
    SparseMatrix D, G;
    D.construct1(5, 5, 5);
    for (int32_t i = 1; i <= 5; ++i) D.add_entry(i, i, 0, 2);
    ASSERT_TRUE(sparse_precond::ic_factor(G, D, 0));
    ASSERT_TRUE(s.build(G, Sweep::IcForward, nullptr, 4));
    EXPECT_EQ(s.levels(), 1);
}

TEST_F(FastPaths, ScheduleRefusesWhatTheSerialSweepRefuses) {
    SparseMatrix F;
    F.construct1(3, 3, 3);
    F.add_entry(1, 1, 0, 1);
    F.add_entry(2, 1, 0, 1);  // row 2 holds nothing at or right of column 2
    F.add_entry(3, 3, 0, 1);
    TriangularSchedule s;
    EXPECT_FALSE(s.build(F, Sweep::IcForward, nullptr, 2));
    EXPECT_EQ(s.source(), nullptr);
    F.add_entry(2, 2, 0, 1);
    F.add_entry(3, 5, 0, 1);  // a column beyond the rows
    EXPECT_FALSE(s.build(F, Sweep::IcBackward, nullptr, 2));
    F.row[3].length = 1;
    EXPECT_TRUE(s.build(F, Sweep::IcBackward, nullptr, 2));
    DVector short_pivots(2);
    EXPECT_FALSE(s.build(F, Sweep::IluBackward, &short_pivots, 2));
    EXPECT_FALSE(s.build(F, Sweep::IluBackward, nullptr, 2));
}

/// A solver with its own strategy and vector pool on a worker pool.
struct Solve {
    DVectorPool vectors;
    RanTable generator;
    ServiceThreadVector* slot;
    CGStrategy strategy{&vectors, &slot, &generator};
    SparseCG cg;
    DVector x;

    Solve(SparseMatrix& A, ServiceThreadVector* workers, int32_t method, int32_t precon)
        : slot(workers) {
        generator.seed(99);
        strategy.Method = method;
        strategy.Precon = precon;
        strategy.set_tolerances(500, 1e-10, 0);
        cg.set_matrix(&A, "fast");
        cg.set_strategy(&strategy);
        if (precon == cg_precon::BInv) {
            // Nodes of three unknowns (the last of what is left over).
            NVector sizes;
            sizes.resize((A.rows + 2) / 3, -1);
            sizes.fill(3);
            if (A.rows % 3 != 0) sizes.data[sizes.length] = A.rows % 3;
            cg.set_blocks(0, 0, 0, sizes);
            sizes.release();
        }
    }
    ~Solve() { x.release(); }
};

struct MethodCase {
    int32_t method;
    int32_t precon;
    bool symmetric;
};

// Orthomin with every kind of preconditioner the paths serve (products with
// A; the incomplete Cholesky sweeps), BiCGstab with the incomplete LU solve,
// Lanczos with products by the transpose as well.
const MethodCase method_cases[] = {
    {cg_method::Orthomin, cg_precon::No, true},  {cg_method::Orthomin, cg_precon::DInv, true},
    {cg_method::Orthomin, cg_precon::ILU, true}, {cg_method::BiCGstab, cg_precon::ILU, false},
    {cg_method::Lanczos, cg_precon::No, false},  {cg_method::Lanczos, cg_precon::BInv, false},
};

TEST_F(FastPaths, PooledSolvesRepeatBitForBit) {
    // Which form a sweep takes follows the clock, so repeated solves mix
    // pooled and serial sweeps differently: equal bits show they agree.
    for (const MethodCase& c : method_cases) {
        SparseMatrix A;
        coupled(A, 300, c.symmetric, true);
        DVector xs, b;
        operand(xs, A.rows);
        sparse_ops::mv(A, b, xs);
        DVector serial;
        for (int w : {0, 2, 3, 15}) {
            SCOPED_TRACE(testing::Message() << cg_method_name(c.method) << "/"
                                            << cg_precon_name(c.precon) << " workers=" << w);
            Solve first(A, pool(w), c.method, c.precon), second(A, pool(w), c.method, c.precon);
            ASSERT_EQ(first.cg.cg(first.x, b), 0);
            ASSERT_EQ(second.cg.cg(second.x, b), 0);
            EXPECT_TRUE(same(first.x, second.x));
            // Nor does the worker count change a bit.
            if (w == 0) serial = first.x;
            EXPECT_TRUE(same(first.x, serial));
            EXPECT_EQ(first.cg.iteration, second.cg.iteration);
            DVector again;
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(first.cg.cg(again, b), 0);
                EXPECT_TRUE(same(again, first.x)) << "solve " << k + 2;
            }
            double err = 0, size = 0;
            for (int32_t i = 1; i <= A.rows; ++i) {
                err = std::max(err, std::fabs(first.x[i] - xs[i]));
                size = std::max(size, std::fabs(xs[i]));
            }
            // Relerr 1e-10 on a well-conditioned system: far below 1e-6.
            EXPECT_LT(err, 1e-6 * size);
            again.release();
        }
        serial.release();
        xs.release();
        b.release();
    }
}

TEST_F(FastPaths, AFactorHeldByItsSchedulesGivesItsRowsBackEntryForEntry) {
    // On a pool the incomplete Cholesky factor's rows are freed while its
    // two schedules hold it: the solve gives the bits of the solve without
    // a pool, and the rows written back when something else reads them are
    // those of a fresh factorisation.
    SparseMatrix A, fresh;
    grid(A, 200);
    ASSERT_TRUE(sparse_precond::ic_factor(fresh, A, 0));
    DVector xs, b;
    operand(xs, A.rows);
    sparse_ops::mv(A, b, xs);
    Solve serial(A, nullptr, cg_method::Orthomin, cg_precon::ILU);
    ASSERT_EQ(serial.cg.cg(serial.x, b), 0);
    for (int w : {2, 4}) {
        SCOPED_TRACE(w);
        Solve pooled(A, pool(w), cg_method::Orthomin, cg_precon::ILU);
        ASSERT_EQ(pooled.cg.cg(pooled.x, b), 0);
        EXPECT_TRUE(same(pooled.x, serial.x));
        const SparseMatrix& P = *pooled.cg.P;
        int32_t held = 0;
        for (int32_t i = 1; i <= P.rows; ++i) held += P.row[i].length;
        EXPECT_EQ(held, 0) << "the rows are freed";
        // A second solve with the kept factor: the same bits again.
        DVector again;
        ASSERT_EQ(pooled.cg.cg(again, b), 0);
        EXPECT_TRUE(same(again, serial.x));
        // The preconditioner outside a solve takes the serial sweeps over
        // the rows, which come back first.
        DVector z, z_fresh, scratch;
        pooled.cg.apply_precon(z, nullptr, b);
        ASSERT_EQ(P.rows, fresh.rows);
        for (int32_t i = 1; i <= P.rows; ++i) {
            ASSERT_EQ(P.row[i].length, fresh.row[i].length) << i;
            for (int32_t p = 1; p <= P.row[i].length; ++p) {
                ASSERT_EQ(P.row[i].index[p], fresh.row[i].index[p]) << i;
                ASSERT_EQ(P.row[i].value[p], fresh.row[i].value[p]) << i;
            }
        }
        sparse_precond::ic_forward(fresh, z_fresh, b);
        sparse_precond::ic_backward(fresh, z_fresh, z_fresh);
        EXPECT_TRUE(same(z, z_fresh));
        again.release();
        z.release();
        z_fresh.release();
        scratch.release();
    }
    xs.release();
    b.release();
    fresh.release();
}

TEST_F(FastPaths, ASolveOnAWorkerOfItsOwnPoolGivesTheBitsOfTheSolveBesideIt) {
    // A worker that asks its own pool for the products, reductions, the
    // snapshot and the scheduled sweeps has the work done inline (the sweeps
    // serially: their streams wait on one another) instead of waiting for
    // itself for ever.
    for (const MethodCase& c : method_cases) {
        SparseMatrix A;
        coupled(A, 300, c.symmetric, true);
        DVector xs, b;
        operand(xs, A.rows);
        sparse_ops::mv(A, b, xs);
        for (int w : {2, 3}) {
            SCOPED_TRACE(testing::Message() << cg_method_name(c.method) << "/"
                                            << cg_precon_name(c.precon) << " workers=" << w);
            Solve outside(A, pool(w), c.method, c.precon);
            ASSERT_EQ(outside.cg.cg(outside.x, b), 0);
            // All of the inner solve on the worker: what it takes, it gives
            // back there.
            int status = -1, iterations = -1;
            std::vector<double> inside;
            RTException failure;
            const bool failed = raises(
                [&] {
                    on_worker(*pool(w), [&] {
                        Solve solve(A, pool(w), c.method, c.precon);
                        status = solve.cg.cg(solve.x, b);
                        iterations = solve.cg.iteration;
                        inside.assign(solve.x.data + 1, solve.x.data + 1 + solve.x.length);
                    });
                },
                failure);
            ASSERT_FALSE(failed) << failure.message.get();
            ASSERT_EQ(status, 0);
            ASSERT_EQ(inside.size(), static_cast<size_t>(outside.x.length));
            EXPECT_EQ(
                std::memcmp(inside.data(), outside.x.data + 1, sizeof(double) * inside.size()), 0);
            EXPECT_EQ(iterations, outside.cg.iteration);
            bool symmetric = !c.symmetric;
            on_worker(*pool(w),
                      [&] { symmetric = sparse_ops::check_symmetry_thread(A, 0, pool(w)); });
            EXPECT_EQ(symmetric, c.symmetric);
        }
        xs.release();
        b.release();
    }
}

TEST_F(FastPaths, AScheduleRunOnItsOwnWorkerIsRefusedNotAwaited) {
    SparseMatrix S, F;
    coupled(S, 200, true, true);
    ASSERT_TRUE(sparse_precond::ic_factor(F, S, 0));
    TriangularSchedule s;
    ASSERT_TRUE(s.build(F, Sweep::IcForward, nullptr, 3));
    DVector x, b;
    operand(b, F.rows);
    RTException caught;
    EXPECT_TRUE(raises([&] { on_worker(*pool(3), [&] { s.run(x, b, pool(3)); }); }, caught));
    EXPECT_STREQ(caught.message.get(), "TRIANGULAR SCHEDULE RUN ON ITS OWN WORKER");
    x.release();
    b.release();
}

TEST_F(FastPaths, FusedIterationPassesGiveTheSeparatePassesBits) {
    // Orthomin's iteration in fewer passes against each pass on its own:
    // the same solution bits, iterations and final norms, for the norm
    // powers the mean-norm forms tell apart, norms over a leading part only
    // (their chunks differ from the update's), and pools of every shape.
    struct NormCase {
        int32_t power;
        int32_t length;  ///< 0: all rows.
    };
    const NormCase norms[] = {{4, 0}, {1, 0}, {2, 0}, {8, 0}, {6, 0}, {9, 0}, {4, 211}};
    SparseMatrix A;
    coupled(A, 300, true, true);
    DVector xs, b;
    operand(xs, A.rows);
    sparse_ops::mv(A, b, xs);
    for (int32_t precon : {cg_precon::No, cg_precon::DInv, cg_precon::ILU}) {
        for (const NormCase& nc : norms) {
            for (int w : {0, 2, 3, 15}) {
                SCOPED_TRACE(testing::Message() << cg_precon_name(precon) << " power=" << nc.power
                                                << " length=" << nc.length << " workers=" << w);
                Solve fused(A, pool(w), cg_method::Orthomin, precon);
                Solve separate(A, pool(w), cg_method::Orthomin, precon);
                separate.cg.fuse_passes = false;
                for (Solve* s : {&fused, &separate}) {
                    s->cg.norm_power = nc.power;
                    s->cg.norm_length = nc.length;
                    ASSERT_EQ(s->cg.cg(s->x, b), 0);
                }
                EXPECT_TRUE(same(fused.x, separate.x));
                EXPECT_EQ(fused.cg.iteration, separate.cg.iteration);
                EXPECT_EQ(std::memcmp(&fused.cg.Rnorm, &separate.cg.Rnorm, sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(&fused.cg.Xnorm, &separate.cg.Xnorm, sizeof(double)), 0);
                EXPECT_GT(fused.cg.iteration, 5);
            }
        }
    }
    xs.release();
    b.release();
}

/// Solves, edits A through its rows, solves again with the same solver, and
/// expects the bits of a fresh solver on the edited matrix.
void check_changed_matrix(const MethodCase& c, ServiceThreadVector* workers) {
    SparseMatrix A;
    coupled(A, 200, c.symmetric, true);
    DVector xs, b;
    operand(xs, A.rows);
    sparse_ops::mv(A, b, xs);
    Solve reused(A, workers, c.method, c.precon);
    ASSERT_EQ(reused.cg.cg(reused.x, b), 0);
    // Edit the values through the rows, as assembly does (a symmetric
    // matrix stays symmetric): no call tells the solver. A stale
    // snapshot would still solve the old system.
    for (int32_t i = 1; i <= A.rows; ++i) {
        LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) r.value[p] *= 1 + 0.25 * ((i + r.index[p]) % 3);
    }
    // The preconditioner is the solver's own: rebuilt only when asked.
    if (c.precon != cg_precon::No) reused.cg.set_matrix(&A, "fast");
    Solve fresh(A, workers, c.method, c.precon);
    ASSERT_EQ(fresh.cg.cg(fresh.x, b), 0);
    ASSERT_EQ(reused.cg.cg(reused.x, b), 0);
    EXPECT_TRUE(same(reused.x, fresh.x));
    DVector residual;
    sparse_ops::mv(A, residual, fresh.x);
    double worst = 0;
    for (int32_t i = 1; i <= A.rows; ++i) worst = std::max(worst, std::fabs(residual[i] - b[i]));
    EXPECT_LT(worst, 1e-6);
    residual.release();
    xs.release();
    b.release();
}

TEST_F(FastPaths, ASolveAfterTheMatrixChangedUsesTheNewMatrix) {
    // Without a pool the products take the snapshot as well.
    for (int w : {0, 4}) {
        for (const MethodCase& c : method_cases) {
            SCOPED_TRACE(testing::Message() << cg_method_name(c.method) << "/"
                                            << cg_precon_name(c.precon) << " workers=" << w);
            check_changed_matrix(c, pool(w));
        }
    }
}

}  // namespace
