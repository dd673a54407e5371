#pragma once
/// Loops, the ordered paths of edges the script draws: one per boundary path
/// and one per labelled stretch of a path; and the domain's list of them,
/// numbered from 1.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"

/// One loop.
class Loop {
public:
    int32_t number = 0;
    int32_t second = 0;      ///< Set by the domain; copies carry it.
    int32_t layer = 0;       ///< Layer in a 3-D extrusion; 0 none.
    int32_t sheet = 0;       ///< Surface in a 3-D extrusion; 0 none.
    int32_t base = 0;        ///< The script domain's loop it was copied from; 0 none.
    ThreadIndex thread = 0;  ///< The thread that made it.
    BString name;            ///< The label (or FEATURE region) name; empty when unnamed.
    /// Signed edge numbers in drawing order (-n: edge n run from its end
    /// joint); none twice, never 0.
    LVector edges;

    explicit Loop(ThreadIndex owner) : edges(owner) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    /// "%dD Loop%5d %s has %4d Edges" and its qualifiers, then the edge
    /// numbers ten to a line under a 17-blank indent.
    void print(FILE* file, const char* label, int dimension) const;
};

/// The domain's loops 1..count; owns them.
class LoopList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    ThreadIndex thread;
    Loop** items = nullptr;  ///< Owned: `capacity` + 1 slots.

    LoopList() : thread(thread_index()) {}
    LoopList(const LoopList&) = delete;
    LoopList& operator=(const LoopList&) = delete;
    ~LoopList();

    Loop* operator[](int32_t k) const { return items[k]; }

    /// A new empty loop; returns its number. The array grows 32 at a time.
    int32_t new_loop();
    /// A new loop with the given one's second word, layer, sheet, name and edges.
    int32_t copy_loop(const Loop& loop);
    /// The first named loop of that name; 0 none (an unnamed loop never matches).
    int32_t find_name(const BString& name) const;
    int32_t find_name(const char* name) const;
    /// Appends e to loop i's edges unless it is 0 or there already.
    void set_edge(int32_t i, int32_t e);
};
