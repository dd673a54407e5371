/*
 * Stores boundary conditions as numbered records and, per group of field variables, vectors of
 * those record numbers. A condition normally enters through the record list, which returns the
 * index of an equal record or appends one. Callers put such indices into tag vectors, which the
 * tag sets deduplicate in the same way. Merging two vectors reads kinds, levels and expressions
 * back from the records, so the records must exist before tags that name them are merged or
 * printed. Index 0 means "no condition" throughout, and real numbering starts at 1.
 */
#include "expr/BCSetList.h"

#include <algorithm>
#include <cstring>

#include "control/PDEData.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Growth step of both the record and the set arrays.
constexpr int32_t grow_step = 8;

/// The element of a tag vector; 0 beyond its length.
int32_t tag_at(const NVector& tags, int32_t i) {
    // A set can be shorter than the problem's variable list; a variable past its end then counts
    // as untagged.
    return i >= 1 && i <= tags.length ? tags[i] : 0;
}

}  // namespace

const char* bc_kind_text(int32_t kind) {
    static const char* const texts[] = {" nat(",  " nat(", " val(", " jmp(",   " vel(",
                                        " expl(", " vpt(", " lpt(", " velpt(", " equ(",
                                        " nrm(",  " tan(", " fix("};
    // Index 0 is printed as a natural condition with index 0.
    if (kind < 0 || kind > bc_fixed) return " ?\?\?(";
    return texts[kind];
}

bool bc_value_class(int32_t kind) {
    switch (kind) {
        case bc_value:
        case bc_velocity:
        case bc_explicit:
        case bc_value_point:
        case bc_velocity_point:
        case bc_fixed:
            return true;
        default:
            return false;
    }
}

BCRecord::~BCRecord() {
    Free_Tree(&expression);
    value_trees.release(true);
    residual_trees.release(true);
    time_trees.release(true);
    jacobian_trees.release(true);
    motion_trees.release(true);
}

// Linear search, since the region list is in no assumed order. The result indexes the per-region
// tree vectors, so an unlisted region has no usable answer and must raise.
int32_t BCRecord::region_index(int32_t region) const {
    for (int32_t k = 1; k <= regions.length; ++k) {
        if (regions[k] == region) return k;
    }
    if (FILE* out = current_context()->out) {
        std::fprintf(out, "UNLISTED REGION %d OF %d:", region, regions.length);
        for (int32_t k = 1; k <= regions.length; ++k) std::fprintf(out, " %d", regions[k]);
        std::fputc('\n', out);
    }
    Exec_Error("Look Up BC in Unlisted Region");
}

// ---- records

BCRecord& BCSetList::operator[](int32_t k) const {
    if (k < 1 || k > count) uncle("BC INDEX OUT OF RANGE");
    return *items[k];
}

// Out-of-range indices give 0 here instead of raising, unlike operator[]. merge_into relies on
// this when the target entry is still 0: its kind then reads as bc_none.
int32_t BCSetList::kind_of(int32_t k) const {
    return k >= 1 && k <= count ? items[k]->kind : 0;
}

int32_t BCSetList::level_of(int32_t k) const {
    return k >= 1 && k <= count ? items[k]->level : 0;
}

int32_t BCSetList::append() {
    TRACE("BCSetList::append");
    if (count + 1 > capacity) {
        auto** bigger = new BCRecord*[capacity + grow_step + 1]();
        // Only pointers move, so references to existing records survive growth. From empty, the
        // first growth allocates 9 slots for indices 1 to 8.
        for (int32_t k = 1; k <= count; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity += grow_step;
    }
    // The record is stored before count rises, so a failed allocation leaves the list as it was.
    items[count + 1] = new BCRecord();
    return ++count;
}

void BCSetList::set(int32_t k, Tree* expression, int32_t kind, int32_t variable, int32_t level) {
    BCRecord& record = (*this)[k];
    // Passing the tree the record already holds is allowed; freeing it first would leave a
    // dangling pointer.
    if (record.expression != expression) Free_Tree(&record.expression);
    record.expression = expression;
    record.kind = kind;
    record.variable = variable;
    record.level = level;
}

int32_t BCSetList::find_or_add(Tree* expression, int32_t kind, int32_t variable, int32_t level) {
    TRACE("BCSetList::find_or_add");
    if (kind == bc_none) {
        Free_Tree(&expression);
        return 0;
    }
    for (int32_t k = 1; k <= count; ++k) {
        const BCRecord& r = *items[k];
        // The cheap integer comparisons come first, so trees are compared only for otherwise equal
        // records.
        if (r.kind == kind && r.variable == variable && r.level == level &&
            Tree::same_tree(r.expression, expression)) {
            Free_Tree(&expression);
            return k;
        }
    }
    const int32_t k = append();
    set(k, expression, kind, variable, level);
    return k;
}

void BCSetList::clear() {
    for (int32_t k = 1; k <= count; ++k) delete items[k];
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
    // The sets hold record numbers, which mean nothing once the records are gone, so both go
    // together.
    tags.release();
}

// ---- tag sets

const NVector& BCTagSets::operator[](int32_t k) const {
    if (k < 1 || k > count) uncle("BC SET OUT OF RANGE");
    return *sets[k];
}

void BCTagSets::release() {
    for (int32_t k = 1; k <= count; ++k) delete sets[k];
    delete[] sets;
    // Resetting the fields makes a second release harmless: clear() releases the sets, and their
    // own destructor does so again.
    sets = nullptr;
    count = 0;
    capacity = 0;
}

int32_t BCTagSets::find_or_add(const NVector& tags) {
    TRACE("BCTagSets::find_or_add");
    bool any = false;
    for (int32_t i = 1; i <= tags.length && !any; ++i) any = tags[i] != 0;
    if (!any) return 0;
    for (int32_t k = 1; k <= count; ++k) {
        const NVector& s = *sets[k];
        // Length is part of a set's identity: {1} and {1, 0} are stored as two sets.
        if (s.length != tags.length) continue;
        if (std::equal(&s[1], &s[1] + s.length, &tags[1])) return k;
    }
    if (count + 1 > capacity) {
        auto** bigger = new NVector*[capacity + grow_step + 1]();
        for (int32_t k = 1; k <= count; ++k) bigger[k] = sets[k];
        delete[] sets;
        sets = bigger;
        capacity += grow_step;
    }
    auto* copy = new NVector();
    copy->create(tags.length, tags.length);
    *copy = tags;
    sets[++count] = copy;
    return count;
}

// Works variable by variable on the target in place. Jump and load-point sources replace whatever
// they meet, value conditions yield only to a jump or to another value of equal or higher level,
// and naturals fill gaps or replace naturals of lower level.
int32_t BCTagSets::merge_into(NVector& target, const NVector& source) const {
    TRACE("BCTagSets::merge_into");
    if (source.length > target.length) {
        const int32_t old = target.length;
        target.resize(source.length, source.length);
        for (int32_t i = old + 1; i <= source.length; ++i) target[i] = 0;
    }
    int32_t conflict = 0;
    for (int32_t i = 1; i <= source.length; ++i) {
        const int32_t s = source[i];
        const int32_t t = target[i];
        if (s == 0 || s == t) continue;
        const int32_t sk = records_.kind_of(s), tk = records_.kind_of(t);
        const int32_t sl = records_.level_of(s), tl = records_.level_of(t);
        bool replace = false;
        if (bc_value_class(sk)) {
            if (bc_value_class(tk)) {
                // Only a strictly higher level wins: a level 3 point value replaces a level 0
                // value, but two level 1 values keep the target's. If their expressions differ,
                // the variable is reported.
                if (sl > tl) {
                    replace = true;
                } else if (!Tree::same_tree(records_[s].expression, records_[t].expression)) {
                    conflict = i;
                }
            } else {
                replace = tk != bc_jump;
            }
        } else if (sk == bc_jump || sk == bc_load_point) {
            replace = true;
        } else if (sk == bc_natural) {
            replace = tk == bc_none || (tk == bc_natural && sl > tl);
        }
        // Equation, normal and tangential sources never override.
        if (replace) target[i] = static_cast<uint16_t>(s);
    }
    return conflict;
}

int32_t BCTagSets::combine(int32_t a, int32_t b) {
    TRACE("BCTagSets::combine");
    if (a == 0) return b;
    if (b == 0 || b == a) return a;
    NVector merged;
    // Merges into a copy, because set a may be in use under its own number. With a = {1, 0} and b
    // = {0, 2}, record 2 being a value, the result {1, 2} is looked up or stored as a set.
    merged.create((*this)[a].length, (*this)[a].length);
    merged = (*this)[a];
    merge_into(merged, (*this)[b]);
    return find_or_add(merged);
}

void BCTagSets::print(FILE* file, const PDEData& problem) const {
    if (!file) return;
    std::fputs("\nBOUNDARY CONDITION TAGS with associated BC INDEX\n", file);
    for (int32_t k = 1; k <= count; ++k) {
        print_set(file, k, problem);
        std::fputc('\n', file);
    }
}

void BCTagSets::print_set(FILE* file, int32_t set, const PDEData& problem) const {
    if (!file) return;
    const NVector& tags = (*this)[set];
    // Slot 0 of the variable list is unused, hence the minus 1; the smaller bound keeps the loop
    // inside the list.
    const int32_t n = std::min<int32_t>(problem.variable_count,
                                        static_cast<int32_t>(problem.variables.size()) - 1);
    int width = 3;
    for (int32_t i = 1; i <= n; ++i) {
        if (!problem.variables[i].global) {
            width =
                std::max(width, static_cast<int>(std::strlen(problem.variables[i].name.c_str())));
        }
    }
    std::fprintf(file, "BC SET %3d: ", set);
    for (int32_t i = 1; i <= n; ++i) {
        if (problem.variables[i].global) continue;
        const int32_t index = tag_at(tags, i);
        // Entry i must name a record for variable i; a mismatch means the table is inconsistent,
        // so printing stops.
        if (index != 0 && records_[index].variable != i) Exec_Error("BC variable mismatch");
        std::fprintf(file, "BC(%*s)=", width, problem.variables[i].name.c_str());
        std::fputs(bc_kind_text(records_.kind_of(index)), file);
        // The 12 spaces match the width of the "BC SET %3d: " prefix, so following entries line up
        // under the first.
        std::fprintf(file, "%d)\n            ", index);
    }
}
