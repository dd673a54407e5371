// One-record printers of the single-precision points.

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "containers/SPointVector.h"

namespace {

// Prints points of two, three and four coordinates with the same label, trailer and width 8, and
// compares the whole text, then repeats it without label and trailer.
TEST(SPointPrint, LabelCoordinatesAndTrailer) {
    struct Case {
        int count;
        const char* expected;
    } cases[] = {
        {2, "P( 1.000000,-2.500000) end"},
        {3, "P( 1.000000,-2.500000, 0.000000) end"},
        {4, "P( 1.000000,-2.500000, 0.000000, 100.0000) end"},
    };
    for (const Case& c : cases) {
        MemoryFile out;
        switch (c.count) {
            case 2:
                SPoint{1.0f, -2.5f}.print(out.get(), "P", "end", 8);
                break;
            case 3:
                SPoint3{1.0f, -2.5f, 0.0f}.print(out.get(), "P", "end", 8);
                break;
            // Four coordinates land here. At width 8 the value 100 gives up two decimals to its
            // integer digits.
            default:
                SPoint4{1.0f, -2.5f, 0.0f, 100.0f}.print(out.get(), "P", "end", 8);
                break;
        }
        EXPECT_EQ(out.text(), c.expected);
    }
    MemoryFile bare;
    // Null label and trailer print nothing, yet the blank after the closing parenthesis stays.
    SPoint{0.5f, 0.25f}.print(bare.get(), nullptr, nullptr, 3);
    EXPECT_EQ(bare.text(), "( 0.5, 0.3) ");  // the formatter's own rounding at 3 digits
}

}  // namespace
