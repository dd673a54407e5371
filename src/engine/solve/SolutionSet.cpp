/*
 * Sizes and copies solution sets, each with rows of values, optional derivatives and global
 * values, and manages arrays of such sets. The list owns its array and numbers the sets from 1;
 * its bulk methods pass the work on to each set in turn. A set is first given its row count, and
 * `resize_rows` then gives those rows their length.
 */
#include "expr/SolutionSet.h"

#include <algorithm>

#include "runtime/TraceStack.h"
#include "solve/SolutionSetList.h"

SolutionSet::SolutionSet(int rows, int globals, bool with_derivatives) {
    values.Resize(rows, 0);
    if (globals > 0) this->globals.create(globals, globals);
    if (with_derivatives) {
        derivatives.Resize(rows, 0);
        if (globals > 0) global_derivatives.create(globals, globals);
    }
}

void SolutionSet::resize(int rows, int globals, bool with_derivatives, const BVector* codes) {
    TRACE("SolutionSet::resize");
    // Only the pointer is kept, so the codes must outlive the set or be replaced by another
    // resize.
    basis_codes = codes;
    values.Resize(rows, 0);
    if (globals > 0 && this->globals.length != globals) this->globals.resize(globals, globals);
    // Without derivatives the call ends here and leaves existing derivative rows as they were.
    // Likewise, a global count of 0 does not shrink the globals.
    if (!with_derivatives) return;
    derivatives.Resize(rows, 0);
    if (globals > 0 && global_derivatives.length != globals) {
        global_derivatives.resize(globals, globals);
    }
}

void SolutionSet::resize_named(int rows, int globals, bool with_derivatives, const BVector* codes,
                               const char* set_name) {
    name = set_name;
    resize(rows, globals, with_derivatives, codes);
}

void SolutionSet::resize_rows(int n, int cap) {
    TRACE("SolutionSet::resize_rows");
    for (DVector2* rows : {&values, &derivatives}) {
        for (int r = 1; r <= rows->count; ++r) {
            DVector& row = (*rows)[r];
            // Rows that already have the right length and enough capacity are not touched.
            if (row.length != n || row.limit < cap) row.resize(n, cap);
        }
    }
}

void SolutionSet::copy(const SolutionSet& source, ServiceThreadVector* pool) {
    TRACE("SolutionSet::copy");
    if (&source == this) return;
    auto copy_rows = [pool](DVector2& to, const DVector2& from) {
        if (pool) {
            to.copy(from, pool);
        } else {
            to = from;
        }
    };
    copy_rows(values, source.values);
    // Parts that are empty in the source are not copied, so the target keeps its own old
    // derivatives and globals.
    if (source.derivatives.count > 0) copy_rows(derivatives, source.derivatives);
    if (source.globals.length > 0) globals = source.globals;
    if (source.global_derivatives.length > 0) global_derivatives = source.global_derivatives;
}

// ---------------------------------------------------------------------------

SolutionSetList::~SolutionSetList() {
    TRACE("SolutionSetList::~SolutionSetList");
    release();
}

void SolutionSetList::release() {
    // delete[] destroys the sets from the last down to element 0.
    delete[] sets;
    // Clearing the pointer and counts makes a second release harmless, and `create` relies on it
    // when the allocation throws: the list is then empty.
    sets = nullptr;
    count = 0;
    capacity = 0;
}

void SolutionSetList::create(int n) {
    TRACE("SolutionSetList::create");
    release();
    if (n < 0) n = 0;
    // A throwing constructor makes new[] destroy the sets already built, in
    // reverse order, and free the array.
    sets = new SolutionSet[static_cast<size_t>(n) + 1];
    count = n;
    capacity = n;
}

void SolutionSetList::resize_all(int rows, int globals, bool with_derivatives,
                                 const BVector* codes) {
    for (int k = 1; k <= count; ++k) sets[k].resize(rows, globals, with_derivatives, codes);
}

void SolutionSetList::resize_all_named(int rows, int globals, bool with_derivatives,
                                       const BVector* codes, const char* set_name) {
    for (int k = 1; k <= count; ++k) sets[k].name = set_name;
    resize_all(rows, globals, with_derivatives, codes);
}

void SolutionSetList::resize_rows_all(int length, int cap) {
    for (int k = 1; k <= count; ++k) sets[k].resize_rows(length, cap);
}

// A given subspace size is used as it is. Otherwise 3 modes give 6 vectors and 12 modes give 20;
// the two formulas meet at 8 modes.
int SolutionSetList::eigen_vector_count(int subspace, int modes) {
    if (subspace > 0) return subspace;
    return std::min(modes + 8, 2 * modes);
}
