#pragma once
/// Sorting of n items that live elsewhere, by their numbers 1..n: the result
/// is a permutation in an `LVector`, the items themselves never move.

class LVector;

/// The order of the items to sort. One comparison object can order rows of a
/// matrix, nodes by a key or any table; the sorts only ever ask it about item
/// numbers.
class IndexSorter {
public:
    /// True when item i must come before item j. Must be a strict order:
    /// false for items with equal keys.
    virtual bool before(int i, int j) = 0;

    // Each sort sets p to length n (resizing it when its length or capacity
    // differ), fills p[k] := k and orders it so that before(p[k+1], p[k]) is
    // false for every k. n <= 0 leaves p empty and asks no comparison.

    /// Compares every position with every later one and swaps out of order
    /// pairs: n(n-1)/2 comparisons, not stable.
    static void exchange_sort(IndexSorter& sorter, LVector& p, int n);
    /// Stable; O(n) comparisons for ordered input, O(n^2) at worst.
    static void insertion_sort(IndexSorter& sorter, LVector& p, int n);
    /// O(n log n) comparisons, not stable.
    static void heap_sort(IndexSorter& sorter, LVector& p, int n);

protected:
    ~IndexSorter() = default;
};

/// -1 for x < 0, otherwise 1 (also for 0 and for a value that is not a number).
inline double sign_of(double x) {
    return x < 0 ? -1.0 : 1.0;
}
