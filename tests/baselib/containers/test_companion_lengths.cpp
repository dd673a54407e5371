// Sorts that carry a companion or key vector refuse one shorter than the
// sorted vector instead of reading or writing past its storage.

#include <gtest/gtest.h>

#include "ContainerTesting.h"
#include "containers/DComplexVector.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/SVector.h"

namespace {

using CompanionLengths = ByteBalanced;

// Elements are one-based. Positions 1 to 3 get 3, 1, 2, so ascending order reads positions 2, 3,
// 1.
template <class V>
void fill3(V& v) {
    v.create(3, 0);
    v[1] = 3;
    v[2] = 1;
    v[3] = 2;
}

template <class V>
void expect_refused(const char* cls) {
    V v, shorter, full;
    fill3(v);
    fill3(full);
    shorter.create(2, 0);
    LVector index;
    const std::string name(cls);
    // The two numbers are the sorted vector's own length and the companion's: 3 against 2.
    EXPECT_EQ(error_of([&] { v.sort_with(shorter); }),
              "Length Error 3:2 in " + name + "::sort_with");
    EXPECT_EQ(error_of([&] { v.sort_index2(index, shorter); }),
              "Length Error 3:2 in " + name + "::sort_index2");
    // The full second key passes its check, so the refusal comes from the third.
    EXPECT_EQ(error_of([&] { v.sort_index3(index, full, shorter); }),
              "Length Error 3:2 in " + name + "::sort_index3");
    // A sort that had begun exchanging would have put 1 first.
    EXPECT_EQ(v[1], 3) << "nothing moved";
    // The keys are distinct, so the companions decide nothing here.
    v.sort_index3(index, full, full);
    ASSERT_EQ(index.length, 3);
    EXPECT_EQ(index[1], 2);
    EXPECT_EQ(index[2], 3);
    EXPECT_EQ(index[3], 1);
}

TEST_F(CompanionLengths, RealAndComplexFamilies) {
    expect_refused<DVector>("DVector");
    expect_refused<SVector>("SVector");
    expect_refused<DComplexVector>("DComplexVector");
}

}  // namespace
