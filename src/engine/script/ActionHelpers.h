#pragma once
/// Small steps every group of script actions takes.

#include <cmath>
#include <cstddef>
#include <vector>

#include "script/ScriptRun.h"
#include "expr/Evaluator.h"
#include "runtime/ParseError.h"
#include "runtime/BString.h"
#include "runtime/TextLoc.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"

class PDEData;
class Tree;

namespace script_actions {

/// The value's tree, which the value then no longer holds.
inline Tree* take(ParseValue& value) {
    Tree* t = value.tree;
    value.tree = nullptr;
    return t;
}

/// Lengthens the list to n entries (the new ones value-initialised); never
/// shortens it.
template <class T>
void grow(std::vector<T>& list, size_t n) {
    if (list.size() < n) list.resize(n);
}

/// The source text from the start of `first` to the end of `last`.
inline BString text_between(const ParseValue& first, const ParseValue& last) {
    TextLoc span = first.loc;
    span.extend_to(last.loc);
    BString out;
    span.text(out);
    return out;
}

/// The problem the script is read into.
inline PDEData& problem_of(PDEParserData& data) {
    return data.run().problem_data();
}

/// A geometry number (a coordinate, radius, angle or size) that is not a
/// finite number puts joints nowhere and the mesh then silently covers the
/// wrong domain. A quotient by zero comes out of the evaluator as its large
/// stand-in value, and an exponent past the range is read as 1e299: numbers
/// that large count as infinite here too.
inline double finite_geometry(double value, const TextLoc& where) {
    if (!std::isfinite(value) || std::fabs(value) >= Evaluator::divide_big) {
        Parse_Error(where, "A finite value is required");
    }
    return value;
}

/// Largest magnitude a boundary or initial value may be written with: its
/// square is still a number, as the solvers' error norms need. A larger
/// value would only surface later as a collapsed time step or a failed
/// solve, far from its place.
constexpr double holdable_value = 1.3e154;

/// Refuses, at its place, a value that is a number beyond `holdable_value`.
void check_holdable(const Tree* value);

}  // namespace script_actions
