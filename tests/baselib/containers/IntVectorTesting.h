#pragma once
// Helpers of the integer vector tests: building a vector from a list of
// values, reading its elements back, tables of cases and views; the printed
// text and error messages come from the shared container helpers.

#include <cstdint>
#include <functional>
#include <ostream>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ContainerTesting.h"

/// Replaces the contents by the values, each pushed as the class's value
/// argument (so narrow classes cut them as `push` does).
template <class V>
void assign(V& v, const std::vector<long long>& values) {
    v.resize(0, -1);
    for (long long x : values) v.push(static_cast<typename V::value_arg>(x));
}

/// Elements 1..length, widened (every element type fits a long long).
template <class V>
std::vector<long long> elements(const V& v) {
    std::vector<long long> out;
    for (int k = 1; k <= v.length; ++k) out.push_back(static_cast<long long>(v.data[k]));
    return out;
}

/// A test name made of the case's description: letters and digits kept, every
/// other character an underscore.
inline std::string case_name(const char* what) {
    std::string name(what);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

/// Names the instances of a table of cases by their `what` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param.what);
    }
};

/// One row of a table of cases: an operation applied to a vector built from
/// start, the elements it must leave and the answer it must give (0 for an
/// operation without one).
template <class V>
struct OpCase {
    const char* what;
    std::vector<long long> start;
    std::function<long long(V&)> op;
    std::vector<long long> expected;
    long long answer;
    friend void PrintTo(const OpCase& c, std::ostream* os) { *os << c.what; }
};

/// Runs one case and checks elements and answer (use inside a test).
template <class V>
void check_case(const OpCase<V>& c) {
    V v;
    assign(v, c.start);
    const long long answer = c.op(v);
    EXPECT_EQ(elements(v), c.expected) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
}

/// Makes view a reference onto owner's elements first..first+n-1, the way
/// engine code builds one in place.
template <class V>
void make_view(V& view, V& owner, int first, int n) {
    view.data = owner.data + (first - 1);
    view.length = n;
    view.limit = n;
    view.ref = 1;
}

/// Turns a reference back into an empty vector, so that destroying it is silent.
template <class V>
void drop_view(V& view) {
    view.data = nullptr;
    view.length = 0;
    view.limit = 0;
    view.ref = 0;
}
