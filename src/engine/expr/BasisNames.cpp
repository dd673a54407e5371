/*
 * Holds the installed lookup in one atomic pointer; the release store pairs with the acquire load
 * that basis_name makes.
 */
#include "expr/BasisNames.h"

#include <atomic>

namespace {
std::atomic<BasisNameLookup> installed{nullptr};
}  // namespace

void set_basis_name_lookup(BasisNameLookup lookup) {
    installed.store(lookup, std::memory_order_release);
}

const char* basis_name(int id) {
    const BasisNameLookup lookup = installed.load(std::memory_order_acquire);
    return lookup ? lookup(id) : nullptr;
}
