// The matrix family beside DMatrix: integer, byte and point matrices share
// the storage rules under their own class names, element widths, vectors and
// printers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "containers/BMatrix.h"
#include "containers/BVector.h"
#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/LMatrix.h"
#include "containers/LVector.h"
#include "containers/NMatrix.h"
#include "containers/NVector.h"
#include "containers/PointMatrix.h"
#include "runtime/BString.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"

namespace {

/// A distinct element value of each family for the k-th test value.
template <class T>
T value_of(int k) {
    // The branches are chosen at compile time, so the static_cast is not instantiated for a point
    // type, which has no conversion from int. The point values put k first and -k last, so a copy
    // that stops short of the last coordinate shows: k = 7 gives {7, -7} for DPoint2.
    if constexpr (std::is_same_v<T, DPoint2>) {
        return DPoint2{double(k), -double(k)};
    } else if constexpr (std::is_same_v<T, DPoint3>) {
        return DPoint3{double(k), 0.5, -double(k)};
    } else if constexpr (std::is_same_v<T, DPoint4>) {
        return DPoint4{double(k), 1, 2, -double(k)};
    } else {
        return static_cast<T>(k);
    }
}

// Comparing bytes serves integers and points alike without needing an operator== on the points. It
// is stricter than ==, since 0.0 and -0.0 differ: value_of<DPoint2>(0) ends in -0.0 and would not
// match a point of plain zeros.
template <class T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

/// Matrix class, its one-level vector and its class name.
template <class M, class V>
struct Family {
    using Matrix = M;
    using Vector = V;
};

// M, V and T come from the Family pair, so each test body is written once and compiled for six
// matrix classes. The tests reach them through TestFixture and this->, because the base class
// depends on the type parameter.
template <class F>
class MatrixFamily : public ByteBalanced {
protected:
    using M = typename F::Matrix;
    using V = typename F::Vector;
    using T = typename M::value_type;
    // Read from the class's own names record, so the expected messages follow the class under test
    // instead of repeating six literals.
    std::string cls() const { return M::names.class_name; }
};

using Families =
    ::testing::Types<Family<LMatrix, LVector>, Family<NMatrix, NVector>, Family<BMatrix, BVector>,
                     Family<DPoint2Matrix, DPoint2Vector>, Family<DPoint3Matrix, DPoint3Vector>,
                     Family<DPoint4Matrix, DPoint4Vector>>;
TYPED_TEST_SUITE(MatrixFamily, Families);

// Follows one element at (2, 3) through a reshape, a copy and a move. The byte count must be
// exactly six elements of sizeof(T), with nothing added for an element 0.
TYPED_TEST(MatrixFamily, StorageIsCountedAtTheElementWidthAndKeepsItsPlaces) {
    typename TestFixture::M m;
    m.Create(2, 3, 1);
    EXPECT_EQ(this->ctx->bytes, static_cast<int64_t>(6 * sizeof(typename TestFixture::T)));
    EXPECT_EQ(m.Ilim, 3);
    m(2, 3) = value_of<typename TestFixture::T>(7);
    m.Resize(2, 4, 0);  // reshape keeps (2, 3)
    EXPECT_TRUE(same(m(2, 3), value_of<typename TestFixture::T>(7)));
    // The fourth column is new after the reshape and must read as a zero element, not as leftover
    // storage.
    EXPECT_TRUE(same(m(2, 4), typename TestFixture::T{}));
    typename TestFixture::M copy;
    copy = m;
    EXPECT_TRUE(same(copy(2, 3), value_of<typename TestFixture::T>(7)));
    typename TestFixture::M moved;
    moved.Move(copy);
    // Move hands the storage over instead of copying it, so the source ends with Lim 0 and the
    // value is found in the target only.
    EXPECT_EQ(copy.Lim, 0);
    EXPECT_TRUE(same(moved(2, 3), value_of<typename TestFixture::T>(7)));
}

// A view uses the owner's storage, so it may neither free nor reshape it. Each refused call names
// its own operation and the class, except Move, whose message is the same for the whole family.
TYPED_TEST(MatrixFamily, ViewErrorsCarryTheClassName) {
    typename TestFixture::M owner;
    owner.Create(2, 2, 0);
    typename TestFixture::M view;
    view.view_rows(owner, 2, 1);
    const std::string c = this->cls();
    EXPECT_EQ(error_of([&] { view.Release(); }), "Illegal " + c + " Reference Release");
    EXPECT_EQ(error_of([&] { view.Resize(1, 1, 0); }), "Illegal " + c + " Reference Resize");
    EXPECT_EQ(error_of([&] { view.Reshape(1, 1, 0); }), "Illegal " + c + " Reference Reshape");
    EXPECT_EQ(error_of([&] { owner.Move(view); }), "Move(reference) is illegal.");
    // Release is refused for a reference, so the view is detached by dismantle before it and its
    // owner go out of scope.
    view.dismantle();
}

// A mismatch is written to the log and the operation still goes on, so one matrix can run through
// all four operations. The owner is set to 77 again before each, so each starts from a mismatch
// whatever the one before left there.
TYPED_TEST(MatrixFamily, OwnerCheckLabelsCarryTheClassName) {
    LogCapture log;
    runtime_settings().thread_check = true;
    typename TestFixture::M m;
    m.owner = 77;
    m.Create(1, 1, 0);
    m.owner = 77;
    m.Resize(2, 1, 0);
    typename TestFixture::M other;
    other.Create(1, 1, 0);
    m.owner = 77;
    m.Move(other);
    m.owner = 77;
    m.Release();
    // The setting outlives the test's matrices, so it is switched back here for the tests that
    // follow.
    runtime_settings().thread_check = false;
    const std::string text = log.text();
    for (const char* op : {"Create", "Resize", "Move", "Release"}) {
        // The mismatch text is the same for every operation; only this label tells them apart. Its
        // closing newline makes the operation name match whole.
        const std::string label = " in " + this->cls() + "::" + op + "\n";
        EXPECT_NE(text.find("Thread Mismatch was 77 is 0("), std::string::npos) << text;
        EXPECT_NE(text.find(label), std::string::npos) << label << text;
    }
}

TYPED_TEST(MatrixFamily, RowsColumnsAndDiagonalThroughTheFamilysVector) {
    using T = typename TestFixture::T;
    typename TestFixture::M m;
    m.Create(2, 2, 0);
    // The first value fills the places off the diagonal and the second the diagonal itself, giving
    // rows {2, 1} and {1, 2}.
    m.set_diagonal(value_of<T>(1), value_of<T>(2));
    EXPECT_TRUE(same(m(1, 2), value_of<T>(1)));
    EXPECT_TRUE(same(m(2, 2), value_of<T>(2)));
    typename TestFixture::V v;
    // With offset 1 the two values of row 2 land in v[2] and v[3], so the length becomes 1 + 2 =
    // 3. The length is asserted because the next lines index up to 3.
    m.get_row(v, 2, 1);
    ASSERT_EQ(v.length, 3);
    EXPECT_TRUE(same(v[2], value_of<T>(1)));
    EXPECT_TRUE(same(v[3], value_of<T>(2)));
    // The shorter vector keeps v[2] = 1. Read from offset 1, that value goes to row 1, replacing
    // the 2 there, and row 2 has no value left and is cleared.
    v.resize(2, -1);
    m.set_column(v, 1, 1);  // one value after the offset: row 2 of column 1 := 0
    EXPECT_TRUE(same(m(1, 1), value_of<T>(1)));
    EXPECT_TRUE(same(m(2, 1), T{}));
    m.fill_row(1, value_of<T>(5));
    // Column 2 is read with offset 0, so v[1] is the element of row 1 that fill_row has just set
    // to 5.
    m.get_column(v, 2, 0);
    EXPECT_TRUE(same(v[1], value_of<T>(5)));
    m.fill(value_of<T>(3));
    EXPECT_TRUE(same(m(2, 1), value_of<T>(3)));
    typename TestFixture::M wide;
    // A 1 by 2 matrix is not square, which set_diagonal refuses.
    wide.Create(1, 2, 0);
    EXPECT_EQ(error_of([&] { wide.set_diagonal(T{}, T{}); }), "MATRIX DIMENSION ERROR");
}

// The name of an object is separate from the class name in the error messages. It may be null, so
// code that prints it has to allow for that.
TEST(FamilyNames, OnlyTheByteMatrixIsNamedByDefault) {
    BMatrix b;
    EXPECT_STREQ(b.name, "BMatrix");
    LMatrix l;
    EXPECT_EQ(l.name, nullptr);
    DPoint3Matrix p;
    EXPECT_EQ(p.name, nullptr);
}

// ------------------------------------------------------------ printers

TEST(IntegerPrinters, DigitsIsTheFieldWidth) {
    // Two columns go in a block, so column 3 starts a second block with its own heading and row
    // labels. Each column takes the digits plus one space: 4 digits give 5 characters, and the
    // rule under two columns is 10 long.
    LMatrix m;
    m.Create(2, 3, 0);
    m(1, 1) = 255;
    m(2, 3) = -4;
    MemoryFile f;
    m.print(f.get(), "L", 4, 2);
    EXPECT_EQ(f.text(),
              "L\n"
              "           1    2\n"
              "       ==========\n"
              "     1|  255    0\n"
              "     2|    0    0\n"
              "           3\n"
              "       =====\n"
              "     1|    0\n"
              "     2|   -4\n");
    MemoryFile hex;
    // Negative values print as their 32-bit pattern. The 8 digits of fffffffc exceed the field of
    // 3, so the field widens and nothing is cut.
    m.print_hex(hex.get(), "H", 3, 3);
    EXPECT_EQ(hex.text(),
              "H\n"
              "          1   2   3\n"
              "       ============\n"
              "     1|  ff   0   0\n"
              "     2|   0   0 fffffffc\n");
    MemoryFile plain;
    m.print_plain(plain.get(), "P", 2);
    EXPECT_EQ(plain.text(), "P\n 255  0  0\n  0  0 -4\n");
    MemoryFile row;
    // Two values go on a line, and the label is the column of the first one: 1, then 3.
    m.print_row(row.get(), 1, "L", 2, 2);
    EXPECT_EQ(row.text(), "\n        L[1]\n     1| 255  0\n     3|  0\n");
}

// Both values have their top bit set at the element width. Widened with sign, 65535 would print as
// -1 and 200 as -56.
TEST(IntegerPrinters, UnsignedFamiliesPrintUnsigned) {
    NMatrix n;
    n.Create(1, 1, 0);
    n(1, 1) = 65535;
    MemoryFile f;
    n.print_plain(f.get(), "N", 5);
    EXPECT_EQ(f.text(), "N\n 65535\n");
    BMatrix b;
    b.Create(1, 1, 0);
    b(1, 1) = 200;
    MemoryFile g;
    b.print_plain(g.get(), "B", 3);
    EXPECT_EQ(g.text(), "B\n 200\n");
}

TEST(PointPrinters, EveryPointStandsOnItsOwnLine) {
    DPoint2Matrix m;
    m.Create(1, 2, 0);
    m(1, 1) = {1, 2};
    m(1, 2) = {3, 4};
    // The expected text of a point comes from the point's own print, so this test fixes only the
    // layout around the points, not the number format.
    auto point = [](const DPoint2& p) {
        MemoryFile f;
        p.print(f.get(), "", "\n", 12);
        return f.text();
    };
    MemoryFile f;
    // The heading still counts two columns of 3 + 1 characters, but each point ends its line, and
    // the row label stands before the first point only.
    m.print(f.get(), "P", 3, 5);
    EXPECT_EQ(f.text(),
              "P\n          1   2\n       ========\n     1|" + point(m(1, 1)) + point(m(1, 2)));
    MemoryFile plain;
    m.print_plain(plain.get(), "Q");
    EXPECT_EQ(plain.text(), "Q\n" + point(m(1, 1)) + point(m(1, 2)));
    MemoryFile row;
    // Here every point gets a label with its column number. The width of 99 leaves no trace in the
    // output.
    m.print_row(row.get(), 1, "R", 99, 1);
    EXPECT_EQ(row.text(), "\n        R[1]\n     1|" + point(m(1, 1)) + "     2|" + point(m(1, 2)));
}

TEST(PointPrinters, PointRecords) {
    // The numbers are formatted by BString with the same 12 digits, so the checks cover brackets,
    // commas and spaces only.
    BString one, two, three, four;
    one.format_double(12, false, false, 1);
    two.format_double(12, false, false, 2);
    three.format_double(12, false, false, 3);
    four.format_double(12, false, false, 4);
    const std::string a = one.c_str(), b = two.c_str(), c = three.c_str(), d = four.c_str();
    MemoryFile f;
    // The two- and four-coordinate points write a space between the closing bracket and the
    // suffix; DPoint3 writes none.
    DPoint2{1, 2}.print(f.get(), "<", ">", 12);
    EXPECT_EQ(f.text(), "<(" + a + "," + b + ") >");
    MemoryFile g;
    const DPoint3 p{1, 2, 3};
    p.print(g.get(), "", "|", 12, 3);
    p.print(g.get(), "", "|", 12, 2);
    p.print(g.get(), "", "|", 12, 1);  // ",z" whenever the count is not 2
    EXPECT_EQ(g.text(),
              "(" + a + "," + b + "," + c + ")|(" + a + "," + b + ")|(" + a + "," + c + ")|");
    MemoryFile h;
    DPoint4{1, 2, 3, 4}.print(h.get(), "", "", 12);
    EXPECT_EQ(h.text(), "(" + a + "," + b + "," + c + "," + d + ") ");
}

}  // namespace
