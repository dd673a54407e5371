// Table files read into the run's tables: layout, dependency codes, every
// refusal placed in the file, damaged files, and the table modifiers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../script/ScriptTestRun.h"
#include "control/TableFile.h"
#include "runtime/RTException.h"

namespace {

/// Names of a small run: x and y coordinates, t the time name, u a variable,
/// k a name of another kind.
int lookup(const BString& name, bool) {
    const std::string n = name.text ? name.text : "";
    if (n == "X") return 1;
    if (n == "Y") return 2;
    if (n == "T") return 4;
    if (n == "U") return 5;
    if (n == "P") return 100;
    if (n == "K") return -1;
    return 0;
}

class TableFiles : public ::testing::Test {
protected:
    QuietThread quiet;
    TableList list;

    /// Reads the text into tables named by `names` (the first is the file).
    void read(const std::string& text, int tables = 1) {
        Table* first = list.add("t.tbl");
        TableReader reader(list, first);
        for (int k = 1; k < tables; ++k) reader.tables.push_back(list.add("more")->number);
        reader.lookup = lookup;
        reader.load_text("t.tbl", text.c_str());
        reader.read();
    }
    /// The error a text gives; empty message when it is accepted.
    RTException refuse(const std::string& text, int tables = 1) {
        try {
            read(text, tables);
        } catch (const RTException& e) {
            return e;
        }
        return RTException();
    }
};

TEST_F(TableFiles, ReadsOneAndTwoDimensionalLayouts) {
    read("{ a ramp } X 3 0 .5 1 data 1 -2 +3e1 ! end\n");
    const Table& t = *list.get(1);
    EXPECT_EQ(t.dimension, 1);
    EXPECT_EQ(t.dependencies[0], 1);
    EXPECT_EQ(t.coordinates[0], (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(t.data, (std::vector<double>{1, -2, 30}));

    // The first coordinate runs fastest; a quoted name works as an identifier.
    read("x 3 0 1 2\n'u' 2 -1 1\nDATA\n1 2 3\n4 5 6\n");
    const Table& s = *list.get(2);
    EXPECT_EQ(s.dimension, 2);
    EXPECT_EQ(s.dependencies[0], 1);
    EXPECT_EQ(s.dependencies[1], 5);
    EXPECT_EQ(s.value(2, 0), 3);
    EXPECT_EQ(s.value(0, 1), 4);
    EXPECT_EQ(s.value(2, 1), 6);

    // Equal neighbours are accepted.
    read("x 3 0 1 1 data 7 8 9");
    EXPECT_EQ(list.get(3)->data, (std::vector<double>{7, 8, 9}));

    // Nineteen significant digits (leading zeros not counted) still read.
    read("x 2 0 1 data 0001234567890123456789 10");
    EXPECT_DOUBLE_EQ(list.get(4)->data[0], 1234567890123456789.0);
}

TEST_F(TableFiles, TwoDataBlocksFillTwoTables) {
    read("x 2 0 1 data 1 2 data 3 4", 2);
    EXPECT_EQ(list.get(1)->data, (std::vector<double>{1, 2}));
    EXPECT_EQ(list.get(2)->data, (std::vector<double>{3, 4}));
    EXPECT_EQ(list.get(2)->coordinates[0], (std::vector<double>{0, 1}));

    // A short first block is refused at the DATA that ends it.
    list.truncate(0);
    const RTException e = refuse("x 2 0 1 data 1\ndata 3 4", 2);
    ASSERT_TRUE(e.message);
    EXPECT_EQ(
        std::string(e.message.get()).rfind("Too few data points: expected 2 values, found 1", 0),
        0u);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
}

struct FileError {
    const char* text;
    const char* message;
    int line;
    int column;
};

TEST_F(TableFiles, RefusesBadFilesAtTheirPlace) {
    const FileError cases[] = {
        {"x 1 0 data 1", "Table <t.tbl> Has NO DATA\nPlease EXIT Vantrel and repair it.", 1, 3},
        {"x 3\n0 2 1 data", "Table coordinates must be monotonic increasing.", 2, 5},
        {"x 3 0 1 2 y 2 0 1 data 1 2 3 4 5 6\n7",
         "Too many data points [3][1] of [2][3]\nPlease EXIT Vantrel to repair the file.", 2, 1},
        {"x 4 0 1 2 3 data 1 2 3 4 5",
         "Too many data points [5] of [4]\nPlease EXIT Vantrel to repair the file.", 1, 26},
        {"x 2 0 1 data 12345678901234567890", "Integer Overflow (>9 digits)", 1, 14},
        {"x 2 0 1 data 1 @", "Illegal Character", 1, 16},
        {"x 3 0 1 y 2 0 1 data",
         "Wrong Number of Coordinate Points\nPlease EXIT Vantrel to repair the file.", 1, 11},
        {"q 2 0 1 data", "UNDEFINED NAME", 1, 3},
        {"k 2 0 1 data", "Unknown Dependency", 1, 3},
        {"x 2 0 1 data 1 2 data 3", "Too many DATA blocks", 1, 18},
        // A file cut short: its missing values are not taken as 0.
        {"X 3\n0 0.5 1\nDATA\n1 2\n",
         "Too few data points: expected 3 values, found 2\nPlease EXIT Vantrel to repair the file.",
         4, 4},
        {"x 3 0 1 2 y 2 0 1 data 1 2 3 4 5",
         "Too few data points: expected 6 values, found 5\nPlease EXIT Vantrel to repair the file.",
         1, 33},
        {"x 2 0 1 2 data", "Too Many Coordinate Points", 1, 9},
        {"data 1", "Illegal Symbol", 1, 1},
        {"x 2 0 'open", "Illegal Symbol", 1, 7},
        {"x 2 0 1 y 2 0 1 u 2 0 1 p 2 0 1 data", "Tables have at most three coordinates", 1, 27},
    };
    for (const FileError& c : cases) {
        list.truncate(0);
        RTException e = refuse(c.text);
        ASSERT_TRUE(e.message) << c.text;
        EXPECT_STREQ(e.message.get(), c.message) << c.text;
        EXPECT_EQ(e.category, 100) << c.text;
        ASSERT_TRUE(e.location) << c.text;
        EXPECT_EQ(e.location->line, c.line) << c.text;
        EXPECT_EQ(e.location->column, c.column) << c.text;
    }
}

TEST_F(TableFiles, RefusesMoreValuesThanATableMayHold) {
    // 6,000 coordinate points ask for 8e9 data values: a clear error, not an
    // allocation that fails or exhausts the machine.
    std::string text;
    for (const char* axis : {"x", "y", "t"}) {
        text += std::string(axis) + " 2000";
        for (int k = 0; k < 2000; ++k) text += " 0";
        text += "\n";
    }
    text += "data 1";
    RTException e = refuse(text.c_str());
    ASSERT_TRUE(e.message);
    EXPECT_STREQ(e.message.get(), "TABLE has too many data values");
    EXPECT_EQ(e.category, 100);
}

TEST_F(TableFiles, DamagedFilesGiveErrorsNeverCrashes) {
    const std::string good = "x 3 0 1 2 { c } y 2 -1 .5\ndata 1 2 3 ! r\n4e1 -5 +6\n";
    int accepted = 0, refused = 0;
    auto attempt = [&](const std::string& text) {
        list.truncate(0);
        RTException e = refuse(text);
        if (e.message) {
            EXPECT_EQ(e.category, 100) << text;
            ++refused;
        } else {
            ++accepted;
        }
    };
    for (size_t n = 0; n < good.size(); ++n) attempt(good.substr(0, n));
    for (size_t p = 0; p < good.size(); ++p) {
        for (int b = 1; b < 256; ++b) {
            std::string text = good;
            text[p] = static_cast<char>(b);
            attempt(text);
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(TableFiles, ModifiersBuildTheWorkingCopy) {
    read("x 4 0 1 3 4 data 0 5 1 2");
    Table& t = *list.get(1);
    t.apply_modifiers(Table::modifier_none, nullptr, nullptr, {});
    ASSERT_EQ(t.linear.F1.length, 4);
    EXPECT_EQ(t.linear.F1[2], 5);

    // Width 0 keeps the data.
    Tree* width = reinterpret_cast<Tree*>(&t);
    double w = 0;
    auto eval = [&](Tree*) { return w; };
    t.apply_modifiers(Table::modifier_smooth, width, nullptr, eval);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.linear.F1[i], t.data[static_cast<size_t>(i - 1)]);

    // A width: the smoothed values solve the smoothing equations, ends fixed,
    // and the peak is lowered.
    w = 1;
    t.apply_modifiers(Table::modifier_smooth, width, nullptr, eval);
    const DVector& u = t.linear.F1;
    EXPECT_EQ(u[1], 0);
    EXPECT_EQ(u[4], 2);
    EXPECT_LT(u[2], 5);
    const std::vector<double>& x = t.coordinates[0];
    for (int k = 2; k <= 3; ++k) {
        const double d1 = x[k - 1] - x[k - 2], d2 = x[k] - x[k - 1], d = d1 + d2, p = d1 * d * d2;
        const double target =
            (2 * (d1 * u[k + 1] + d2 * u[k - 1]) + p * t.data[k - 1]) / (2 * d + p);
        // The sweeps stop at a relative change of 1e-6 of the data's size (about 5).
        EXPECT_NEAR(u[k], target, 1e-4);
    }

    // Straight-line data are left as they are by smoothing.
    read("x 3 0 1 3 y 3 0 2 3 data 0 1 3 2 3 5 3 4 6");
    Table& plane = *list.get(2);
    w = 0.7;
    plane.apply_modifiers(Table::modifier_smooth, width, width, eval);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
            EXPECT_NEAR(plane.linear.F2[j][i], plane.value(i - 1, j - 1), 1e-9);

    // BLOCK: 2n - 1 points holding each value up to the next point.
    read("x 2 0 1 data 3 4");
    Table& b = *list.get(3);
    w = 0.5;
    b.apply_modifiers(Table::modifier_block, width, nullptr, eval);
    ASSERT_EQ(b.linear.X.length, 3);
    EXPECT_EQ(b.linear.X[2], 0.75);
    EXPECT_EQ(b.linear.X[3], 1.25);
    EXPECT_EQ(b.linear.F1[2], 3);
    EXPECT_EQ(b.linear.F1[3], 4);
}

TEST_F(TableFiles, ModifierRefusals) {
    read("x 2 0 1 y 2 0 1 data 1 2 3 4");
    read("x 2 0 1 y 2 0 1 u 2 0 1 data 1 2 3 4 5 6 7 8");
    struct Case {
        int table, kind;
        const char* message;
    };
    const Case cases[] = {
        {1, Table::modifier_block, "Only 1D Tables can be BLOCKed"},
        {2, Table::modifier_spline, "3D Spline Tables are not supported"},
        {2, Table::modifier_smooth, "3D Table smoothing is not implemented."},
        {1, 3, "Illegal table modifier"},
    };
    for (const Case& c : cases) {
        try {
            list.get(c.table)->apply_modifiers(c.kind, nullptr, nullptr, {});
            ADD_FAILURE() << c.message;
        } catch (const RTException& e) {
            EXPECT_STREQ(e.message.get(), c.message);
        }
    }
}

TEST_F(TableFiles, SplineFitsPassThroughTheData) {
    read("x 4 0 1 2 3 data 0 1 8 27");
    Table& t = *list.get(1);
    t.apply_modifiers(Table::modifier_spline, nullptr, nullptr, {});
    EXPECT_EQ(t.spline, 1);
    EXPECT_EQ(t.kind, 1);
    read("x 3 0 1 2 y 3 0 1 2 data 0 1 2 1 2 3 2 3 4");
    Table& s = *list.get(2);
    s.apply_modifiers(Table::modifier_spline, nullptr, nullptr, {});
    EXPECT_EQ(s.kind, 2);
}

TEST_F(TableFiles, SplinesThroughEqualCoordinatesAreScriptErrors) {
    // The file may repeat a coordinate; a spline cannot pass through both
    // values there, and the fault is the script's data, not the program's.
    read("x 3 0 1 1 data 1 2 3");
    read("x 2 0 1 y 3 0 0 1 data 1 2 3 4 5 6");
    for (int table : {1, 2}) {
        SCOPED_TRACE(table);
        try {
            list.get(table)->apply_modifiers(Table::modifier_spline, nullptr, nullptr, {});
            ADD_FAILURE() << "accepted";
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, stop_parse);
            EXPECT_STREQ(e.message.get(), "SPLINE ABSCISSAE NOT ASCENDING");
        }
    }
}

}  // namespace
