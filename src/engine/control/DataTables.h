#pragma once
/// The run's table and transfer data as the evaluator reads them: the
/// tabulated data of the script's TABLE statements and the fields and
/// scalars of an earlier run's transfer file on that run's own mesh. The
/// data-file readers fill these records; the evaluator only reads them and
/// updates the shared search hints and the transfer cell cache.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/BString.h"
#include "toolkit/DLinearTable.h"
#include "toolkit/dnurbcurve.h"
#include "toolkit/dnurbsurface.h"

class ElementContext;
class EvaluationMesh;

/// One table: a linear table in one to three coordinates, or a spline curve
/// or surface. Owns its data.
class Table {
public:
    BString name;
    uint8_t spline = 0;  ///< 0 linear table, else a spline table.
    uint8_t kind = 1;    ///< Spline kind: 1 curve, 2 surface, 3 volume (not available).
    DLinearTable linear;
    dnurbcurve curve;
    dnurbsurface surface;
};

/// The run's tables, numbered from 1.
class TableList {
public:
    /// A new empty table of that name; the list owns it.
    Table* add(const char* name) {
        entries_.push_back(std::make_unique<Table>());
        entries_.back()->name = BString(name);
        return entries_.back().get();
    }
    int count() const { return static_cast<int>(entries_.size()); }
    /// Table n; null outside 1..count.
    Table* get(int n) const {
        return n >= 1 && n <= count() ? entries_[static_cast<size_t>(n - 1)].get() : nullptr;
    }

private:
    std::vector<std::unique_ptr<Table>> entries_;
};

/// One transfer file: its items and its own mesh. The reader fills the items
/// and the mesh and implements `time_slice`; the cell cache is shared by the
/// evaluating threads (whole-value atomic updates: a lost one only costs a
/// search).
class Transfer {
public:
    struct Item {
        uint8_t field = 0;  ///< A mesh field; else a scalar.
        double value = 0;   ///< The scalar's value.
    };
    std::vector<Item> items;  ///< Item k at entry k - 1.
    /// Not owned: the transfer file's mesh with its finder.
    EvaluationMesh* mesh = nullptr;
    /// Not owned: the problem mesh the cell cache was filled for.
    const void* cached_for = nullptr;
    /// Signed transfer cell per problem cell (entry c - 1); 0 not yet known.
    std::unique_ptr<std::atomic<int32_t>[]> cell_cache;
    int32_t cache_length = 0;

    virtual ~Transfer() = default;
    /// Item k; null outside 1..count.
    const Item* item(int k) const {
        return k >= 1 && k <= static_cast<int>(items.size()) ? &items[static_cast<size_t>(k - 1)]
                                                             : nullptr;
    }
    /// Empties the cell cache and binds it to a problem mesh of `cells` cells.
    void reset_cache(const void* problem_mesh, int cells) {
        cell_cache = std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(cells));
        for (int c = 0; c < cells; ++c) cell_cache[static_cast<size_t>(c)].store(0);
        cache_length = cells;
        cached_for = problem_mesh;
    }
    /// Loads item `item`'s coefficients of transfer cell `cell` (loaded into
    /// the context) into the context's `tslice`.
    virtual void time_slice(ElementContext& context, int item, int cell) = 0;
};
