/*
 * Translates method and preconditioner codes into names, provides two process-wide objects, and
 * sets up and prints a strategy. The settings and the empty pool slot are function-local statics,
 * so callers share one instance of each. A strategy borrows its work pool, worker slot and random
 * table, and its print output is purely diagnostic.
 */
#include "toolkit/CGStrategy.h"

#include "runtime/TraceStack.h"

namespace {

// Indexed directly by method code, so the order must follow the `cg_method` values: code 4 gives
// "BiCGstab". A new code also needs the bound of 7 below raised.
const char* const method_names[8] = {"Orthomin", "Lanczos",   "Lanczos2", "Vandenberg",
                                     "BiCGstab", "QMRCGstab", "FGMRes",   "Undef"};
const char* const precon_names[8] = {"No",  "DInv", "AtA",      "BInv",
                                     "ILU", "BLU",  "BlockInv", "Undef"};

}  // namespace

const char* cg_method_name(int32_t method) {
    return method >= 0 && method <= 7 ? method_names[method] : "Unknown";
}

const char* cg_precon_name(int32_t precon) {
    return precon >= 0 && precon <= 7 ? precon_names[precon] : "Unknown";
}

CGSettings& cg_settings() {
    static CGSettings settings;
    return settings;
}

ServiceThreadVector** cg_no_workers_slot() {
    // Never written: a strategy without a pool reads null through it.
    static ServiceThreadVector* none = nullptr;
    return &none;
}

// Replacing a null slot here lets a reader dereference `Bv` once and test only the pool pointer
// behind it.
CGStrategy::CGStrategy(DVectorPool* work, ServiceThreadVector** bv, RanTable* generator)
    : Generator(generator), Work(work), Bv(bv ? bv : cg_no_workers_slot()) {}

void CGStrategy::set_tolerances(int32_t itlimit, double relerr, double abserr) {
    Itlimit = itlimit;
    Relerr = relerr;
    Abserr = abserr;
}

void CGStrategy::set_names(const BStringVector& names) {
    Vnames.copy(names);
}

void CGStrategy::print(FILE* file, const char* title) const {
    TRACE("CGStrategy::print");
    std::fprintf(file, "STRATEGY %s %p\n", title ? title : "", static_cast<const void*>(this));
    std::fprintf(file, "Method=%s Precon=%s RT=%d Relerr=%g Abserr=%g Rabort=%g\n",
                 cg_method_name(Method), cg_precon_name(Precon), RT, Relerr, Abserr, Rabort);
    std::fprintf(file, " Itlimit=%d bandwidth=%d lublocksize=%d direct=%d directlimit=%d MKL=%d\n",
                 Itlimit, bandwidth, lublocksize, direct, directlimit, MKL);
    // `Bv` prints the address of the slot, so a non-null value does not show that a pool exists.
    std::fprintf(file, "Work=%p Bv=%p\n", static_cast<const void*>(Work),
                 static_cast<const void*>(Bv));
    Vnames.print(file, "Vnames", "\n");
}
