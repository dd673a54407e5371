#pragma once
/// The user-visible choice of an iterative solve: Krylov method, preconditioner,
/// shadow-vector start, tolerances, limits and the shared resources a solve may
/// use. The run's problem object and the global block matrix keep strategies;
/// `SparseCG::set_strategy` copies one into the solver.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "runtime/BStringVector.h"

class DVectorPool;
class RanTable;
class ServiceThreadVector;

/// Method codes (`CGStrategy::Method`).
namespace cg_method {
enum : int32_t {
    Orthomin = 0,
    Lanczos = 1,
    Lanczos2 = 2,
    Vandenberg = 3,
    BiCGstab = 4,
    QMRCGstab = 5,
    FGMRes = 6,
    Undef = 7
};
}  // namespace cg_method

/// Preconditioner codes (`CGStrategy::Precon`).
namespace cg_precon {
enum : int32_t { No = 0, DInv = 1, AtA = 2, BInv = 3, ILU = 4, BLU = 5, BlockInv = 6, Undef = 7 };
}  // namespace cg_precon

/// Initial-guess kinds (`CGStrategy::RT`): they set the shadow vector only.
inline constexpr int32_t CG_COPY = 0;
inline constexpr int32_t CG_RANDOM = 1;
inline constexpr int32_t CG_ONE = 2;

/// The name of a method code ("Orthomin" ... "Undef"); "Unknown" outside 0..7.
const char* cg_method_name(int32_t method);
/// The name of a preconditioner code ("No" ... "Undef"); "Unknown" outside 0..7.
const char* cg_precon_name(int32_t precon);

/// Methods whose iteration needs a symmetric matrix: only `Orthomin`.
inline constexpr bool method_is_symmetric[8] = {true,  false, false, false,
                                                false, false, false, false};

/// Process-wide solver settings that run control fills in: the DEFAULT_...
/// selectors and the timing switch (-TM). Shared by every job of the process
/// and read without a lock.
struct CGSettings {
    std::atomic<int32_t> default_unsymmetric_method{cg_method::Lanczos};
    std::atomic<bool> timing{false};
};
CGSettings& cg_settings();

/// The process-wide worker-pool slot that holds no pool; a strategy built
/// without a slot points here.
ServiceThreadVector** cg_no_workers_slot();

/// Method and preconditioner settings of one kind of solve.
class CGStrategy {
public:
    int32_t Method = cg_method::Undef;
    int32_t Precon = cg_precon::Undef;
    int32_t RT = CG_COPY;
    double Relerr = 1e-6;
    double Abserr = 0;
    double Rabort = 1e16;
    int32_t Itlimit = 1000;
    int32_t bandwidth = 0;    ///< Full band width for `BLU`.
    int32_t lublocksize = 0;  ///< Block size for `BlockInv`.
    uint8_t direct = 0;       ///< Solve directly (read by the equation solvers).
    uint8_t MKL = 1;          ///< LAPACK for direct solves (read by the equation solvers).
    int32_t directlimit = 20000;
    int32_t directblimit = 50;
    RanTable* Generator = nullptr;       ///< Not owned. Random shadow vectors.
    DVectorPool* Work = nullptr;         ///< Not owned. Null: the solver makes its own.
    ServiceThreadVector** Bv = nullptr;  ///< Not owned. Slot of the worker pool.
    BStringVector Vnames;                ///< Names of the system's variables (prints only).

    /// A null `Bv` becomes the process-wide slot that holds no pool.
    CGStrategy(DVectorPool* work, ServiceThreadVector** bv, RanTable* generator);

    void set_tolerances(int32_t itlimit, double relerr, double abserr);
    void set_names(const BStringVector& names);
    void print(FILE* file, const char* title) const;
};
