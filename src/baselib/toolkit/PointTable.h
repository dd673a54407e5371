#pragma once
/// The small table of local cell points shared by the element basis records
/// (the anchor point of each basis function) and the quadrature rules (their
/// points and weights).

#include <cstdint>

/// One local point: the local coordinates P, Q, R, S (those beyond the
/// dimension + 1 are 0) and a weight (used by the quadrature rules only).
struct LocalPoint {
    double P = 0;
    double Q = 0;
    double R = 0;
    double S = 0;
    double weight = 0;
};

/// 1-based table of `LocalPoint`s. Owns its array.
class PointTable {
public:
    int32_t count = 0;             ///< Entries in use.
    int32_t capacity = 0;          ///< Entries allocated.
    LocalPoint* points = nullptr;  ///< capacity + 1 records, record 0 unused; null when
                                   ///< capacity is 0 or less.

    PointTable() = default;
    PointTable(int32_t n, int32_t cap) { create(n, cap); }
    PointTable(const PointTable&) = delete;
    PointTable& operator=(const PointTable&) = delete;
    ~PointTable() { free(); }

    LocalPoint& operator[](int i) { return points[i]; }
    const LocalPoint& operator[](int i) const { return points[i]; }

    /// count := n, capacity := max(cap, n), with a zeroed array when the
    /// capacity is positive. An array already held is freed first.
    void create(int32_t n, int32_t cap);
    /// Grows to max(cap, n) when the capacity is smaller -- a fresh zeroed
    /// array, the old records are not kept -- then count := n. Within the
    /// capacity the records stay.
    void resize(int32_t n, int32_t cap);
    /// Frees the array when the capacity is positive.
    void release();
    /// Frees the array when there is one.
    void free();
};
