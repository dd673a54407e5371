#pragma once
/// Periodic boundary records: a PERIODIC or ANTIPERIODIC declaration of the
/// script with its coordinate map, its per-variable transfer and the pairs of
/// master and image joints, edges and faces the domain finds for it; and the
/// domain's list of them.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "containers/BVector.h"
#include "containers/DVector.h"
#include "containers/NVector.h"
#include "runtime/ThreadContext.h"
#include "toolkit/DPoint.h"
#include "toolkit/DTransform.h"

class BStringVector;
class Tree;

/// Ordered pairs of numbers (first, second), numbered from 1. A master may be
/// entered first as (a, 0) and get its image later.
class PairList {
public:
    struct Pair {
        int32_t first;
        int32_t second;
    };

    int32_t count = 0;
    int32_t capacity = 0;

    PairList() = default;
    PairList(const PairList&) = delete;
    PairList& operator=(const PairList&) = delete;
    ~PairList() = default;

    /// n pairs (0, 0) in room for max(n, capacity); earlier pairs are dropped.
    void create(int32_t n, int32_t room);
    /// The number of the pair (a, b) when it exists; else the first (a, 0)
    /// receives b; else (a, b) is appended. Returns the pair's number.
    int32_t set(int32_t a, int32_t b);
    /// Capacity (5 capacity)/4 + 100; the pairs stay, new slots hold (0, 0).
    void grow();
    /// The second member of the first pair whose first is a; 0 when none.
    int32_t lookup(int32_t a) const;
    /// The first member of the first pair whose second is b; 0 when none.
    int32_t reverse_lookup(int32_t b) const;
    /// Frees the pairs; count and capacity 0.
    void release();

    /// Pair k, 1..count.
    const Pair& operator[](int32_t k) const { return items_[k - 1]; }

    /// With a title "%s " first; the pairs as "(%d,%d)", a line break after
    /// every tenth; a titled print always ends its line.
    void print(FILE* file, const char* title) const;

private:
    std::unique_ptr<Pair[]> items_;  ///< Owned: `capacity` pairs, pair k at k - 1.
};

/// One periodic declaration.
class Periodic {
public:
    ThreadIndex thread;              ///< The thread that made the record.
    uint8_t extrusion_periodic = 0;  ///< Maps the bottom surface of an extrusion onto its top.
    uint8_t point_record = 0;        ///< Declared at a single joint.
    BVector own_map;                 ///< Per variable: given its own transfer.
    DVector weights;                 ///< Per variable: factor of the carried values (+1, -1).
    NVector variable_map;            ///< Per variable i: the variable i takes on the image.
    double tolerance = 1e-9;         ///< Distance within which a mapped point matches.
    Tree* map = nullptr;             ///< Owned. "vector" node of the image's x, y, z.
    DTransform warp_from;            ///< "Warp From"; zeroed when made.
    DTransform warp_to;              ///< "Warp To"; zeroed when made.
    PairList joint_pairs;            ///< (master joint, image joint).
    PairList edge_pairs;             ///< (master edge, image edge).
    PairList face_pairs;             ///< (master face, image face).
    PairList coefficient_pairs;      ///< Pairs of coefficient numbers.

    /// Empty vectors and pairs, no map, transforms zeroed, the caller's thread.
    Periodic();
    Periodic(const Periodic&) = delete;
    Periodic& operator=(const Periodic&) = delete;
    ~Periodic();

    /// True when P mapped by "Warp To" (direction set) or "Warp From" lies
    /// within the tolerance of Q in 3-D.
    bool image_match(const DPoint3& P, const DPoint3& Q, bool direction) const;
    /// The variable that variable v takes on the image: its map entry, v
    /// itself where the map has none.
    int image_variable(int v) const {
        return v <= variable_map.length && variable_map[v] > 0 ? variable_map[v] : v;
    }
    /// The factor of variable v's carried values; 1 where none is given.
    double weight(int v) const { return v <= weights.length ? weights[v] : 1.0; }
    /// " %s:%s" (" %s:-%s" for a weight not above 0) for every variable whose
    /// map entry is another variable; names from the problem, numbers in
    /// their place when it gives none.
    void print_map(FILE* file, const BStringVector* names) const;
    /// The title line, then the joint, edge and face pairs.
    void print(FILE* file, const char* title) const;
};

/// The domain's periodic records, numbered from 1. Traced under the record's
/// name, as the operations act on the records.
class PeriodicList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Periodic** items = nullptr;  ///< Owned: `capacity` + 1 slots, 1..count in use.
    ThreadIndex thread;          ///< The thread that made the list.
    NVector resolved[3];         ///< Filled by the domain's periodic-chain resolution.

    PeriodicList();
    PeriodicList(const PeriodicList&) = delete;
    PeriodicList& operator=(const PeriodicList&) = delete;
    ~PeriodicList() { destruct(); }

    Periodic* operator[](int32_t k) const { return items[k]; }

    /// Appends a new empty record and returns its number; a full list grows
    /// to capacity 6/5 + 4.
    int32_t one_more();
    /// count := n, with room for max(room, n) records when the list must grow.
    void resize(int32_t n, int32_t room);
    /// Deletes every record and the array; frees the three lists.
    void destruct();
    /// This list := copies of the source's records (flag, weights, variable
    /// map, the map tree). Unless `suppress_pairs` is set the joint, edge and
    /// face pairs are carried over with every positive member renumbered by
    /// its map (old number -> new; an empty map keeps the numbers).
    void copy_plist(const PeriodicList& source, bool suppress_pairs, const NVector& joint_map,
                    const NVector& edge_map, const NVector& face_map);
    /// "\n        %s\n", then every record titled "PERIODIC %d".
    void print(FILE* file, const char* title) const;
};
