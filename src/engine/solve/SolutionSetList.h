#pragma once
/// A 1-based array of solution sets of one shape: the trial and eigen
/// vectors of an eigenvalue run, one set per vector.

#include <cstdint>

#include "expr/SolutionSet.h"

/// Owns its sets. Element 0 of the array is never used.
class SolutionSetList {
public:
    int32_t count = 0;            ///< Sets in use, 1..count.
    int32_t capacity = 0;         ///< Equal to count.
    SolutionSet* sets = nullptr;  ///< Owned: count + 1 sets.

    SolutionSetList() = default;
    SolutionSetList(const SolutionSetList&) = delete;
    SolutionSetList& operator=(const SolutionSetList&) = delete;
    ~SolutionSetList();

    SolutionSet& operator[](int k) { return sets[k]; }
    const SolutionSet& operator[](int k) const { return sets[k]; }

    /// n empty sets; the sets held before are released first. A set that
    /// fails to construct takes the ones before it with it.
    void create(int n);
    void resize_all(int rows, int globals, bool with_derivatives, const BVector* codes);
    void resize_all_named(int rows, int globals, bool with_derivatives, const BVector* codes,
                          const char* set_name);
    void resize_rows_all(int length, int cap);

    /// The vectors an eigenvalue run keeps: SUBSPACE when set, else
    /// min(MODES + 8, 2 MODES).
    static int eigen_vector_count(int subspace, int modes);

private:
    void release();
};
