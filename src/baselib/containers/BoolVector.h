#pragma once
/// Vector of one-byte flags: the storage rules of every one-level vector and
/// the filling, appending and printing operations of the integer family,
/// without their arithmetic, searches or sorts.

#include <cstdint>
#include <cstdio>

#include "containers/IntVectorOps.h"
#include "containers/LVector.h"
#include "containers/VectorCore.h"

/// One-level vector of flag bytes (element width 1, values 0..255; value
/// arguments are cut to their low byte). Only the listed operations of the
/// integer family are offered, so the base is private.
class BoolVector : private IntVectorOps<uint8_t, BoolVector, LVector> {
    using Ops = IntVectorOps<uint8_t, BoolVector, LVector>;
    using Core = VectorCore<uint8_t, BoolVector>;
    friend Ops;
    friend Core;

public:
    static constexpr VectorNames names{"BoolVector", "BoolVector::create", "BoolVector::resize",
                                       "BoolVector::release"};
    using Ops::Ops;

    using Core::grow_add;
    using Core::grow_div;
    using Core::origin;
    using Core::value_type;

    using Core::data;
    using Core::length;
    using Core::limit;
    using Core::name;
    using Core::owner;
    using Core::ref;

    using Core::operator[];
    using Core::create;
    using Core::move;
    using Core::print_info;
    using Core::release;
    using Core::report_reference_create;
    using Core::report_reference_release;
    using Core::report_reference_resize;
    using Core::resize;
    using Core::set_thread;

    BoolVector& operator=(const BoolVector& src) {
        Core::operator=(src);
        return *this;
    }

    using Ops::append;
    using Ops::fill;
    using Ops::load;
    using Ops::pop;
    using Ops::push;
    using Ops::push2;
    using Ops::push3;
    using Ops::push4;
    using Ops::push5;
    using Ops::shift;

    // Printers with the layouts of the vector printers, each value "%*d"
    // (`print_hex`: "%*xh").
    using Ops::print;
    using Ops::print_hex;
    using Ops::print_named;
    using Ops::print_range;
    using Ops::print_values;
    /// Elements first..last of a, every line opened by "%*s| " to the label's
    /// width; nothing when last < first.
    static void print_named_range(const BoolVector& a, FILE* file, int32_t first, int32_t last,
                                  const char* label, int width, int per_line) {
        a.Ops::print_named_range(file, first, last, label, width, per_line);
    }
};

static_assert(sizeof(BoolVector) == 32, "BoolVector keeps the five-field record");
