// Tests of the iterative solver: the driver's statuses, stops and hooks, the
// methods against manufactured solutions, the preconditioner forms, the
// shadow start and the plane rotation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "SparseTesting.h"
#include "containers/MatrixWorkspace.h"
#include "containers/WorkPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

/// Counts every hook call and can ask for a stop or throw from `service`.
class CountingMatrix : public SparseMatrix {
public:
    // The counters are public and start at zero with each matrix, so a test can compare them
    // directly with the exact number of calls one solve should make.
    int starts = 0, updates = 0, ends = 0, points = 0, services = 0, polls = 0;
    bool stop = false;
    int throw_rt_at = 0;   ///< Service call that raises an RTException (0: never).
    int throw_std_at = 0;  ///< Service call that raises a std::runtime_error.
    std::vector<double> point_values;

    // The running count doubles as the returned handle, so the first progress display gets 1
    // rather than 0.
    int32_t progress_start(const char*, int32_t) override { return ++starts; }
    void progress_update(int32_t, int32_t) override { ++updates; }
    void progress_end(int32_t) override { ++ends; }
    void status_point(double v) override {
        ++points;
        point_values.push_back(v);
    }
    // The count rises before the comparisons, so 1 in either throw field means the first call. The
    // default 0 cannot match, because the count is already at least 1 when it is compared.
    void service() override {
        ++services;
        if (services == throw_rt_at) Exec_Error("SERVICE FAILED");
        if (services == throw_std_at) throw std::runtime_error("outside");
    }
    // Polls are counted whatever the answer, so a test can tell a solver that did not ask from one
    // that asked and was told to go on.
    bool stop_requested() override {
        ++polls;
        return stop;
    }
};

/// 5-point Laplacian of an m x m grid with Dirichlet boundaries.
void laplacian(SparseMatrix& A, int m) {
    // Unknowns are numbered from 1 along the grid lines. With m = 3 the centre point i = 1, j = 1
    // is row 5, and its neighbours are columns 2, 4, 6 and 8. The entries of a row are set in
    // rising column order, and a neighbour outside the grid is left out, which is what the
    // Dirichlet boundary amounts to.
    const int n = m * m;
    A.construct1(n, n, n);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int r = j * m + i + 1;
            if (j > 0) A.set(r, r - m, 0, -1);
            if (i > 0) A.set(r, r - 1, 0, -1);
            A.set(r, r, 0, 4);
            if (i < m - 1) A.set(r, r + 1, 0, -1);
            if (j < m - 1) A.set(r, r + m, 0, -1);
        }
}

/// Upwinded convection-diffusion on an m x m grid: the Laplacian plus a
/// velocity (cx, cy) times the grid spacing; unsymmetric M-matrix.
void convection_diffusion(SparseMatrix& A, int m, double cx, double cy) {
    // The velocity terms go only to the upwind neighbours, and the diagonal grows by the same
    // amount, so an interior row still sums to zero. For (0.4, 0.2) the entries are -1.2, -1.4,
    // 4.6, -1 and -1. The M-matrix signs hold only while cx and cy are at least -1; with cy = -1.5
    // the entry at r - m becomes +0.5.
    const int n = m * m;
    A.construct1(n, n, n);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int r = j * m + i + 1;
            if (j > 0) A.set(r, r - m, 0, -1 - cy);
            if (i > 0) A.set(r, r - 1, 0, -1 - cx);
            A.set(r, r, 0, 4 + cx + cy);
            if (i < m - 1) A.set(r, r + 1, 0, -1);
            if (j < m - 1) A.set(r, r + m, 0, -1);
        }
}

// A multiple of the identity makes the exact solution b / d and gives predictable iteration
// counts, which several tests rely on.
void diagonal_matrix(SparseMatrix& A, int n, double d) {
    A.construct1(n, n, n);
    for (int i = 1; i <= n; ++i) A.set(i, i, 0, d);
}

/// A smooth manufactured solution and its right-hand side b = A x.
void manufactured(const SparseMatrix& A, DVector& xs, DVector& b) {
    // The sine and the slow ramp give neighbouring unknowns different values, so a solver that
    // mixes up rows cannot reach the right answer by chance. Because b is computed from A itself,
    // the exact solution is known for whatever matrix is passed in. Equal matrices give equal xs
    // and b, so two solvers can be compared on them.
    xs.resize(A.rows, A.rows);
    for (int i = 1; i <= A.rows; ++i) xs.data[i] = 1 + std::sin(0.37 * i) + 0.001 * i;
    sparse_ops::mv(A, b, xs);
}

// This is the 2-norm of the error divided by the 2-norm of xs. The loop runs over the length of
// xs, so x must be at least that long and xs must not be all zero. A NaN in x makes the result
// NaN, which fails a less-than check.
double relative_error(const DVector& x, const DVector& xs) {
    double d = 0, s = 0;
    for (int i = 1; i <= xs.length; ++i) {
        d += (x.data[i] - xs.data[i]) * (x.data[i] - xs.data[i]);
        s += xs.data[i] * xs.data[i];
    }
    return std::sqrt(d / s);
}

// A pooled vector counts as given back when its length is 0, and an empty slot counts as given
// back too. Tests call this after a solve, failed solves included, to see that no work vector is
// still held.
bool all_returned(const DVectorPool& pool) {
    for (int k = 1; k <= pool.objects.length; ++k)
        if (pool.objects.data[k] && pool.objects.data[k]->length != 0) return false;
    return true;
}

/// A solver with its own strategy, pool and generator.
struct Solve {
    // The strategy stores the addresses of the pool and the generator, so both are declared before
    // it and outlive it. The solver comes after the strategy and is therefore destroyed before it.
    DVectorPool pool;
    RanTable generator;
    CGStrategy strategy{&pool, nullptr, &generator};
    SparseCG cg;
    DVector x, b, xs;

    // The fixed seed starts each Solve from the same generator state, so runs that draw random
    // numbers can be repeated and compared.
    Solve() { generator.seed(4711); }
    // The vectors are released by hand because the fixture checks the counted bytes in TearDown,
    // which runs after the locals of the test body are gone.
    ~Solve() {
        x.release();
        b.release();
        xs.release();
    }
    // Method and preconditioner are written into the strategy before the solver receives it. Tests
    // that change tolerances or bandwidth afterwards call set_strategy again, and tests with a
    // worker pool set Bv before calling this.
    void attach(SparseMatrix& A, int32_t method, int32_t precon) {
        strategy.Method = method;
        strategy.Precon = precon;
        cg.set_matrix(&A, "test");
        cg.set_strategy(&strategy);
    }
};

/// Points a thread's output file at memory for one test.
class OutputCapture {
public:
    // Members are initialised in the order of their declaration, so context_ must stay declared
    // before previous_, which reads the old output file through it. The redirection comes last,
    // once the old pointer has been saved.
    OutputCapture() : context_(current_context()), previous_(context_->out) {
        context_->out = file_.get();
    }
    // The body runs before the members are destroyed, so the thread points at its old file again
    // before the memory file goes away.
    ~OutputCapture() { context_->out = previous_; }
    std::string text() { return file_.text(); }

private:
    MemoryFile file_;
    ThreadContext* context_;
    FILE* previous_;
};

/// Every test must give back each byte its matrices and vectors counted; the
/// thread's dense work record, which the block builders make on first use,
/// goes first.
class SparseCGTest : public sparse_testing::SparseTest {
protected:
    // The order matters: the base class does the byte check, and a work record still allocated at
    // that point would count as a leak.
    void TearDown() override {
        free_matrix_work();
        SparseTest::TearDown();
    }
};

}  // namespace

TEST_F(SparseCGTest, StatusNames) {
    // Codes 1, 7 and -5 have no name of their own and stand for the gaps between and beyond the
    // named codes, all of which must read as unknown.
    const std::pair<int, const char*> table[] = {
        {-4, "CG Interrupt"},  {-3, "CG Failed"},  {-2, "CG Bad Initialization"},
        {-1, "CG Bad Length"}, {0, "Ok"},          {1, "CG Unknown"},
        {2, "CG Terminated"},  {3, "CG Abort"},    {4, "CG iteration Limit"},
        {7, "CG Unknown"},     {-5, "CG Unknown"}, {-6, "CG Residual Not A Number"}};
    for (const auto& [code, text] : table) EXPECT_STREQ(SparseCG::status_name(code), text) << code;
}

TEST_F(SparseCGTest, BadLengthLeavesXUntouched) {
    SparseMatrix A;
    laplacian(A, 3);
    Solve s;
    s.attach(A, cg_method::Undef, cg_precon::DInv);
    s.x.resize(2, 2);
    s.x.fill(7);
    // The matrix has 9 rows, so the lengths are empty, one short and one long. Since x has length
    // 2, which does not match either, an unchanged x shows that the length test comes before any
    // resizing.
    for (int len : {0, 8, 10}) {
        s.b.resize(len, len);
        s.b.fill(1);
        EXPECT_EQ(s.cg.cg(s.x, s.b), -1) << len;
        EXPECT_EQ(s.cg.status, -1);
        ASSERT_EQ(s.x.length, 2);
        EXPECT_EQ(s.x.data[1], 7);
    }
}

TEST_F(SparseCGTest, Givens) {
    // The expected r is never negative, so the signs go into c and s: (-3, 0) gives c = -1 and r =
    // 3. The zero pair must give the identity rotation instead of a division by zero.
    struct Case {
        double a, b, c, s, r;
    } cases[] = {{3, 4, 0.6, 0.8, 5}, {0, 0, 1, 0, 0},       {-3, 0, -1, 0, 3},
                 {0, -2, 0, -1, 2},   {-4, 3, -0.8, 0.6, 5}, {5, -12, 5.0 / 13, -12.0 / 13, 13}};
    for (const Case& k : cases) {
        const GivensRotation g = SparseCG::givens(k.a, k.b);
        EXPECT_NEAR(g.c, k.c, 1e-15) << k.a << "," << k.b;
        EXPECT_NEAR(g.s, k.s, 1e-15) << k.a << "," << k.b;
        EXPECT_NEAR(g.r, k.r, 1e-14) << k.a << "," << k.b;
        // These two lines check the defining property apart from the table: the rotation maps (a,
        // b) to (r, 0). For (-4, 3) the first sum is 3.2 + 1.8 = 5 and the second is 2.4 - 2.4 =
        // 0.
        EXPECT_NEAR(g.c * k.a + g.s * k.b, g.r, 1e-14);
        EXPECT_NEAR(-g.s * k.a + g.c * k.b, 0, 1e-14);
    }
}

// Each method with each preconditioner it accepts, against a manufactured
// solution: 1e-6 relative with Relerr 1e-10. Undef resolves as the strategy
// does (symmetric 2500 rows: ILU; unsymmetric without blocks: DInv).
TEST_F(SparseCGTest, MethodsMatchManufacturedSolution) {
    using namespace cg_method;
    namespace K = cg_precon;
    SparseMatrix lap, cd;
    laplacian(lap, 50);
    // Mild convection: at (0.8, 0.4) Lanczos2 stagnates near 1e-3 and diverges.
    convection_diffusion(cd, 50, 0.4, 0.2);
    NVector pairs;
    // 1250 blocks of two cover the 2500 rows exactly, which needs an even number of grid points.
    pairs.resize(lap.rows / 2, -1);
    pairs.fill(2);
    const int32_t precons[] = {K::Undef, K::No,  K::DInv, K::AtA,
                               K::BInv,  K::ILU, K::BLU,  K::BlockInv};
    const int32_t methods[] = {Orthomin, Lanczos,   Lanczos2, Vandenberg,
                               BiCGstab, QMRCGstab, FGMRes};
    int failures = 0;
    for (int32_t method : methods) {
        for (int32_t precon : precons) {
            if (method == Vandenberg && precon == K::BlockInv) continue;  // Illegal.
            // Orthomin gets the symmetric Laplacian, and the other methods get the unsymmetric
            // matrix.
            const bool symmetric = method == Orthomin;
            SparseMatrix& A = symmetric ? lap : cd;
            Solve s;
            s.attach(A, method, precon);
            s.strategy.set_tolerances(20000, 1e-10, 0);
            s.strategy.bandwidth = 21;
            // The tolerances and the bandwidth were changed after attach, so the strategy is
            // handed over once more before the solve.
            s.cg.set_strategy(&s.strategy);
            const bool blocks = precon == K::BInv || precon == K::BlockInv;
            // Blocks are set only for the two block preconditioners. With Undef the solver sees
            // none, which is why the unsymmetric automatic choice is DInv here and not BInv.
            if (blocks) s.cg.set_blocks(0, 0, 0, pairs);
            manufactured(A, s.xs, s.b);
            const int32_t code = s.cg.cg(s.x, s.b);
            // The label must show the preconditioner actually used, not the one asked for. Two
            // requests are replaced: Undef by the automatic choice, and BlockInv under Orthomin by
            // ILU.
            int32_t want = precon;
            if (precon == K::Undef) want = symmetric ? K::ILU : K::DInv;
            if (symmetric && precon == K::BlockInv) want = K::ILU;
            const std::string label =
                std::string(cg_method_name(method)) + "/" + cg_precon_name(want);
            const double err = relative_error(s.x, s.xs);
            EXPECT_EQ(code, 0) << label << " " << SparseCG::status_name(code);
            EXPECT_EQ(std::string(s.cg.label.c_str()), label);
            EXPECT_LT(err, 1e-6) << label << " after " << s.cg.iteration;
            EXPECT_TRUE(all_returned(s.pool)) << label;
            // The negated comparison also counts a NaN error as a failure, which err >= 1e-6 would
            // let through.
            if (code != 0 || !(err < 1e-6)) ++failures;
            std::printf("%-20s %-6s iterations %5d  relative error %.2e\n", label.c_str(),
                        precon == K::Undef ? "(auto)" : "", s.cg.iteration, err);
        }
    }
    EXPECT_EQ(failures, 0);
    // Like the other vectors a test owns directly, this one is released by hand before the fixture
    // counts bytes.
    pairs.release();
}

TEST_F(SparseCGTest, ChoiceBySizeAndBlocks) {
    // From 100000 rows on the incomplete factorisation is kept while it fits
    // in the machine's memory (a diagonal matrix's factor is a few MB); the choice
    // without room for it is in the strategy's table.
    ASSERT_TRUE([] {
        // The matrix lives only inside the lambda, so its storage is gone again before the cases
        // build their own large matrices.
        SparseMatrix A;
        diagonal_matrix(A, 100000, 2);
        return SparseCG::factor_fits(A);
    }());
    struct Case {
        int rows;
        int32_t method, precon;
        std::vector<uint16_t> blocks;
        const char* label;
    } cases[] = {
        {99999, cg_method::Undef, cg_precon::Undef, {}, "Orthomin/ILU"},
        {100000, cg_method::Undef, cg_precon::Undef, {}, "Orthomin/ILU"},
        {100000, cg_method::Undef, cg_precon::Undef, {2}, "Orthomin/ILU"},
        {100000, cg_method::Undef, cg_precon::DInv, {2}, "Orthomin/DInv"},
        {100, cg_method::Orthomin, cg_precon::BlockInv, {2}, "Orthomin/ILU"},
        {100, cg_method::BiCGstab, cg_precon::BlockInv, {1, 1}, "BiCGstab/DInv"},
        {100, cg_method::BiCGstab, cg_precon::BInv, {1, 1}, "BiCGstab/DInv"},
    };
    for (const Case& c : cases) {
        SparseMatrix A;
        diagonal_matrix(A, c.rows, 2);
        Solve s;
        s.attach(A, c.method, c.precon);
        NVector sizes;
        // A single 2 in the table is shorthand for pairs over all rows; any other list is passed
        // on literally, including the empty one. The list {1, 1} is therefore two blocks of size
        // 1, and the expected labels show that such blocks turn both BlockInv and BInv into DInv.
        if (c.blocks.size() == 1 && c.blocks[0] == 2) {
            sizes.resize(c.rows / 2, -1);
            sizes.fill(2);
        } else {
            sizes.resize(static_cast<int32_t>(c.blocks.size()), -1);
            for (size_t k = 0; k < c.blocks.size(); ++k) sizes.data[k + 1] = c.blocks[k];
        }
        s.cg.set_blocks(0, 0, 0, sizes);
        s.b.resize(A.rows, A.rows);
        s.b.fill(4);
        EXPECT_EQ(s.cg.cg(s.x, s.b), 0) << c.label;
        EXPECT_STREQ(s.cg.label.c_str(), c.label);
        // Each equation reads 2x = 4, so any row would do; row 77 exists even in the smallest case
        // of 100 rows.
        EXPECT_NEAR(s.x.data[77], 2, 1e-12) << c.label;
        sizes.release();
    }
}

TEST_F(SparseCGTest, FactorFitsOnlyInHalfTheFreeMemory) {
    // 7 entries a row: about 200 bytes a row for the factor and its copies.
    SparseMatrix A;
    // The band reaches three columns to each side of the diagonal and is clipped at both ends, so
    // inner rows have 7 entries and the first and last have 4.
    A.construct1(1000, 1000, 1000);
    for (int i = 1; i <= 1000; ++i)
        for (int j = std::max(1, i - 3); j <= std::min(1000, i + 3); ++j) A.set(i, j, 0, 1);
    EXPECT_TRUE(SparseCG::factor_fits(A, int64_t(1) << 30));
    // At about 200 bytes a row the 1000 rows need roughly 200 kB. With 200 kB free only half, 100
    // kB, may be used, so the factor is refused although it would nearly fill the free memory
    // exactly.
    EXPECT_FALSE(SparseCG::factor_fits(A, 200 * 1000));
    // With no free memory the answer must be a plain no, whatever the size of the matrix.
    EXPECT_FALSE(SparseCG::factor_fits(A, 0));
}

TEST_F(SparseCGTest, UnsymmetricChoiceThroughTheDriver) {
    // The driver runs the symmetry test itself: Undef resolves to the default
    // unsymmetric method, and the preconditioner follows the blocks (an
    // unsymmetric matrix never gets the incomplete factorisation by default).
    struct Case {
        std::vector<uint16_t> blocks;  ///< {2} stands for pairs over all rows.
        const char* label;
    } cases[] = {
        {{}, "Lanczos/DInv"},
        {{1, 1}, "Lanczos/DInv"},
        {{2}, "Lanczos/BInv"},
        {{0, 0, 0}, "Lanczos/No"},
    };
    for (const Case& c : cases) {
        SparseMatrix A;
        convection_diffusion(A, 20, 0.4, 0.2);
        Solve s;
        s.attach(A, cg_method::Undef, cg_precon::Undef);
        s.strategy.set_tolerances(2000, 1e-10, 0);
        s.cg.set_strategy(&s.strategy);
        NVector sizes;
        // The shorthand is the same as in the symmetric choice test. The cases separate blocks of
        // size 1, which lead to DInv, from real pairs, which lead to BInv, and from sizes that are
        // all zero, which lead to no preconditioner.
        if (c.blocks.size() == 1 && c.blocks[0] == 2) {
            sizes.resize(A.rows / 2, -1);
            sizes.fill(2);
        } else {
            sizes.resize(static_cast<int32_t>(c.blocks.size()), -1);
            for (size_t k = 0; k < c.blocks.size(); ++k) sizes.data[k + 1] = c.blocks[k];
        }
        s.cg.set_blocks(0, 0, 0, sizes);
        manufactured(A, s.xs, s.b);
        EXPECT_EQ(s.cg.cg(s.x, s.b), 0) << c.label;
        EXPECT_STREQ(s.cg.label.c_str(), c.label);
        // This shows that the choice came from the symmetry test during the solve, since the test
        // itself does not tell the solver what kind of matrix it has.
        EXPECT_EQ(s.cg.symmetry, SparseCG::unsymmetric_matrix) << c.label;
        EXPECT_LT(relative_error(s.x, s.xs), 1e-6) << c.label;
        sizes.release();
    }
}

TEST_F(SparseCGTest, ResidualThatTurnsIntoNoNumberIsAFailure) {
    // The unpivoted LU of [[1,1,0],[1,1,1],[0,1,1]] meets a zero pivot in
    // row 2 (the matrix itself is regular, det = -1). The factorisation does
    // not check it, so the preconditioned residual is infinite or undefined:
    // the solve must end with its own negative status, never "Ok".
    SparseMatrix A;
    A.construct1(3, 3, 3);
    const double entries[3][3] = {{1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
    // Zeros are skipped so that they do not become stored entries. Elimination gives the second
    // pivot as 1 - 1·1 = 0, and the third row then divides by it.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            if (entries[i - 1][j - 1] != 0) A.set(i, j, 0, entries[i - 1][j - 1]);
    for (int32_t method : {cg_method::BiCGstab, cg_method::Lanczos, cg_method::FGMRes}) {
        Solve s;
        s.attach(A, method, cg_precon::ILU);
        s.b.resize(3, 3);
        s.b.fill(1);
        OutputCapture out;
        const int32_t code = s.cg.cg(s.x, s.b);
        EXPECT_STREQ(s.cg.label.c_str(), (std::string(cg_method_name(method)) + "/ILU").c_str());
        EXPECT_EQ(code, cg_status::NotANumber)
            << cg_method_name(method) << " " << SparseCG::status_name(code);
        EXPECT_STREQ(SparseCG::status_name(code), "CG Residual Not A Number");
        EXPECT_TRUE(all_returned(s.pool));
    }
}

TEST_F(SparseCGTest, IllegalCodesInTheChoice) {
    SparseMatrix A;
    diagonal_matrix(A, 10, 2);
    // The pairs put the method above its range, the preconditioner above its range, and the method
    // below its range. Only the solve is inside the check, so attach must accept these codes and
    // the solve must reject them.
    for (auto [method, precon] : {std::pair{9, 0}, std::pair{1, 9}, std::pair{-1, 0}}) {
        Solve s;
        s.attach(A, method, precon);
        s.b.resize(10, 10);
        s.b.fill(1);
        EXPECT_THROW(s.cg.cg(s.x, s.b), RTException) << method << "/" << precon;
    }
}

TEST_F(SparseCGTest, WorkerPoolGivesTheSerialSolution) {
    SparseMatrix A;
    convection_diffusion(A, 40, 0.4, 0.2);
    ServiceThreadVector workers(4, stdout, stdout);
    // The strategy takes the address of a pointer to the workers, so this local pointer must live
    // as long as the solvers that use it.
    ServiceThreadVector* slot = &workers;
    for (int32_t method : {cg_method::BiCGstab, cg_method::Lanczos, cg_method::FGMRes}) {
        Solve serial, pooled;
        serial.attach(A, method, cg_precon::ILU);
        // Bv has to be set before attach, because attach passes the strategy to the solver; the
        // check on cg.workers confirms that the pool arrived.
        pooled.strategy.Bv = &slot;
        pooled.attach(A, method, cg_precon::ILU);
        EXPECT_EQ(pooled.cg.workers, &workers);
        manufactured(A, serial.xs, serial.b);
        manufactured(A, pooled.xs, pooled.b);
        ASSERT_EQ(serial.cg.cg(serial.x, serial.b), 0);
        ASSERT_EQ(pooled.cg.cg(pooled.x, pooled.b), 0);
        // For these methods the pooled run may differ by up to two iterations, so the solution is
        // compared with a tolerance and not bit for bit.
        EXPECT_NEAR(pooled.cg.iteration, serial.cg.iteration, 2) << method;
        // The serial xs can stand in for the pooled one, as both were made from the same matrix by
        // the same formula.
        EXPECT_LT(relative_error(pooled.x, serial.xs), 1e-5) << method;
    }
}

TEST_F(SparseCGTest, PooledIncompleteCholeskySweepsGiveTheSerialIterations) {
    // Both sweep schedules are built on the pool, one after the other, on the
    // first preconditioner use: the iterations are those of the serial sweeps.
    SparseMatrix S;
    laplacian(S, 80);  // rows enough for the pool's sweeps
    ServiceThreadVector workers(4, stdout, stdout);
    ServiceThreadVector* slot = &workers;
    Solve serial, pooled;
    serial.attach(S, cg_method::Orthomin, cg_precon::ILU);
    pooled.strategy.Bv = &slot;
    pooled.attach(S, cg_method::Orthomin, cg_precon::ILU);
    manufactured(S, serial.xs, serial.b);
    manufactured(S, pooled.xs, pooled.b);
    // The second pass solves again with the same two solvers, so it covers a solve that finds the
    // sweep schedules already built.
    for (int repeat = 0; repeat < 2; ++repeat) {
        ASSERT_EQ(serial.cg.cg(serial.x, serial.b), 0);
        ASSERT_EQ(pooled.cg.cg(pooled.x, pooled.b), 0);
        EXPECT_EQ(pooled.cg.iteration, serial.cg.iteration);
        EXPECT_LT(relative_error(pooled.x, serial.x), 1e-9);
        // The solver's test watches the change of the solution's norm, which
        // lags the error: 1e-6 asked gives about 1e-5 here.
        EXPECT_LT(relative_error(pooled.x, serial.xs), 1e-4);
    }
}

TEST_F(SparseCGTest, ReleasedStorageIsRebuiltToTheSameSolution) {
    // After a release the next solve builds the factor, the transpose, the
    // compressed copies and the sweep schedules again, and gives the bits of
    // the solve before it.
    SparseMatrix S, U;
    laplacian(S, 30);
    convection_diffusion(U, 30, 0.4, 0.2);
    ServiceThreadVector workers(4, stdout, stdout);
    ServiceThreadVector* slot = &workers;
    const struct {
        SparseMatrix* A;
        int32_t method, precon;
    } cases[] = {{&S, cg_method::Orthomin, cg_precon::ILU},
                 {&S, cg_method::Orthomin, cg_precon::DInv},
                 {&U, cg_method::Lanczos, cg_precon::ILU}};
    // The cases cover an incomplete factor for a symmetric matrix, a plain diagonal, and an
    // unsymmetric method with a factor, so that different sets of stored objects are dropped and
    // rebuilt.
    for (const auto& c : cases) {
        Solve s;
        s.strategy.Bv = &slot;
        s.attach(*c.A, c.method, c.precon);
        manufactured(*c.A, s.xs, s.b);
        ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
        DVector first;
        first = s.x;
        const int32_t iterations = s.cg.iteration;
        s.cg.release_storage();
        // The null pointers show that the next solve cannot pick up the old preconditioner or
        // kernels and has to build them again.
        EXPECT_EQ(s.cg.P, nullptr);
        EXPECT_EQ(s.cg.kernels, nullptr);
        ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
        EXPECT_EQ(s.cg.iteration, iterations) << s.cg.label.c_str();
        bool same = s.x.length == first.length;
        // The values are compared with == and no tolerance. Starting from the length comparison
        // keeps the loop from reading past the end of a shorter vector, and the loop stops at the
        // first difference.
        for (int i = 1; same && i <= first.length; ++i) same = s.x.data[i] == first.data[i];
        EXPECT_TRUE(same) << s.cg.label.c_str();
        EXPECT_TRUE(all_returned(s.pool));
        first.release();
    }
}

TEST_F(SparseCGTest, DefaultUnsymmetricMethodIsUsed) {
    SparseMatrix A;
    convection_diffusion(A, 20, 1, 0);
    // The setting is shared with other solves, so it is put back to Lanczos right after this one,
    // ahead of the checks. Other tests expect Lanczos as the automatic unsymmetric method.
    cg_settings().default_unsymmetric_method = cg_method::BiCGstab;
    Solve s;
    s.attach(A, cg_method::Undef, cg_precon::Undef);
    manufactured(A, s.xs, s.b);
    const int32_t code = s.cg.cg(s.x, s.b);
    cg_settings().default_unsymmetric_method = cg_method::Lanczos;
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(s.cg.label.c_str(), "BiCGstab/DInv");
}

TEST_F(SparseCGTest, IterationLimitAndToleranceGrowth) {
    SparseMatrix A;
    laplacian(A, 30);
    Solve s;
    s.attach(A, cg_method::Orthomin, cg_precon::No);
    // Five iterations without a preconditioner are far too few for 900 unknowns at 1e-8, so the
    // limit is sure to end the run.
    s.strategy.set_tolerances(5, 1e-8, 0);
    s.cg.set_strategy(&s.strategy);
    manufactured(A, s.xs, s.b);
    EXPECT_EQ(s.cg.cg(s.x, s.b), 4);
    EXPECT_STREQ(SparseCG::status_name(s.cg.status), "CG iteration Limit");
    EXPECT_EQ(s.cg.iteration, 5);
    // Growth over the second half of the limit reaches 1000 at the limit.
    EXPECT_NEAR(s.cg.relerr_now / 1e-8, 1000, 1e-9);
    EXPECT_TRUE(all_returned(s.pool));
}

TEST_F(SparseCGTest, NonPositiveRelerrUsesDefault) {
    SparseMatrix A;
    diagonal_matrix(A, 50, 2);
    Solve s;
    s.attach(A, cg_method::Orthomin, cg_precon::No);
    s.strategy.Relerr = -1;
    s.cg.set_strategy(&s.strategy);
    s.b.resize(50, 50);
    s.b.fill(2);
    EXPECT_EQ(s.cg.cg(s.x, s.b), 0);
    // For a multiple of the identity the first search direction already points at the solution, so
    // one step is enough: 2x = 2 gives x = 1. What is left to check is that the tolerance of -1
    // was replaced by 1e-6.
    EXPECT_EQ(s.cg.iteration, 1);
    EXPECT_DOUBLE_EQ(s.cg.relerr_now, 1e-6);
    EXPECT_DOUBLE_EQ(s.x.data[50], 1);
}

TEST_F(SparseCGTest, ZeroRightHandSideIsNoIteration) {
    CountingMatrix A;
    laplacian(A, 10);
    Solve s;
    s.attach(A, cg_method::BiCGstab, cg_precon::DInv);
    s.b.resize(100, 100);
    s.b.fill(0);
    EXPECT_EQ(s.cg.cg(s.x, s.b), 0);
    EXPECT_EQ(s.cg.iteration, 0);
    EXPECT_EQ(s.x.maxabs(), 0);
    // The zero x is the exact solution: its update norm is 0, not "unknown".
    EXPECT_EQ(s.cg.Xnorm, 0);
    // Only the opening status point; no closing one when Rnorm0 is 0.
    EXPECT_EQ(A.points, 1);
    // Even a solve without iterations opens and closes its progress display once, so the two calls
    // stay paired.
    EXPECT_EQ(A.starts, 1);
    EXPECT_EQ(A.ends, 1);
    EXPECT_TRUE(all_returned(s.pool));
}

TEST_F(SparseCGTest, ProgressPointsEveryTenIterationsOrManyRows) {
    struct Case {
        // The expected period is the smaller of ten iterations and the number needed for rows
        // times iterations to pass 100000. For 62500 rows two iterations give 125000; for 1600
        // rows that would take 63, so ten comes first.
        int m;
        int period;
    } cases[] = {{40, 10}, {250, 2}};  // 1600 rows; 62500 rows pass 100000 every 2nd.
    for (const Case& c : cases) {
        CountingMatrix A;
        laplacian(A, c.m);
        Solve s;
        s.attach(A, cg_method::Orthomin, cg_precon::No);
        // The tolerance is very tight so that the solve runs long enough to show several progress
        // points. The status is not checked, because the limit of 40 may well be what ends it.
        s.strategy.set_tolerances(40, 1e-14, 0);
        s.cg.set_strategy(&s.strategy);
        manufactured(A, s.xs, s.b);
        s.cg.cg(s.x, s.b);
        const int it = s.cg.iteration;
        ASSERT_GT(it, 20);
        // Integer division drops an unfinished period: 37 iterations with a period of 10 would
        // give 3 updates. Each progress point makes one update, one service call and one poll, so
        // the three counts agree.
        EXPECT_EQ(A.updates, it / c.period) << c.m;
        EXPECT_EQ(A.services, A.updates);
        EXPECT_EQ(A.polls, A.updates);
        // The sum is one opening point, one for each update, and two at the end. The solve with a
        // zero right-hand side has only the opening one.
        EXPECT_EQ(A.points, 1 + A.updates + 2);
        EXPECT_EQ(A.starts, 1);
        EXPECT_EQ(A.ends, 1);
    }
}

TEST_F(SparseCGTest, StopRequestSeenAtNextProgressPoint) {
    CountingMatrix A;
    laplacian(A, 40);
    // The request is set before the solve begins, yet the solver may notice it only when it polls.
    // With 1600 rows the first poll comes at iteration 10 at the latest, and a single poll must be
    // enough to end the run.
    A.stop = true;
    Solve s;
    s.attach(A, cg_method::Orthomin, cg_precon::DInv);
    manufactured(A, s.xs, s.b);
    EXPECT_EQ(s.cg.cg(s.x, s.b), -4);
    EXPECT_LE(s.cg.iteration, 10);
    EXPECT_EQ(A.polls, 1);
    EXPECT_TRUE(all_returned(s.pool));
}

TEST_F(SparseCGTest, DivergenceAborts) {
    SparseMatrix A;
    // With cy = -1.5 the entry at r - m is +0.5, the one at r - 1 is -4 and the diagonal is 5.5,
    // so this is no longer an M-matrix and Lanczos without a preconditioner has a hard case.
    convection_diffusion(A, 30, 3, -1.5);
    Solve s;
    s.attach(A, cg_method::Lanczos, cg_precon::No);
    // Any rise of the running average above its smallest value aborts.
    s.strategy.Rabort = 1.0;
    s.cg.set_strategy(&s.strategy);
    manufactured(A, s.xs, s.b);
    OutputCapture out;
    EXPECT_EQ(s.cg.cg(s.x, s.b), -3);
    EXPECT_GT(s.cg.iteration, 10);
    EXPECT_NE(out.text().find("SPARSECG Aborts ("), std::string::npos);
    EXPECT_TRUE(all_returned(s.pool));
}

TEST_F(SparseCGTest, NotANumberResidualIsAFailure) {
    SparseMatrix A;
    laplacian(A, 10);
    Solve s;
    s.attach(A, cg_method::BiCGstab, cg_precon::No);
    s.b.resize(100, 100);
    s.b.fill(1);
    // A single bad entry is enough, since it spreads into the norms and inner products that are
    // summed over the whole vector.
    s.b.data[5] = std::nan("");
    const int32_t code = s.cg.cg(s.x, s.b);
    EXPECT_EQ(code, cg_status::NotANumber);
    EXPECT_LT(code, 0);
    EXPECT_TRUE(all_returned(s.pool));
}

TEST_F(SparseCGTest, ExceptionsFromHooks) {
    {
        // An RTException passes through, and the work vectors go back first.
        CountingMatrix A;
        laplacian(A, 20);
        // The exception comes from the first service call, at a progress point in the middle of
        // the iteration, when the work vectors are in use.
        A.throw_rt_at = 1;
        Solve s;
        s.attach(A, cg_method::QMRCGstab, cg_precon::DInv);
        manufactured(A, s.xs, s.b);
        OutputCapture out;
        // The two start values differ on purpose: if neither call stored a category, the
        // comparison below would fail instead of passing by accident.
        int category = -1, hook_category = -2;
        // The same error is raised once outside the solver to obtain the reference text and
        // category, so the test does not depend on how Exec_Error words its message.
        const std::string hook_message =
            sparse_testing::error_of([] { Exec_Error("SERVICE FAILED"); }, &hook_category);
        ASSERT_NE(hook_message, "");
        EXPECT_EQ(sparse_testing::error_of([&] { s.cg.cg(s.x, s.b); }, &category), hook_message);
        EXPECT_EQ(category, hook_category) << "the hook's own exception, not a new one";
        EXPECT_EQ(s.cg.work_count, 0);
        EXPECT_TRUE(all_returned(s.pool));
    }
    {
        // Any other exception becomes "CG Failed" after the clean-up.
        CountingMatrix A;
        laplacian(A, 20);
        A.throw_std_at = 1;
        Solve s;
        s.attach(A, cg_method::Lanczos2, cg_precon::No);
        manufactured(A, s.xs, s.b);
        EXPECT_EQ(s.cg.cg(s.x, s.b), -3);
        // The progress display must be closed even though the iteration was left through an
        // exception.
        EXPECT_EQ(A.ends, 1);
        EXPECT_TRUE(all_returned(s.pool));
    }
}

TEST_F(SparseCGTest, IllegalPreconditionerForMethod) {
    SparseMatrix A;
    laplacian(A, 10);
    for (int32_t method : {cg_method::Orthomin, cg_method::Vandenberg}) {
        Solve s;
        s.attach(A, method, cg_precon::No);
        manufactured(A, s.xs, s.b);
        // A first solve with a legal choice settles method and preconditioner, so that the forced
        // value below reaches the method itself.
        ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
        // Forced past the choice, which would never pick it.
        s.cg.Precon = cg_precon::BlockInv;
        try {
            s.cg.cg(s.x, s.b);
            ADD_FAILURE() << "no exception for method " << method;
        } catch (const RTException& e) {
            // The message pointer may be null, and building a std::string from null is undefined,
            // so an empty text takes its place and the search simply fails.
            EXPECT_NE(
                std::string(e.message.get() ? e.message.get() : "").find("Illegal Preconditioner"),
                std::string::npos);
        }
        EXPECT_TRUE(all_returned(s.pool));
    }
    // Lanczos is tested through apply_split, which must reject the block preconditioner itself
    // when it is called directly.
    Solve s;
    s.attach(A, cg_method::Lanczos, cg_precon::No);
    manufactured(A, s.xs, s.b);
    ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
    s.cg.Precon = cg_precon::BlockInv;
    DVector q, h;
    q.resize(100, 100);
    h.resize(100, 100);
    EXPECT_THROW(s.cg.apply_split(q, h, s.b), RTException);
    q.release();
    h.release();
}

TEST_F(SparseCGTest, BiCGstabHalfStepWhenTVanishes) {
    SparseMatrix A;
    diagonal_matrix(A, 30, 2);
    Solve s;
    s.attach(A, cg_method::BiCGstab, cg_precon::No);
    s.b.resize(30, 30);
    // With A = 2I the first half step has length 1/2 and leaves the residual b - 0.5·2b = 0, so t
    // = A·0 vanishes and the usual quotient for the second half step would be 0/0. All values are
    // exact in binary, hence the exact zero for Rnorm and x = 15 in row 30.
    for (int i = 1; i <= 30; ++i) s.b.data[i] = i;
    EXPECT_EQ(s.cg.cg(s.x, s.b), 0);
    EXPECT_EQ(s.cg.iteration, 1);
    EXPECT_EQ(s.cg.Rnorm, 0);
    EXPECT_DOUBLE_EQ(s.x.data[30], 15);
}

TEST_F(SparseCGTest, ShadowVectorStart) {
    SparseMatrix A;
    diagonal_matrix(A, 1000, 1);
    Solve s;
    s.attach(A, cg_method::Lanczos, cg_precon::No);
    // Rnorm sets the scale of the random start: the random entries are expected in the range from
    // 0 up to, but not including, 2.
    s.cg.Rnorm = 2;
    DVector r, shadow;
    r.resize(1000, 1000);
    // The cases sit on both sides of the limit for a copy. With 980 zeros the 20 remaining entries
    // of 1000 are too few and random values are used; with 979 zeros 21 remain and r is copied. An
    // all-zero r is copied as well, and CG_RANDOM ignores the content of r.
    struct Case {
        int zeros;
        int32_t rt;
        bool copy;
    } cases[] = {
        {980, CG_COPY, false}, {979, CG_COPY, true}, {1000, CG_COPY, true}, {0, CG_RANDOM, false}};
    for (const Case& c : cases) {
        // The non-zero entries are all below -5, so a copied vector cannot be mistaken for random
        // values between 0 and 2.
        for (int i = 1; i <= 1000; ++i) r.data[i] = i <= c.zeros ? 0 : -5.0 - i;
        s.cg.RT = c.rt;
        s.cg.initial_guess(shadow, r);
        bool same = true, in_range = true;
        for (int i = 1; i <= 1000; ++i) {
            same = same && shadow.data[i] == r.data[i];
            in_range = in_range && shadow.data[i] >= 0 && shadow.data[i] < 2;
        }
        EXPECT_EQ(same, c.copy) << c.zeros;
        if (!c.copy) {
            EXPECT_TRUE(in_range) << c.zeros;
        }
    }
    s.cg.RT = CG_ONE;
    s.cg.initial_guess(shadow, r);
    // The sum of 1000 over 1000 entries is what a vector of ones gives.
    EXPECT_EQ(shadow.total(), 1000);
    r.release();
    shadow.release();
}

TEST_F(SparseCGTest, SeveralRightHandSidesShareThePreconditioner) {
    SparseMatrix A, B;
    laplacian(A, 12);
    const int n = A.rows;
    B.construct1(n, 2, n);
    // The first column is dense, while the second is stored only in every third row, so the solver
    // must read the entries that are not stored as zero and still write back a full solution.
    for (int i = 1; i <= n; ++i) {
        B.set(i, 1, 0, 1);
        if (i % 3 == 0) B.set(i, 2, 0, i);
    }
    Solve s;
    s.attach(A, cg_method::Orthomin, cg_precon::DInv);
    s.strategy.set_tolerances(2000, 1e-12, 0);
    s.cg.set_strategy(&s.strategy);
    EXPECT_EQ(s.cg.cgm(B, 2), 0);
    // After the call no rebuild is pending, so further solves can go on using the same
    // preconditioner.
    EXPECT_EQ(s.cg.rebuild, 0);
    // Each column now holds the solution: A X = the old columns.
    DVector col, y;
    for (int c = 1; c <= 2; ++c) {
        B.get_column(col, c);
        sparse_ops::mv(A, y, col);
        for (int i = 1; i <= n; ++i) {
            const double want = c == 1 ? 1 : (i % 3 == 0 ? i : 0);
            // The allowed error grows with the expected value, because the second column runs up
            // to 144 while many of its entries are 0.
            EXPECT_NEAR(y.data[i], want, 1e-6 * (1 + std::fabs(want))) << c << "," << i;
        }
    }
    col.release();
    y.release();
    // Asking for no columns is a valid call and must report success.
    EXPECT_EQ(s.cg.cgm(B, 0), 0);
}

TEST_F(SparseCGTest, RepeatedSolvesReuseThePoolAndTranspose) {
    SparseMatrix A;
    convection_diffusion(A, 20, 0.4, 0.2);
    Solve s;
    s.attach(A, cg_method::Lanczos, cg_precon::ILU);
    manufactured(A, s.xs, s.b);
    ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
    const int first_iterations = s.cg.iteration;
    const int pooled = s.pool.objects.length;
    DVector first;
    first.copy(s.x);
    // The transpose is refilled, not appended to, and the warm pool suffices.
    ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
    EXPECT_EQ(s.cg.iteration, first_iterations);
    // The pool must not grow in the second solve; a larger count would mean that work vectors were
    // not handed back or not found again.
    EXPECT_EQ(s.pool.objects.length, pooled);
    for (int i = 1; i <= A.rows; ++i) EXPECT_EQ(s.x.data[i], first.data[i]);
    // Row 1 is a grid corner with three entries, and the transpose has the same pattern, so its
    // first row also has three. If the refill appended to the old rows, the length would be 6.
    EXPECT_EQ(s.cg.AT->row[1].length, A.row[1].length);
    first.release();
}

TEST_F(SparseCGTest, BundleAndPrintPreconditioner) {
    SparseMatrix A, M;
    convection_diffusion(A, 4, 1, 0);
    Solve s;
    s.attach(A, cg_method::BiCGstab, cg_precon::DInv);
    manufactured(A, s.xs, s.b);
    ASSERT_EQ(s.cg.cg(s.x, s.b), 0);
    ASSERT_TRUE(s.cg.bundle_precon(M));
    // A times the inverse diagonal has a unit diagonal.
    for (int i = 1; i <= A.rows; ++i) EXPECT_DOUBLE_EQ(M.get(i, i), 1);
    // The inverse diagonal scales columns, not rows. Here the left neighbour is -2 and the
    // diagonal 5, so the entry becomes -2 / 5 = -0.4.
    EXPECT_DOUBLE_EQ(M.get(2, 1), A.get(2, 1) / A.get(1, 1));
    MemoryFile file;
    s.cg.print_precon(file.get());
    EXPECT_NE(file.text().find("DIPrecon"), std::string::npos);

    // Each kind's debug print names its objects.
    NVector pairs;
    pairs.resize(A.rows / 2, -1);
    pairs.fill(2);
    const std::pair<int32_t, const char*> prints[] = {{cg_precon::ILU, "LUPrecon"},
                                                      {cg_precon::BLU, "UPPER FACTOR"},
                                                      {cg_precon::BlockInv, "BlockPrecon"},
                                                      {cg_precon::BInv, "BiPrecon: blocksizes="}};
    for (const auto& [precon, text] : prints) {
        Solve t;
        t.attach(A, cg_method::BiCGstab, precon);
        t.strategy.bandwidth = 3;
        t.cg.set_strategy(&t.strategy);
        t.cg.set_blocks(0, 0, 0, pairs);
        manufactured(A, t.xs, t.b);
        // The solve comes before the print because it is what builds the preconditioner object
        // being printed.
        ASSERT_EQ(t.cg.cg(t.x, t.b), 0) << text;
        MemoryFile printed;
        t.cg.print_precon(printed.get());
        EXPECT_NE(printed.text().find(text), std::string::npos) << text;
    }
    pairs.release();

    // The field is overwritten after the solve to reach the two refusals: a known kind that cannot
    // be bundled gives false and a message, while an illegal code raises an exception.
    s.cg.Precon = cg_precon::BLU;
    OutputCapture out;
    EXPECT_FALSE(s.cg.bundle_precon(M));
    EXPECT_NE(out.text().find("\nUnsupported preconditioner in Bundle_precon\n\n"),
              std::string::npos);
    s.cg.Precon = 9;
    EXPECT_THROW(s.cg.bundle_precon(M), RTException);
}

TEST_F(SparseCGTest, TimingAndDebugTrace) {
    SparseMatrix A;
    laplacian(A, 10);
    Solve s;
    s.attach(A, cg_method::Orthomin, cg_precon::No);
    manufactured(A, s.xs, s.b);
    LogCapture log;
    cg_settings().timing = true;
    ThreadContext* context = current_context();
    auto* previous_hook = runtime_settings().debug_flag_of;
    // The hook answers only for the name SPARSECG, so no other debug output is switched on while
    // it is installed.
    runtime_settings().debug_flag_of = [](EvaluatorPool*, const char* name) {
        return std::string(name) == "SPARSECG" ? 1 : 0;
    };
    // Any non-null pool makes the hook answer; it is never dereferenced.
    static int marker;
    context->evaluator_pool = reinterpret_cast<EvaluatorPool*>(&marker);
    OutputCapture out;
    const int32_t code = s.cg.cg(s.x, s.b);
    // Pool pointer, hook and timing switch are all put back before the checks, so later tests run
    // without the trace.
    context->evaluator_pool = nullptr;
    runtime_settings().debug_flag_of = previous_hook;
    cg_settings().timing = false;
    EXPECT_EQ(code, 0);
    const std::string text = out.text();
    // No tolerances were set here, so the 1000 in the text is the default iteration limit. The
    // trace goes to the thread's output file, while the timing line below goes to the log, hence
    // the two captures.
    EXPECT_NE(text.find("Orthomin/No ITERATION 1 of 1000 Rnorm="), std::string::npos);
    EXPECT_NE(text.find("                   Xnorm="), std::string::npos);
    EXPECT_NE(text.find("Orthomin/No FINAL ITERATION "), std::string::npos);
    EXPECT_NE(text.find("Flag=Ok\n"), std::string::npos);
    EXPECT_NE(log.text().find("Timing: SparseCG ms="), std::string::npos);
}
