// Tests of the solver strategy record: defaults, tolerances, names, print and
// the automatic choice of method and preconditioner.

#include <gtest/gtest.h>

#include <string>

#include "../../support/LogCapture.h"
#include "containers/WorkPool.h"
#include "toolkit/CGStrategy.h"
#include "toolkit/SparseCG.h"

TEST(CGStrategy, DefaultsAndNullWorkerSlot) {
    DVectorPool pool;
    CGStrategy s(&pool, nullptr, nullptr);
    EXPECT_EQ(s.Method, cg_method::Undef);
    EXPECT_EQ(s.Precon, cg_precon::Undef);
    EXPECT_EQ(s.RT, CG_COPY);
    EXPECT_DOUBLE_EQ(s.Relerr, 1e-6);
    EXPECT_DOUBLE_EQ(s.Abserr, 0);
    // The strategy aborts far later than a bare solver.
    EXPECT_DOUBLE_EQ(s.Rabort, 1e16);
    EXPECT_DOUBLE_EQ(SparseCG().Rabort, 1e6);
    EXPECT_EQ(s.Itlimit, 1000);
    EXPECT_EQ(s.directlimit, 20000);
    EXPECT_EQ(s.directblimit, 50);
    EXPECT_EQ(s.MKL, 1);
    EXPECT_EQ(s.Work, &pool);
    // Bv is not null even though the constructor got null arguments: it points at a shared slot
    // that itself holds null, so *Bv can be read without testing Bv first. The ASSERT stops the
    // test here, before the dereference two lines down.
    ASSERT_NE(s.Bv, nullptr);
    EXPECT_EQ(s.Bv, cg_no_workers_slot());
    EXPECT_EQ(*s.Bv, nullptr);

    // The arguments run iteration limit, relative error, absolute error. Three different values
    // are used so that a swapped pair would show.
    s.set_tolerances(55, 1e-9, 1e-12);
    EXPECT_EQ(s.Itlimit, 55);
    EXPECT_DOUBLE_EQ(s.Relerr, 1e-9);
    EXPECT_DOUBLE_EQ(s.Abserr, 1e-12);
}

TEST(CGStrategy, NamesAndOnlyOrthominSymmetric) {
    const char* methods[] = {"Orthomin", "Lanczos",   "Lanczos2", "Vandenberg",
                             "BiCGstab", "QMRCGstab", "FGMRes",   "Undef"};
    const char* precons[] = {"No", "DInv", "AtA", "BInv", "ILU", "BLU", "BlockInv", "Undef"};
    // Both tables are in the numeric order of the constants, so k is the constant's value as well
    // as the index, with Undef last at 7. Orthomin is 0, hence the k == 0 test for symmetry.
    for (int k = 0; k < 8; ++k) {
        EXPECT_STREQ(cg_method_name(k), methods[k]);
        EXPECT_STREQ(cg_precon_name(k), precons[k]);
        EXPECT_EQ(method_is_symmetric[k], k == 0) << k;
    }
    // 8 is one past the last name and -1 one before the first; both must yield a fixed text
    // instead of an index outside the table.
    EXPECT_STREQ(cg_method_name(8), "Unknown");
    EXPECT_STREQ(cg_precon_name(-1), "Unknown");
}

TEST(CGStrategy, PrintShowsFieldsByName) {
    DVectorPool pool;
    CGStrategy s(&pool, nullptr, nullptr);
    s.Method = cg_method::BiCGstab;
    s.Precon = cg_precon::DInv;
    BStringVector names;
    names.append("u");
    names.append("v");
    s.set_names(names);
    MemoryFile file;
    s.print(file.get(), "steady");
    const std::string text = file.text();
    EXPECT_NE(text.find("STRATEGY steady "), std::string::npos);
    EXPECT_NE(text.find("Method=BiCGstab Precon=DInv RT=0 Relerr=1e-06 Abserr=0 Rabort=1e+16\n"),
              std::string::npos);
    EXPECT_NE(
        text.find(" Itlimit=1000 bandwidth=0 lublocksize=0 direct=0 directlimit=20000 MKL=1\n"),
        std::string::npos);
    // Only the label is matched here, not what print writes after it.
    EXPECT_NE(text.find("Work="), std::string::npos);
    EXPECT_NE(text.find("Vnames(2)"), std::string::npos);
    EXPECT_NE(text.find("| v"), std::string::npos);
}

namespace {

// One call of SparseCG::choose: the selectors going in, the facts about the matrix, and the
// selectors expected back.
struct ChoiceCase {
    int32_t method, precon;
    bool symmetric;
    int32_t rows;
    uint16_t biggest;
    bool blocks;
    int32_t want_method, want_precon;
    bool fits = false;  ///< The incomplete factor fits in free memory.
};

}  // namespace

TEST(CGStrategy, AutomaticChoice) {
    using namespace cg_method;
    namespace K = cg_precon;
    // The first rows pin the size limit for symmetric systems: 99999 rows still get ILU, 100000 do
    // not unless the factor fits. Past the limit the block size decides: 3 gives BInv, 1 gives
    // DInv, and blocks with size 0 give No. Later rows show explicit selectors being kept, except
    // where they clash: Orthomin on an unsymmetric matrix becomes Lanczos, and BlockInv under
    // Orthomin becomes ILU.
    const ChoiceCase cases[] = {
        {Undef, K::Undef, true, 99999, 0, false, Orthomin, K::ILU},
        {Undef, K::Undef, true, 100000, 0, false, Orthomin, K::DInv},
        {Undef, K::Undef, true, 100000, 1, true, Orthomin, K::DInv},
        {Undef, K::Undef, true, 100000, 3, true, Orthomin, K::BInv},
        {Undef, K::Undef, true, 100000, 0, true, Orthomin, K::No},
        // Where the factor fits, a large symmetric system keeps it.
        {Undef, K::Undef, true, 1000000, 0, false, Orthomin, K::ILU, true},
        {Undef, K::Undef, true, 1000000, 3, true, Orthomin, K::ILU, true},
        {Undef, K::Undef, false, 1000000, 1, true, Lanczos, K::DInv, true},
        {Orthomin, K::DInv, true, 1000000, 1, true, Orthomin, K::DInv, true},
        {Undef, K::Undef, false, 2500, 0, false, Lanczos, K::DInv},
        {Undef, K::Undef, false, 2500, 2, true, Lanczos, K::BInv},
        {Orthomin, K::BlockInv, true, 10, 2, true, Orthomin, K::ILU},
        {Orthomin, K::No, false, 10, 0, false, Lanczos, K::No},
        {BiCGstab, K::BlockInv, false, 10, 2, true, BiCGstab, K::BlockInv},
        {FGMRes, K::BLU, false, 10, 0, false, FGMRes, K::BLU},
    };
    for (const ChoiceCase& c : cases) {
        // choose overwrites both selectors in place, so each case works on copies and the table
        // stays const.
        int32_t m = c.method, k = c.precon;
        SparseCG::choose(m, k, c.symmetric, c.rows, c.biggest, c.blocks, c.fits);
        EXPECT_EQ(m, c.want_method) << c.rows << " " << c.biggest << " " << c.fits;
        EXPECT_EQ(k, c.want_precon) << c.rows << " " << c.biggest << " " << c.fits;
    }
    // A DEFAULT_... selector changes the unsymmetric default of the process.
    cg_settings().default_unsymmetric_method = BiCGstab;
    int32_t m = Undef, k = K::Undef;
    SparseCG::choose(m, k, false, 10, 0, false);
    // The setting is shared by the whole process, so it goes back to Lanczos before anything is
    // checked; the unsymmetric rows of the table above rely on that default.
    cg_settings().default_unsymmetric_method = Lanczos;
    EXPECT_EQ(m, BiCGstab);
}
