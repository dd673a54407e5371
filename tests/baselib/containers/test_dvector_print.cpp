// DVector printers: titles, row labels, continuation prefixes and line ends.
// Number texts come from BString::format_double; at 8 characters 1 prints as
// " 1.000000", so each value below appears as "  1.000000" (blank + text).

#include <gtest/gtest.h>

#include <cinttypes>
#include <functional>
#include <initializer_list>
#include <string>

#include "ContainerTesting.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ThreadContext.h"

namespace {

/// The printers' text of one value: a blank and the formatter's text.
std::string val(double x, int d = 8) {
    BString text;
    text.format_double(d, false, false, x);
    return std::string(" ") + text.c_str();
}

/// The byte counter held to account; v holds 1..5 (released with the fixture,
/// before the counter is checked).
class DVectorPrint : public ByteBalanced {
protected:
    void SetUp() override { set(v, {1, 2, 3, 4, 5}); }

    DVector v;
};

TEST_F(DVectorPrint, PrintTitlesAndLabelsRowsByTheirFirstPosition) {
    EXPECT_EQ(val(1), "  1.000000");
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "U", 8, 2); }),
              "\n        U\n"
              "    1 | " +
                  val(1) + val(2) + "\n" + "    3 | " + val(3) + val(4) + "\n" + "    5 | " +
                  val(5) + "\n");
    DVector empty;
    EXPECT_EQ(printed([&](FILE* f) { empty.print(f, nullptr, 8, 2); }), "\n        (null)\n");
}

TEST_F(DVectorPrint, PrintRangeLeavesAFinalPartialLineOpen) {
    EXPECT_EQ(printed([&](FILE* f) { v.print_range(f, 2, 4, "R", 6, 2); }),
              "\n        R\n"
              "    2 | " +
                  val(2, 6) + val(3, 6) + "\n" + "    4 | " + val(4, 6));
    EXPECT_EQ(printed([&](FILE* f) { v.print_range(f, 2, 5, "R", 6, 2); }),
              "\n        R\n"
              "    2 | " +
                  val(2, 6) + val(3, 6) + "\n" + "    4 | " + val(4, 6) + val(5, 6) + "\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_range(f, 4, 3, "R", 6, 2); }), "\n        R\n");
    // Bounds outside the vector are held to it.
    EXPECT_EQ(printed([&](FILE* f) { v.print_range(f, -3, 99, "R", 6, 9); }),
              "\n        R\n    1 | " + val(1, 6) + val(2, 6) + val(3, 6) + val(4, 6) + val(5, 6));
}

TEST_F(DVectorPrint, PrintNamedContinuesUnderTheLabel) {
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "abc", 8, 2); }),
              "abc" + val(1) + val(2) + "\n" + "   | " + val(3) + val(4) + "\n" + "   | " + val(5) +
                  "\n");
    DVector empty;
    EXPECT_EQ(printed([&](FILE* f) { empty.print_named(f, "abc", 8, 2); }), "abc\n");
    EXPECT_EQ(printed([&](FILE* f) { DVector::print_named_range(v, f, 2, 4, "xy", 8, 2); }),
              "xy  | " + val(2) + val(3) + "\n" + "  | " + val(4) + "\n");
    EXPECT_EQ(printed([&](FILE* f) { DVector::print_named_range(v, f, 3, 2, "xy", 8, 2); }), "");
}

TEST_F(DVectorPrint, PrintValuesAndHex) {
    EXPECT_EQ(printed([&](FILE* f) { v.print_values(f, 8, 3); }),
              val(1) + val(2) + val(3) + "\n" + val(4) + val(5) + "\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_values(f, 8, 0); }),
              val(1) + "\n" + val(2) + "\n" + val(3) + "\n" + val(4) + "\n" + val(5) + "\n")
        << "a row size below 1 counts as 1";
    DVector h;
    set(h, {1.0, -2.0, 0.0});
    EXPECT_EQ(printed([&](FILE* f) { h.print_hex(f, "H", 17, 2); }),
              "H "
              "3ff0000000000000h "
              "c000000000000000h\n"
              " |                 0h\n");
}

TEST_F(DVectorPrint, TaggedPrintsNameIndexAndValue) {
    BStringVector names;
    names.append("alpha");
    names.append("beta");
    /// The family's uint16 vector: only its data and length are read.
    struct Positions {
        uint16_t* data;
        int32_t length;
    };
    uint16_t slots[] = {0, 2, 1, 9};  // slot 0 unused; 9 names nothing
    const Positions pos{slots, 3};
    LVector index;
    index.push(10);
    index.push(20);
    index.push(30);
    BString t1, t2, t3;
    t1.from_double(1);
    t2.from_double(2);
    t3.from_double(3);
    char expect[256];
    std::snprintf(expect, sizeof expect, "T\n(beta.10) %8s\n(alpha.20) %8s\n(.30) %8s\n",
                  t1.c_str(), t2.c_str(), t3.c_str());
    EXPECT_EQ(printed([&](FILE* f) { v.print_tagged(f, 0, 3, pos, index, names, "T"); }), expect);
    std::snprintf(expect, sizeof expect, "T2\n(n1) %8s\n(n2) %8s\n", t2.c_str(), t3.c_str());
    EXPECT_EQ(printed([&](FILE* f) { v.print_tagged2(f, 2, 3, "n", "T2"); }), expect);
    // last 0 means the whole vector
    const std::string all = printed([&](FILE* f) { v.print_tagged2(f, 1, 0, "n", "T"); });
    EXPECT_NE(all.find("(n5) "), std::string::npos);
}

}  // namespace
