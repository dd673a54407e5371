// The copy of a plot for a further eigenmode: which members it takes from
// the plot it copies and which keep their construction values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "PlotTesting.h"
#include "expr/Tree.h"

using plot_testing::PlotFixture;

namespace {

// Checks Plot::replicate one member at a time from a table. An entry pairs a setter with a reader
// that turns the member into text, and says whether the copy should follow the source. The
// parameterized test reads a new plot, applies the setter, replicates the plot and compares the
// copy's text with the set value or the initial one. Setter and reader must touch the same
// element, because the test sees a member through them alone. A separate test covers mode, origin,
// class and the shared base.
struct Member {
    // Also serves as the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // True expects the copy to read as the source does after the setter; false expects the text
    // read before the setter ran.
    bool copied;
    std::function<void(Plot&)> set;          ///< Gives the source a value unlike the default.
    std::function<std::string(Plot&)> read;  ///< The member as text, for comparison.
};

// std::to_string prints a double with six decimals, so two values closer than about 1e-6 can give
// the same text. Setters need a larger step than that.
std::string num(double x) {
    return std::to_string(x);
}

// Sets the member to 1, so it suits members that start at another value; the ASSERT_NE in the test
// reports one that already starts at 1.
#define BYTE(m)                                                                \
    Member {                                                                   \
#m, true, [](Plot & p) { p.m = 1; }, [](Plot & p) { return num(p.m); } \
    }
// Same setter and reader as BYTE, but the copy must show the initial value instead of the 1.
#define KEPT_BYTE(m)                                                            \
    Member {                                                                    \
#m, false, [](Plot & p) { p.m = 1; }, [](Plot & p) { return num(p.m); } \
    }

// Entries are written out where 1 is no suitable value or a plain assignment is not enough.
// Setting minmax and flux_spacing to 0 works as long as they do not start at 0. The print_points
// reader folds two elements into one number, 5 + 10 * 5 = 55.
const Member members[] = {
    BYTE(export_variant),
    BYTE(array_data),
    BYTE(trace),
    BYTE(dropout),
    BYTE(fixed_range),
    BYTE(print_format),
    BYTE(integrate),
    BYTE(is_monitor),
    BYTE(free_aspect),
    BYTE(merge),
    BYTE(noheader),
    BYTE(norm),
    BYTE(notags),
    BYTE(notips),
    BYTE(painted),
    BYTE(paint_regions),
    BYTE(print),
    BYTE(file_only),
    BYTE(mesh),
    BYTE(versus),
    BYTE(surface_integral),
    BYTE(matrix_plot),
    BYTE(log_axes),
    Member{"minmax", true, [](Plot& p) { p.minmax = 0; }, [](Plot& p) { return num(p.minmax); }},
    Member{"format_version", true, [](Plot& p) { p.format_version = 6; },
           [](Plot& p) { return num(p.format_version); }},
    KEPT_BYTE(stages),
    KEPT_BYTE(with_fieldlines),
    KEPT_BYTE(fieldlines_only),
    KEPT_BYTE(labelcells),
    KEPT_BYTE(labelnodes),
    KEPT_BYTE(nolines),
    Member{"flux_spacing", false, [](Plot& p) { p.flux_spacing = 0; },
           [](Plot& p) { return num(p.flux_spacing); }},
    Member{"history_layout", false, [](Plot& p) { p.history_layout = 2; },
           [](Plot& p) { return num(p.history_layout); }},
    Member{"log_decades", true, [](Plot& p) { p.log_decades = 4; },
           [](Plot& p) { return num(p.log_decades); }},
    Member{"contours", true, [](Plot& p) { p.contours = 9; },
           [](Plot& p) { return num(p.contours); }},
    Member{"print_points", true, [](Plot& p) { p.print_points[0] = p.print_points[2] = 5; },
           [](Plot& p) { return num(p.print_points[0] + 10 * p.print_points[2]); }},
    Member{"plot_number", true, [](Plot& p) { p.plot_number = 7; },
           [](Plot& p) { return num(p.plot_number); }},
    Member{"list_index", true, [](Plot& p) { p.list_index = 3; },
           [](Plot& p) { return num(p.list_index); }},
    Member{"pane", true, [](Plot& p) { p.pane = 4; }, [](Plot& p) { return num(p.pane); }},
    Member{"pictures", true,
           [](Plot& p) {
               // Both arrays are set at index 4 and the reader adds them, 2048 + 3 = 2051, so one
               // entry covers the two.
               p.picture_sizes[4] = 2048;
               p.picture_settings[4] = 3;
           },
           [](Plot& p) { return num(p.picture_sizes[4] + p.picture_settings[4]); }},
    Member{"fieldlines", false, [](Plot& p) { p.fieldlines = 5; },
           [](Plot& p) { return num(p.fieldlines); }},
    Member{"penwidth", false, [](Plot& p) { p.penwidth = 3; },
           [](Plot& p) { return num(p.penwidth); }},
    Member{"font", false, [](Plot& p) { p.font = 2; }, [](Plot& p) { return num(p.font); }},
    Member{"draw_count", false, [](Plot& p) { p.draw_count = 8; },
           [](Plot& p) { return num(p.draw_count); }},
    Member{"at_names", false, [](Plot& p) { p.at_names.append("(0,0)"); },
           [](Plot& p) { return num(p.at_names.count); }},
    Member{"statement_loc", true, [](Plot& p) { p.statement_loc.line = 12; },
           [](Plot& p) { return num(p.statement_loc.line); }},
    Member{"file_name", true, [](Plot& p) { p.file_name.assign("out"); },
           [](Plot& p) { return std::string(p.file_name.c_str()); }},
    Member{"format", true, [](Plot& p) { p.format.assign("#x"); },
           [](Plot& p) { return std::string(p.format.c_str()); }},
    Member{"titles", true, [](Plot& p) { p.titles.append("u"); },
           [](Plot& p) { return p.titles.count ? std::string(p.titles[1].c_str()) : ""; }},
    Member{"levels", true, [](Plot& p) { p.levels.push(0.5); },
           [](Plot& p) { return num(p.levels.length ? p.levels[1] : -1); }},
    Member{"view", true, [](Plot& p) { p.view.set_angles(5, 10, 20); },
           [](Plot& p) { return num(p.view.distance); }},
    Member{"style", true, [](Plot& p) { p.style.set_palette(1); },
           [](Plot& p) { return num(p.style.palette_kind); }},
    Member{"report_names", true, [](Plot& p) { p.report_names.append("r"); },
           [](Plot& p) { return num(p.report_names.count); }},
    Member{
        "report_values", true,
        [](Plot& p) {
            // The row has to exist before a tree can be pushed into it. The reader looks at count
            // first and gives empty text without rows, so it does not index rows[1] on a new plot.
            p.report_values.resize(1, 1);
            p.report_values.rows[1].push(new Tree(4.0));
        },
        [](Plot& p) { return p.report_values.count ? num(p.report_values.rows[1][1]->val) : ""; }},
    Member{"at_times", true, [](Plot& p) { p.at_times.push(2); },
           [](Plot& p) { return num(p.at_times.length); }},
    Member{"versus_label", true, [](Plot& p) { p.versus_label.assign("Stage"); },
           [](Plot& p) { return std::string(p.versus_label.c_str()); }},
};

// The TEST_F further down uses this class too, which works because it does not call GetParam.
class Replication : public PlotFixture, public testing::WithParamInterface<Member> {};

TEST_P(Replication, CopiesExactlyTheMembersItShould) {
    const Member& m = GetParam();
    Plot& source = plot(PlotKinds::contour);
    // Read before the setter runs, since a kept member must show this same text in the copy.
    const std::string initial = m.read(source);
    m.set(source);
    const std::string given = m.read(source);
    // If both texts were equal, the last comparison would pass for a copied and for a kept member
    // alike.
    ASSERT_NE(given, initial) << "the setter must change the member";
    // replicate hands over a raw pointer, which the test owns from here on.
    std::unique_ptr<Plot> copy(source.replicate(2));
    // For example log_decades is set to 4 and copied, so the copy reads 4.000000; stages is set to
    // 1 and kept, so the copy reads what the source did at first.
    EXPECT_EQ(m.read(*copy), m.copied ? given : initial);
}

INSTANTIATE_TEST_SUITE_P(Plots, Replication, testing::ValuesIn(members),
                         [](const testing::TestParamInfo<Member>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Replication, TheCopyIsForItsModeSharesTheBaseAndRemembersItsOrigin) {
    Plot& source = plot(PlotKinds::vector);
    // A source mode other than the requested 3 shows that the copy takes its mode from the
    // argument.
    source.mode = 1;
    std::unique_ptr<Plot> copy(source.replicate(3));
    // The kind alone would not prove it: the cast shows that replicate builds the derived class.
    EXPECT_NE(dynamic_cast<VectorPlot*>(copy.get()), nullptr);
    EXPECT_EQ(copy->kind, PlotKinds::vector);
    EXPECT_EQ(copy->mode, 3);
    EXPECT_EQ(copy->origin, &source);
    // Pointers are compared here, so base and problem must be the same objects, not equal
    // duplicates.
    EXPECT_EQ(copy->plotbase, source.plotbase);
    EXPECT_EQ(copy->problem, source.problem);
}

}  // namespace
