#pragma once
/// The boundary-condition table of a problem: the records of every distinct
/// condition (`BCSetList`, numbered from 1: the BC index) and the tag sets
/// (`BCTagSets`) that say per field variable which BC index applies. Records
/// and sets are only appended, so indices stay valid for the table's life.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "containers/NVector.h"
#include "expr/TreeVector.h"
#include "runtime/BString.h"

class PDEData;
class Tree;

/// Kinds of a boundary-condition record.
enum BCKind : int32_t {
    bc_none = 0,
    bc_natural = 1,
    bc_value = 2,
    bc_jump = 3,
    bc_velocity = 4,
    bc_explicit = 5,
    bc_value_point = 6,
    bc_load_point = 7,
    bc_velocity_point = 8,
    bc_equation = 9,
    bc_normal = 10,
    bc_tangential = 11,
    bc_fixed = 12,
};

/// " nat(" ... " fix("; " ???(" for a code outside the vocabulary.
const char* bc_kind_text(int32_t kind);
/// Kinds that fix the value of the variable (val, vel, expl, vpt, velpt, fix).
bool bc_value_class(int32_t kind);

/// One boundary condition. Owns every tree it holds.
class BCRecord {
public:
    BString name, text;
    Tree* expression = nullptr;  ///< Owned: the value as parsed; may be null.
    /// Regions where the condition holds; the per-region vectors below are
    /// indexed by the position in this list, not by the region number.
    LVector regions;
    int32_t kind = bc_none;
    int32_t variable = 0;  ///< Field variable constrained (from 1).
    /// 0 a base-plane path, 1 under a layer or on a surface outside regions,
    /// 2 on a surface inside a region, 3 a point condition. Higher overrides.
    int32_t level = 0;
    treeVECTOR value_trees;
    treeVECTOR residual_trees;
    treeVECTOR time_trees;
    treeVECTOR2D jacobian_trees;  ///< [region position][variable].
    treeVECTOR2D motion_trees;    ///< Velocity kinds on moving meshes only.
    NVector parameters;           ///< Script parameters the expression refers to.

    BCRecord() = default;
    BCRecord(const BCRecord&) = delete;
    BCRecord& operator=(const BCRecord&) = delete;
    ~BCRecord();

    /// Position (from 1) of the region in `regions`; an unlisted region is
    /// reported to the thread's output and raised as "Look Up BC in Unlisted
    /// Region".
    int32_t region_index(int32_t region) const;
};

class BCSetList;

/// The tag sets: vectors of 16-bit BC indices by field variable, numbered
/// from 1. Reads the record list of the table it belongs to.
class BCTagSets {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    NVector** sets = nullptr;  ///< Owned: `capacity` + 1 slots, slot 0 unused.

    explicit BCTagSets(const BCSetList& records) : records_(records) {}
    BCTagSets(const BCTagSets&) = delete;
    BCTagSets& operator=(const BCTagSets&) = delete;
    ~BCTagSets() { release(); }

    /// Set k; an internal error outside 1..count.
    const NVector& operator[](int32_t k) const;
    /// 0 for an empty or all-zero vector; else the first equal stored set,
    /// or a stored copy. Grows 8 sets at a time.
    int32_t find_or_add(const NVector& tags);
    /// Merges `source` into `target` by the priority of kinds and levels;
    /// returns the last variable at which two value-class conditions with
    /// different expressions met (the target keeps its own), or 0.
    int32_t merge_into(NVector& target, const NVector& source) const;
    /// The set of `a` overridden by `b` (conflicts ignored).
    int32_t combine(int32_t a, int32_t b);
    /// Frees every set.
    void release();

    /// "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n" and every set.
    void print(FILE* file, const PDEData& problem) const;
    /// "BC SET %3d: " and one "BC(name)= kind(index)" per field variable.
    void print_set(FILE* file, int32_t set, const PDEData& problem) const;

private:
    const BCSetList& records_;
};

/// The record list with its tag sets; owns both.
class BCSetList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    BCRecord** items = nullptr;  ///< Owned: `capacity` + 1 slots, slot 0 unused.
    BCTagSets tags{*this};

    BCSetList() = default;
    BCSetList(const BCSetList&) = delete;
    BCSetList& operator=(const BCSetList&) = delete;
    ~BCSetList() { clear(); }

    /// Record k; an internal error outside 1..count.
    BCRecord& operator[](int32_t k) const;
    /// Kind and level of index k; 0 for index 0.
    int32_t kind_of(int32_t k) const;
    int32_t level_of(int32_t k) const;

    /// A new empty record; returns its index. Grows 8 slots at a time.
    int32_t append();
    /// Record k takes the expression (the old one is freed), kind, variable
    /// and level.
    void set(int32_t k, Tree* expression, int32_t kind, int32_t variable, int32_t level);
    /// 0 for kind 0 (the tree is freed); else the first record of the same
    /// kind, variable and level with an equal tree (the tree passed is
    /// freed), or a new record that takes the tree.
    int32_t find_or_add(Tree* expression, int32_t kind, int32_t variable, int32_t level);
    /// Deletes every record and every tag set.
    void clear();
};
