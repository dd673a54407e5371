#pragma once
/// The pools of locators the evaluator keeps per quadrature rule. The
/// evaluator embeds them and sits in this layer, below the mesh core that
/// places the locators, so the pool is declared and built here.

#include <cstdint>

#include "expr/LocatorRecord.h"

/// An array of locators, one per quadrature point of a rule. Owns its
/// locators; slots 1 to `capacity` hold them (slot 0 is unused).
class LocatorPool {
public:
    int32_t count = 0;           ///< Points in use.
    int32_t capacity = 0;        ///< Locators held.
    Locator** slots = nullptr;   ///< Owned: capacity + 1 entries.
    const char* name = nullptr;  ///< Not owned: given by the owner ("vquadloc", ...).

    LocatorPool() = default;
    explicit LocatorPool(const char* nm) : name(nm) {}
    LocatorPool(const LocatorPool&) = delete;
    LocatorPool& operator=(const LocatorPool&) = delete;
    ~LocatorPool() { destruct(); }

    Locator& operator[](int k) { return *slots[k]; }

    /// capacity := max(capacity, n); a smaller pool grows to it, keeping its
    /// locators in their slots and constructing new ones; count := n.
    void resize(int n, int capacity);
    /// Destroys the locators and frees the slot array.
    void destruct();
};
