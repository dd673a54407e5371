#pragma once
/// The domain the script describes. For an extruded 3-D problem it adds the
/// extrusion to its 2-D base domain: one 2-D domain per extrusion surface
/// (the sheet domains), numbered from 1 = bottom.

#include <cstdint>

#include "domain/Domain.h"

/// A list of owned domains 1..count; deleting the list deletes them.
class DomainList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Domain** items = nullptr;  ///< Owned: `capacity` + 1 slots.

    DomainList() = default;
    DomainList(const DomainList&) = delete;
    DomainList& operator=(const DomainList&) = delete;
    ~DomainList();

    Domain* operator[](int32_t k) const { return items[k]; }
    /// A new empty domain of the list's run, without a name; returns its
    /// number. Grows 32 slots at a time.
    int32_t add();

    PDEData** owner = nullptr;  ///< Not owned: the run the domains belong to.
};

/// The script's domain and its extrusion.
class DomainSpec : public Domain {
public:
    DomainList sheet_domains;  ///< One 2-D domain per extrusion surface.

    DomainSpec() = default;
    /// The run's domain (owner may be null) with the name (null: none); its
    /// sheet domains belong to the same run.
    DomainSpec(PDEData** run, const char* text) : Domain(run, text) { sheet_domains.owner = run; }

    /// The 2-D domain of surface s; none outside 1..count.
    const Domain* sheet_domain(int32_t s) const {
        return s >= 1 && s <= sheet_domains.count ? sheet_domains[s] : nullptr;
    }
};
