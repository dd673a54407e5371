// PLOTS, MONITORS and HISTORIES read through whole scripts: the plot records
// they file, their plot times, expressions, bases, mode copies and exports.
#include <gtest/gtest.h>

#include <string>

#include "ScriptReading.h"
#include "plot/DataExport.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotTime.h"

namespace {

std::string plots(const char* variables, const char* section) {
    return std::string("VARIABLES\n") + variables + section + "END\n";
}

// Fixture for scripts read in one go. A test sets run flags and pde settings first, then calls
// accept or refuse, then inspects what reading left in pde. The helpers below turn filed records
// into space-joined strings, so one comparison covers count, order and content together.
class PlotStatements : public ScriptReading {
protected:
    // Refers to the problem data inside run, so a setting written here before reading is the one
    // the reader uses, and the results appear in the same object.
    PDEData& pde = run.pde;

    // Numbers run from 1 in filing order, counting monitors, histories and exports too. A null
    // entry throws, which ends the test as a failure instead of letting a helper dereference it.
    Plot& plot(int k) {
        Plot* p = pde.plot_list[k];
        if (!p) throw std::runtime_error("no such plot");
        return *p;
    }
    // A single name may itself hold spaces or commas, so the joined text needs care: "u 2*u" is
    // two names, while "wr, wi" is one name covering two expressions.
    std::string names(int k) {
        std::string out;
        const Plot& p = plot(k);
        for (int i = 1; i <= p.expr_names.count; ++i) {
            if (i > 1) out += " ";
            out += p.expr_names[i].c_str();
        }
        return out;
    }
    // Writes each plotted expression as the text of its tree. In that text varble#n is the n-th
    // scalar variable in declaration order, with the parts of complex, vector and array variables
    // counted one by one.
    std::string items(int k) {
        std::string out;
        const Plot& p = plot(k);
        for (int i = 1; i <= p.exprs.count; ++i) {
            if (i > 1) out += " ";
            out += shape(p.exprs[i]);
        }
        return out;
    }
    // For whole-number lists such as plot numbers, where to_string gives "1 2" with no decimals.
    // An empty list gives an empty string.
    static std::string numbers(const NVector& list) {
        std::string out;
        for (int i = 1; i <= list.length; ++i) out += (i > 1 ? " " : "") + std::to_string(list[i]);
        return out;
    }
    // Uses %g, which keeps six significant digits, so times built by repeated addition compare
    // cleanly: a sum that lands a rounding error away from 0.6 still prints as "0.6".
    static std::string times(const DVector& list) {
        std::string out;
        for (int i = 1; i <= list.length; ++i)
            out += (i > 1 ? " " : "") + format_string("%g", list[i]);
        return out;
    }
};

// ---- Plot times.

class TimedRefused : public RefusedScripts {
protected:
    // The flag is needed for the missing-time cases: a problem that is not time dependent accepts
    // PLOTS with no FOR clause, as the later tests in this file do.
    TimedRefused() { run.timedep = true; }
};

// Runs once for each ErrorCase below. The check lives in the base class, so a new refusal needs
// just a new table row.
TEST_P(TimedRefused, AtTheirPlace) {
    refused_at_place();
}

// A row holds a test name, the script, the expected message, and the line and column, both counted
// from 1. The column shows which token gets the blame: in "  FOR TIME = 1, 2 BY 0 TO 5" column 22
// is the zero step, in "  FOR CYCLE = 5, 7" column 16 is the comma, and in "  FOR CYCLE = 5 BY 1
// TO 9" column 25 is the end value, reached after the step has been read.
INSTANTIATE_TEST_SUITE_P(
    PlotTimes, TimedRefused,
    testing::Values(
        ErrorCase{"plot_before_any_time", "VARIABLES\n  u\nPLOTS\n  CONTOUR(u)\nEND\n",
                  "No Plot Time Specified", 4, 11},
        ErrorCase{"export_before_any_time", "VARIABLES\n  u\nPLOTS\n  TABLE(u)\nEND\n",
                  "No Plot Time Specified", 4, 3},
        // A new section forgets the plot time of the last one.
        ErrorCase{
            "plots_forget_monitor_times",
            "VARIABLES\n  u\nMONITORS\n  FOR CYCLE = 2\n  CONTOUR(u)\nPLOTS\n  VECTOR(u)\nEND\n",
            "No Plot Time Specified", 7, 3},
        ErrorCase{"zero_interval", "VARIABLES\n  u\nPLOTS\n  FOR TIME = 1, 2 BY 0 TO 5\nEND\n",
                  "ZERO time interval", 4, 22},
        ErrorCase{"time_after_cycle", "VARIABLES\n  u\nPLOTS\n  FOR CYCLE = 5, 7\nEND\n",
                  "Mixed Plot Time Forms", 4, 16},
        ErrorCase{"series_after_cycle", "VARIABLES\n  u\nPLOTS\n  FOR CYCLE = 5 BY 1 TO 9\nEND\n",
                  "Mixed Plot Time Forms", 4, 25},
        // CYCLE = 0 leaves an entry without a time to start a series from.
        ErrorCase{"series_without_a_time",
                  "VARIABLES\n  u\nPLOTS\n  FOR CYCLE = 0 BY 1 TO 9\nEND\n",
                  "Mixed Plot Time Forms", 4, 25},
        ErrorCase{"other_name", "VARIABLES\n  u\nPLOTS\n  FOR STEP = 1\nEND\n", "Illegal nameSTEP",
                  4, 7},
        ErrorCase{"time_not_constant", "VARIABLES\n  u\nPLOTS\n  FOR TIME = 0, u\nEND\n",
                  "A Constant value is required", 4, 15}),
    error_case_name);

// One FOR clause serves the statements that follow it, so both plots land in the same entry. A
// cycle entry keeps its times list empty, and the cycle number alone says when to draw.
TEST_F(PlotStatements, CycleEntryCollectsItsPlots) {
    run.timedep = run.range_given = true;
    accept(plots("  u\n", "PLOTS\n  FOR CYCLE = 10\n  CONTOUR(u)\n  SURFACE(u)\n"));
    ASSERT_EQ(pde.plot_times.count, 1);
    const PlotTime& t = *pde.plot_times.entry(1);
    EXPECT_EQ(t.cycle, 10);
    EXPECT_EQ(t.times.length, 0);
    EXPECT_EQ(numbers(t.plots), "1 2");
    EXPECT_EQ(t.monitor, 0);
}

TEST_F(PlotStatements, SeriesStopsShortOfItsEnd) {
    run.timedep = run.range_given = true;
    accept(plots("  u\n",
                 "PLOTS\n  FOR TIME = 0 BY 0.3 TO 0.92\n  CONTOUR(u)\n"
                 "  FOR T = 2, 1 BY 0.5 TO 2.5\n  CONTOUR(u)\n"));
    ASSERT_EQ(pde.plot_times.count, 2);
    // Steps from 0 by 0.3 would reach 0.9, but that lies only 0.02 before the end at 0.92, so it
    // is left out and the end itself closes the list. Without this rule two nearly equal plot
    // times would follow each other.
    EXPECT_EQ(times(pde.plot_times.entry(1)->times), "0 0.3 0.6 0.92");
    // The series starts from the last time written, in the order written.
    EXPECT_EQ(times(pde.plot_times.entry(2)->times), "2 1 1.5 2 2.5");
    EXPECT_EQ(numbers(pde.plot_times.entry(2)->plots), "2");
    // The latest time is the largest seen so far, here the end of the second series, and not the
    // 0.92 of the first.
    EXPECT_DOUBLE_EQ(pde.latest_plot_time, 2.5);
}

// Stepping by -0.5 from 1 leads away from 3, so no step value is added. The script is still
// accepted, unlike a zero step, and the written start and end both remain.
TEST_F(PlotStatements, NegativeStepAddsOnlyTheEnd) {
    run.timedep = run.range_given = true;
    accept(plots("  u\n", "PLOTS\n  FOR TIME = 1 BY -0.5 TO 3\n  CONTOUR(u)\n"));
    EXPECT_EQ(times(pde.plot_times.entry(1)->times), "1 3");
}

TEST_F(PlotStatements, SectionsKeepOrForgetTheirTimes) {
    run.timedep = run.range_given = true;
    // Lies beyond both written times, so a history that wrongly fell back to the end time would
    // show up as an extra entry in plot_times.
    pde.end_time = 5;
    accept(plots("  u\n",
                 "MONITORS\n  FOR TIME = 4\n  CONTOUR(u)\nHISTORIES\n  HISTORY(u)\n"
                 "PLOTS\n  FOR TIME = 1\n  VECTOR(u)\nHISTORIES\n  HISTORY(u)\n"));
    ASSERT_EQ(pde.plot_times.count, 2);
    const PlotTime& monitor = *pde.plot_times.entry(1);
    EXPECT_EQ(monitor.monitor, 1);
    // HISTORIES keeps the entry of the section before it.
    EXPECT_EQ(numbers(monitor.plots), "1 2");
    EXPECT_EQ(numbers(pde.plot_times.entry(2)->plots), "3 4");
    // HISTORIES files its histories as plots, even after MONITORS.
    EXPECT_EQ(numbers(pde.monitor_numbers), "1");
    EXPECT_EQ(numbers(pde.plot_numbers), "2 3 4");
    EXPECT_EQ(numbers(pde.history_numbers), "2 4");
    EXPECT_EQ(plot(1).is_monitor, 1);
    EXPECT_EQ(plot(2).is_monitor, 0);
    // list_index is the position within the plot's own number list, not in plot_list. Plot 2 comes
    // first in plot_numbers because plot 1 went to monitor_numbers, and plot 4 is third there for
    // the same reason.
    EXPECT_EQ(plot(2).list_index, 1);
    EXPECT_EQ(plot(4).list_index, 3);
    // Only PLOTS resets the latest time.
    EXPECT_DOUBLE_EQ(pde.latest_plot_time, 1);
}

// A history with no FOR clause gets an entry made from end_time, where a CONTOUR or TABLE in PLOTS
// would be refused with "No Plot Time Specified".
TEST_F(PlotStatements, HistoriesWithoutATimeDrawAtTheEnd) {
    run.timedep = run.range_given = true;
    pde.end_time = 7.5;
    accept(plots("  u\n", "HISTORIES\n  HISTORY(u)\n"));
    ASSERT_EQ(pde.plot_times.count, 1);
    EXPECT_EQ(times(pde.plot_times.entry(1)->times), "7.5");
    EXPECT_EQ(numbers(pde.plot_times.entry(1)->plots), "1");
    auto& h = dynamic_cast<HistoryPlot&>(plot(1));
    EXPECT_EQ(h.kind_letter, 'T');
    EXPECT_STREQ(h.versus_label.c_str(), "Time");
}

// ---- Expressions by value class.

TEST_F(PlotStatements, ComplexAndVectorItemsSplitIntoParts) {
    // Declaring w and v creates their parts as variables in order: wr is 1, wi 2, vx 3 and vy 4.
    // The expected trees below rely on that numbering, so reordering the declarations changes
    // them.
    accept(plots("  w = COMPLEX(wr, wi)\n  v = VECTOR(vx, vy)\n",
                 "PLOTS\n  ELEVATION(w, v) FROM (0, 0) TO (1, 0.5)\n"));
    EXPECT_EQ(names(1), "Re(w) Im(w) v.X v.Y");
    // Each part wraps the whole complex or vector value in an extracting function and does not
    // refer to the part's variable directly. The third vector component is null because two were
    // declared.
    EXPECT_EQ(items(1),
              "realpart(complexval(varble#1,varble#2)) imagpart(complexval(varble#1,varble#2)) "
              "vxcomp(vector(varble#3,varble#4,null)) vycomp(vector(varble#3,varble#4,null))");
    EXPECT_STREQ(plot(1).titles[1].c_str(), "w");
    // The path goes into the second title as it was written, while the base keeps the end point as
    // a tree with a zero third coordinate.
    EXPECT_STREQ(plot(1).titles[2].c_str(), "FROM (0, 0) TO (1, 0.5)");
    const PlotBase& base = *plot(1).plotbase;
    EXPECT_EQ(base.fromto, 1);
    EXPECT_EQ(shape(base.totree), "pointval(1,0.5,0)");
    EXPECT_EQ(base.npointx, pde.ELEVATIONGRID);
    EXPECT_EQ(plot(1).style.tick_style, 5);
}

// The plot is put in plot_list before its path is checked, so it is still there after the
// exception, names included. Code that looks at the list after a refusal must expect such a
// record.
TEST_F(PlotStatements, RefusedStatementStaysFiled) {
    RTException e = refuse(plots("  v = VECTOR(vx, vy)\n", "PLOTS\n  ELEVATION(v)\n"));
    EXPECT_EQ(message_of(e), "ELEVATION has no path specification");
    EXPECT_EQ(names(1), "v.X v.Y");
}

// Here the number of names differs from the number of expressions. A two-part contour draws both
// parts under one name, unlike ELEVATION, which names each part. Code that walks both lists with
// one index would run past the names.
TEST_F(PlotStatements, ContourOfAComplexValueKeepsOneName) {
    accept(plots("  w = COMPLEX(wr, wi)\n  v = VECTOR(vx, vy)\n",
                 "PLOTS\n  CONTOUR(w)\n  CONTOUR(v)\n  CONTOUR(wr, wi)\n"));
    EXPECT_EQ(items(1),
              "realpart(complexval(varble#1,varble#2)) "
              "imagpart(complexval(varble#1,varble#2))");
    EXPECT_EQ(names(1), "w");
    EXPECT_EQ(items(2),
              "vxcomp(vector(varble#3,varble#4,null)) vycomp(vector(varble#3,varble#4,null))");
    EXPECT_EQ(names(2), "v");
    EXPECT_EQ(items(3), "varble#1 varble#2");
    EXPECT_EQ(names(3), "wr, wi");
    // Two separate scalars in one CONTOUR are joined under one name too, but the base is marked
    // splittable.
    EXPECT_EQ(plot(3).plotbase->splittable, 1);
    EXPECT_EQ(plot(3).plotbase->npointx, pde.CONTOURGRID);
}

TEST_F(PlotStatements, ArrayVariablesExpandByElement) {
    // Variable b comes first so that the elements of a start at 2; an expansion that counted from
    // 1 would then be caught. The displayed name is a(3), while the variable behind it is called
    // A_3.
    accept(
        "COORDINATES\n  CARTESIAN1\nVARIABLES\n  b\n  a = ARRAY[3]\nPLOTS\n  ELEVATION(a)\n"
        "END\n");
    EXPECT_EQ(names(1), "a(1) a(2) a(3)");
    EXPECT_EQ(items(1), "varble#2 varble#3 varble#4");
    EXPECT_STREQ(plot(1).exprs[3]->refname->c_str(), "A_3");
    // Each element is a tree of its own.
    EXPECT_NE(plot(1).exprs[1], plot(1).exprs[2]);
}

TEST_F(PlotStatements, MatrixAndArrayValuesPlotOverTheirGrids) {
    // The names are registered before reading because the script itself declares neither. The last
    // argument is the index that appears in the tree, as in matrixref#1.
    run.add_name("M", MatrixName, 1);
    run.add_name("AR", ArrayName, 2);
    accept("COORDINATES\n  CARTESIAN3\n" +
           plots("  u\n", "PLOTS\n  CONTOUR(M)\n  CONTOUR(M, M)\n  ELEVATION(AR)\n"));
    // Matrix and array plots need neither a cut nor a path.
    EXPECT_EQ(plot(1).matrix_plot, 1);
    EXPECT_EQ(plot(1).plotbase->matrixgrid, 1);
    EXPECT_EQ(items(2), "matrixref#1 matrixref#1");
    EXPECT_EQ(plot(3).array_data, 1);
    EXPECT_EQ(plot(3).plotbase->arraygrid, 1);
    EXPECT_EQ(names(3), "AR");
}

// Two matrices may share a contour, as the test above shows, but a matrix and a scalar may not.
// The error is placed at column 3, the statement word, and not at the argument that does not fit.
TEST_F(PlotStatements, MatrixWithAScalarIsIncompatible) {
    run.add_name("M", MatrixName, 1);
    RTException e = refuse(plots("  u\n", "PLOTS\n  CONTOUR(M, u)\n"));
    EXPECT_EQ(message_of(e), "Incompatible Plot functions");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->column, 3);
}

TEST_F(PlotStatements, VtkAddsTheWholeVectorWhenAsked) {
    // Three exports of the same vector show who gets the extra item: both VTK forms append the
    // whole vector after its components, while TABLE stays with the components even though the
    // setting is on.
    accept(plots("  v = VECTOR(vx, vy)\n", "PLOTS\n  VTK(v)\n  VTKLIN(v)\n  TABLE(v)\n"));
    EXPECT_EQ(names(1), "v.X v.Y v");
    EXPECT_EQ(items(1),
              "vxcomp(vector(varble#1,varble#2,null)) "
              "vycomp(vector(varble#1,varble#2,null)) vector(varble#1,varble#2,null)");
    EXPECT_EQ(names(2), "v.X v.Y v");
    EXPECT_EQ(names(3), "v.X v.Y");
}

TEST_F(PlotStatements, VtkKeepsToComponentsWithoutTheSetting) {
    // Must be cleared before reading, since the item list is built while the statement is read.
    pde.VTK_VECTORS = 0;
    accept(plots("  v = VECTOR(vx, vy)\n", "PLOTS\n  VTK(v)\n"));
    EXPECT_EQ(names(1), "v.X v.Y");
}

TEST_F(PlotStatements, EdgeDistanceItemsTakeTheOnName) {
    // Supplies the name that EDGE_DISTANCE() takes when it has no argument. The three uses in the
    // script therefore come to two distinct selections: outer twice, which is shared across the
    // two statements, and inner once.
    data.on_name.assign("outer");
    accept(plots("  u\n",
                 "PLOTS\n  TABLE(u + EDGE_DISTANCE())\n"
                 "  TABLE(EDGE_DISTANCE(), EDGE_DISTANCE('inner'))\n"));
    // Equal uses are one item; a named one keeps its own name.
    ASSERT_EQ(run.formulas.fits.count, 2);
    const BStringVector& names = run.formulas.fits.item(1)->selector_names;
    ASSERT_EQ(names.count, 1);
    EXPECT_STREQ(names[1].c_str(), "outer");
    EXPECT_STREQ(run.formulas.fits.item(2)->selector_names[1].c_str(), "inner");
}

class Refused : public RefusedScripts {};

// The run is left neither time dependent nor staged, which the HISTORY row depends on: its point
// is valid, so the missing time is what gets it refused.
TEST_P(Refused, AtTheirPlace) {
    refused_at_place();
}

// Complaints about an argument point at the argument, such as column 11 after "  CONTOUR(", while
// complaints about the statement as a whole point at its first word, column 3. The empty argument
// list is refused for CDF and TRANSFER6 but not for TRANSFER, which a later test accepts.
INSTANTIATE_TEST_SUITE_P(
    PlotStatements, Refused,
    testing::Values(ErrorCase{"contour_of_three_components",
                              "VARIABLES\n  u\nPLOTS\n  CONTOUR(VECTOR(1, 2, 3))\nEND\n",
                              "Scalar or two-component Vector Argument Required", 4, 11},
                    ErrorCase{"glcontour_of_a_vector",
                              "VARIABLES\n  v = VECTOR(vx, vy)\nPLOTS\n  GLCONTOUR(v)\nEND\n",
                              "Illegal Expression for GLContour", 4, 13},
                    ErrorCase{"elevation_without_path",
                              "VARIABLES\n  u\nPLOTS\n  ELEVATION(u)\nEND\n",
                              "ELEVATION has no path specification", 4, 3},
                    ErrorCase{"history_of_a_steady_problem",
                              "VARIABLES\n  u\nHISTORIES\n  HISTORY(u) AT (0.5, 0.5)\nEND\n",
                              "Problem is neither time dependent nor staged.", 4, 3},
                    ErrorCase{"empty_export", "VARIABLES\n  u\nPLOTS\n  CDF()\nEND\n",
                              "Unrecognized plot control", 4, 3},
                    ErrorCase{"empty_transfer6", "VARIABLES\n  u\nPLOTS\n  TRANSFER6()\nEND\n",
                              "Unrecognized plot control", 4, 3}),
    error_case_name);

// ---- Three dimensions.

class Refused3D : public RefusedScripts {};

TEST_P(Refused3D, AtTheirPlace) {
    refused_at_place();
}

INSTANTIATE_TEST_SUITE_P(
    Localization, Refused3D,
    testing::Values(
        // CONTOUR is filed, and so placed, at its expression.
        ErrorCase{"contour",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nPLOTS\n  CONTOUR(u)\nEND\n",
                  "2D Localization Required", 6, 11},
        ErrorCase{"vector",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nPLOTS\n  VECTOR(u, u)\nEND\n",
                  "2D Localization Required", 6, 3},
        ErrorCase{"mapped_grid",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nPLOTS\n  GRID(x, y)\nEND\n",
                  "2D Localization Required", 6, 3},
        ErrorCase{"glsurface",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nPLOTS\n  GLSURFACE(u)\nEND\n",
                  "2D Localization Required", 6, 3},
        ErrorCase{"elevation_needs_a_path",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nPLOTS\n  ELEVATION(u)\nEND\n",
                  "ELEVATION has no path specification", 6, 3}),
    error_case_name);

// Plot numbers follow the script, so each kind below belongs to the statement in that position.
// SUMMARY is filed as plot 3 here because the run is not an eigenvalue problem; with modes it
// would be kept outside plot_list.
TEST_F(PlotStatements, ThreeDimensionalFormsThatNeedNoCut) {
    accept(
        "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nPLOTS\n  EXPORT RESTART\n  GRID(x, y, z)\n"
        "  SUMMARY\n  CDF(u)\n  GLCONTOUR(u)\n  GLGRID(x, y, z)\n  MODAL SUMMARY\nEND\n");
    EXPECT_EQ(plot(1).kind, PlotKinds::restart);
    EXPECT_EQ(plot(2).kind, PlotKinds::mesh_surface);
    EXPECT_EQ(plot(3).kind, PlotKinds::summary);
    EXPECT_EQ(plot(4).kind, PlotKinds::cdf);
    EXPECT_EQ(plot(5).kind, PlotKinds::glcontour);
    EXPECT_EQ(plot(6).kind, PlotKinds::glgrid);
    EXPECT_EQ(plot(7).kind, PlotKinds::modal_summary);
}

// ---- Eigenvalue problems.

class ModalPlots : public PlotStatements {
protected:
    // Four modes is chosen to differ from the numbers of functions and points in the tests below,
    // so a count of 4 can be traced to the modes.
    ModalPlots() {
        run.eigen = true;
        pde.MODES = 4;
    }
};

// Two statements times four modes make eight records, grouped by statement: 1 to 4 are the
// contour, 5 to 8 the table. A statement's mode copies are thus consecutive, with mode equal to
// the offset in the group.
TEST_F(ModalPlots, EveryModeGetsACopySharingTheBase) {
    accept(plots("  u\n", "PLOTS\n  CONTOUR(u)\n  TABLE(u)\n"));
    ASSERT_EQ(pde.plot_list.count, 8);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(plot(k).mode, k);
        EXPECT_EQ(plot(k).kind, PlotKinds::contour);
        // The address is compared, not the content: the copies point at one base, so a change made
        // to it through one mode shows in the others.
        EXPECT_EQ(plot(k).plotbase, plot(1).plotbase);
        EXPECT_EQ(plot(k).statement_loc.line, 4);
        EXPECT_EQ(items(k), "varble#1");
        // The first record has a null origin, and the copies for modes 2 to 4 point back to it. It
        // has to outlive them for that pointer to stay usable.
        EXPECT_EQ(plot(k).origin, k == 1 ? nullptr : &plot(1));
        EXPECT_EQ(plot(4 + k).mode, k);
        // The copy must keep its derived type; one made as a plain Plot would lose what DataExport
        // adds.
        EXPECT_NE(dynamic_cast<DataExport*>(&plot(4 + k)), nullptr);
    }
    EXPECT_EQ(numbers(pde.plot_numbers), "1 2 3 4");
    EXPECT_EQ(numbers(pde.export_numbers), "5 6 7 8");
    EXPECT_EQ(plot(2).plot_number, 2);
}

// In an eigenvalue run SUMMARY fills the single modal_summary record, with no base and plot number
// 0. A second SUMMARY does not replace the titles of the first, so "first" stays in place.
TEST_F(ModalPlots, SummaryIsTheRunsAndNotFiled) {
    accept(plots("  u\n",
                 "PLOTS\n  SUMMARY ('first')\n  SUMMARY ('second')\n"
                 "  MODAL SUMMARY\n"));
    ASSERT_NE(pde.modal_summary, nullptr);
    EXPECT_STREQ(pde.modal_summary->titles[1].c_str(), "first");
    EXPECT_EQ(pde.modal_summary->plotbase, nullptr);
    EXPECT_EQ(pde.modal_summary->plot_number, 0);
    // MODAL SUMMARY is filed and copied per mode.
    ASSERT_EQ(pde.plot_list.count, 4);
    EXPECT_EQ(plot(1).kind, PlotKinds::modal_summary);
    EXPECT_STREQ(plot(1).titles[1].c_str(), "SUMMARY");
}

// The mode dimension pairs with whichever other one is in use. One function at two points gives
// four sample rows, one per mode, of two values each (layout 1). Two functions without points give
// two rows, one per function, of four modes each (layout 2).
TEST_F(ModalPlots, HistoriesTakeTheModesForPointsOrFunctions) {
    run.stages = true;
    accept(plots("  u\n  v\n",
                 "HISTORIES\n  HISTORY(u) AT (0.5, 0.5) (0.25, 0.75)\n"
                 "  HISTORY(u, v)\n"));
    auto& at_points = dynamic_cast<HistoryPlot&>(plot(1));
    EXPECT_EQ(at_points.history_layout, 1);
    EXPECT_EQ(at_points.samples.count, 4);
    EXPECT_EQ(at_points.samples[1].count, 2);
    EXPECT_EQ(at_points.at_exprs.count, 2);
    EXPECT_STREQ(at_points.at_names[2].c_str(), "(0.25, 0.75)");
    EXPECT_EQ(at_points.kind_letter, 'S');
    auto& no_points = dynamic_cast<HistoryPlot&>(plot(2));
    EXPECT_EQ(no_points.history_layout, 2);
    EXPECT_EQ(no_points.samples.count, 2);
    EXPECT_EQ(no_points.samples[1].count, 4);
    EXPECT_EQ(numbers(pde.stage_history_numbers), "1 2");
    // Histories are not copied per mode.
    EXPECT_EQ(pde.plot_list.count, 2);
}

// Modes and functions both have several selections here, so adding even a single point makes three
// dimensions in use, which the two-level sample table cannot hold.
TEST_F(ModalPlots, HistoryOfTwoFunctionsAtAPointIsTooComplex) {
    run.stages = true;
    RTException e = refuse(plots("  u\n  v\n", "HISTORIES\n  HISTORY(u, v) AT (0.5, 0.5)\n"));
    EXPECT_EQ(message_of(e),
              "Plot is too complex.\nEither Modes, Functions and ATs must have one or zero "
              "selections.");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 4);
}

// Without modes the same GRID(x, y, u) is accepted, as the mapped grid test shows. It is the
// request for one copy per mode that fails.
TEST_F(ModalPlots, ProblemMeshGridHasNoModeCopy) {
    RTException e =
        refuse("COORDINATES\n  CARTESIAN2\n" + plots("  u\n", "PLOTS\n  GRID(x, y, u)\n"));
    // An internal error: the script reader never makes copies of kind 4 valid.
    EXPECT_NE(message_of(e).find("Unknown plot kind in Plot::replicate"), std::string::npos);
}

// ---- Histories.

TEST_F(PlotStatements, HistoryClauses) {
    run.stages = true;
    // The default window, which the first history takes over because it has no WINDOW clause. The
    // third gives WINDOW = 2 and overrides it.
    pde.HISTORY_WINDOW = 3;
    accept(plots("  u\n",
                 "HISTORIES\n  HISTORY(u) AT (0.5, 0.5)\n"
                 "  STAGE_HISTORY(u, 2*u) WINDOW(1, 4) START = 0.5 VS u\n"
                 "  TIME_HISTORY(u) WINDOW = 2\n"));
    auto& first = dynamic_cast<HistoryPlot&>(plot(1));
    EXPECT_EQ(first.kind_letter, 'S');
    EXPECT_STREQ(first.versus_label.c_str(), "Stage");
    EXPECT_DOUBLE_EQ(first.window, 3);
    EXPECT_EQ(first.samples.count, 1);
    EXPECT_EQ(first.samples[1].count, 1);
    EXPECT_EQ(first.style.tick_style, 5);
    auto& second = dynamic_cast<HistoryPlot&>(plot(2));
    EXPECT_EQ(names(2), "u 2*u");
    EXPECT_DOUBLE_EQ(second.time_range[0], 1);
    EXPECT_DOUBLE_EQ(second.time_range[1], 4);
    EXPECT_DOUBLE_EQ(second.start_after, 0.5);
    EXPECT_EQ(second.versus, 1);
    EXPECT_STREQ(second.versus_label.c_str(), "u");
    EXPECT_EQ(shape(second.versus_expr), "varble#1");
    EXPECT_EQ(second.samples.count, 2);
    auto& third = dynamic_cast<HistoryPlot&>(plot(3));
    // TIME_HISTORY plots against time even in a staged run, where plain HISTORY chooses stages. It
    // is therefore missing from stage_history_numbers but still counted in history_numbers.
    EXPECT_EQ(third.kind_letter, 'T');
    EXPECT_DOUBLE_EQ(third.window, 2);
    EXPECT_EQ(numbers(pde.stage_history_numbers), "1 2");
    EXPECT_EQ(numbers(pde.history_numbers), "1 2 3");
    // A history's base has no points and is shared like any other.
    EXPECT_EQ(pde.plot_bases.count, 1);
}

// ---- Exports and bases.

TEST_F(PlotStatements, ExportHeadersSetKindAndOptions) {
    // EXPORT after a statement would be its EXPORT qualifier: RESTART goes last
    // after a plot time.
    accept(plots("  u\n",
                 "PLOTS\n  TECPLOT(u)\n  ACUMESH(u)\n  VTK(u)\n  VTKLIN(u)\n"
                 "  TABLE(u, 2*u)\n  TRANSFER()\n  TRANSFER6(u)\n  CDF(u)\n"
                 "  FOR CYCLE = 1\n  EXPORT RESTART\n"));
    // One row per statement in script order. The fields after kind are the merge flag, export
    // variant, format version and the base's point count.
    struct Expect {
        PlotKind kind;
        int merge, variant, version, points;
    };
    // Statements can share a kind and differ only in options: TECPLOT and ACUMESH are both 14 and
    // are told apart by the variant, TRANSFER and TRANSFER6 are both 16 and are told apart by the
    // version.
    const Expect expected[] = {{14, 1, 0, 8, 0},
                               {14, 1, 1, 8, 0},
                               {17, 0, 0, 8, 0},
                               {18, 0, 0, 8, 0},
                               {15, 0, 0, 8, pde.EXPORTGRID},
                               {16, 0, 0, 8, pde.EXPORTGRID},
                               {16, 0, 0, 6, pde.EXPORTGRID},
                               {13, 0, 0, 8, pde.CDFGRID}};
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        const Expect& x = expected[k - 1];
        EXPECT_EQ(plot(k).kind, x.kind);
        EXPECT_EQ(plot(k).merge, x.merge);
        EXPECT_EQ(plot(k).export_variant, x.variant);
        EXPECT_EQ(plot(k).format_version, x.version);
        ASSERT_NE(plot(k).plotbase, nullptr);
        EXPECT_EQ(plot(k).plotbase->npointx, x.points);
        // Equals the plot number only because each statement so far is an export; a contour in
        // between would shift the two apart.
        EXPECT_EQ(plot(k).list_index, k);
    }
    EXPECT_EQ(names(5), "u 2*u");
    EXPECT_EQ(plot(6).exprs.count, 0);
    Plot& restart = plot(9);
    EXPECT_EQ(restart.kind, PlotKinds::restart);
    // A restart export has no base at all, so code that handles exports in general must test the
    // pointer before using it.
    EXPECT_EQ(restart.plotbase, nullptr);
    EXPECT_STREQ(restart.file_name.c_str(), "script_restart.xfr");
    EXPECT_EQ(numbers(pde.export_numbers), "1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(pde.plot_numbers.length, 0);
}

TEST_F(PlotStatements, EqualStatementsShareABase) {
    accept(plots("  u\n",
                 "PLOTS\n  CONTOUR(u)\n  CONTOUR(u)\n  SURFACE(u)\n  CONTOUR(u)\n"
                 "  VECTOR(u, u)\n"));
    EXPECT_EQ(plot(1).plotbase, plot(2).plotbase);
    EXPECT_EQ(plot(1).plotbase, plot(4).plotbase);
    // The surface default is the contour default, so it shares too; a
    // vector base differs in its points and its vector flag.
    EXPECT_EQ(plot(3).plotbase, plot(1).plotbase);
    EXPECT_NE(plot(5).plotbase, plot(1).plotbase);
    EXPECT_EQ(pde.plot_bases.count, 2);
    EXPECT_EQ(plot(5).plotbase->pbasenum, 2);
    EXPECT_EQ(items(5), "vector(varble#1,varble#1,null)");
    EXPECT_EQ(names(5), "u, u");
}

// In one dimension, GRID with one argument plots a node count, so names and titles carry a fixed
// text and the argument survives as the axis label.
TEST_F(PlotStatements, GridForms) {
    pde.PAINTREGIONS = 1;
    accept("COORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nPLOTS\n  GRID(x)\nEND\n");
    EXPECT_EQ(plot(1).kind, PlotKinds::mesh_count);
    EXPECT_EQ(names(1), "Mesh Node Count");
    EXPECT_STREQ(plot(1).titles[1].c_str(), "Mesh Node Count");
    EXPECT_EQ(plot(1).plotbase->axistag, 8);
    EXPECT_STREQ(plot(1).plotbase->axlabel.c_str(), "x");
    EXPECT_EQ(plot(1).style.tick_style, 5);
    // The one-argument form is not painted by region.
    EXPECT_EQ(plot(1).paint_regions, 0);
}

// The first GRID has two coordinate expressions, one of them not a plain coordinate, and becomes
// mesh_mapped. The third argument makes the other one mesh_view. The paint setting reaches both
// the plot and its base.
TEST_F(PlotStatements, MappedGridTakesThePaintDefaults) {
    pde.PAINTREGIONS = 1;
    accept("COORDINATES\n  CARTESIAN2\n" +
           plots("  u\n", "PLOTS\n  GRID(x + u, y)\n  GRID(x, y, u)\n"));
    EXPECT_EQ(plot(1).kind, PlotKinds::mesh_mapped);
    EXPECT_EQ(names(1), "x + u, y");
    EXPECT_EQ(plot(1).exprs.count, 2);
    EXPECT_EQ(plot(1).painted, 1);
    EXPECT_EQ(plot(1).paint_regions, 1);
    EXPECT_EQ(plot(1).plotbase->byregion, 1);
    EXPECT_EQ(plot(1).plotbase->gridmapped, 1);
    EXPECT_EQ(plot(2).kind, PlotKinds::mesh_view);
    EXPECT_EQ(plot(2).exprs.count, 3);
}

// Settings are copied into the plot as it is created, so they have to be in place before reading.
// The problem handle ties the plot to the run that filed it.
TEST_F(PlotStatements, PlotsStartFromTheSelectDefaults) {
    pde.NOTIPS = 1;
    pde.MINMAX = 0;
    pde.CONTOURS = 12;
    pde.LOGLIMIT = 4;
    pde.PLOTINTEGRATE = 0;
    accept(plots("  u\n", "PLOTS\n  CONTOUR(u)\n"));
    EXPECT_EQ(plot(1).notips, 1);
    EXPECT_EQ(plot(1).minmax, 0);
    EXPECT_EQ(plot(1).contours, 12);
    EXPECT_EQ(plot(1).log_decades, 4);
    EXPECT_EQ(plot(1).integrate, 0);
    EXPECT_EQ(plot(1).problem, run.problem_handle());
}

TEST_F(PlotStatements, MonitorsBoundTheRegions) {
    Domain& d = run.domain;
    const int r = d.regions.add(0, 0, 1);
    // Starts as an all-zero box so that the change is visible: an empty box has its minimum at a
    // huge positive value, ready to shrink onto the first point, and that is what the check on
    // xmin looks for.
    d.regions[r]->box = DRect3{0, 0, 0, 0, 0, 0};
    accept(plots("  u\n", "MONITORS\n  CONTOUR(u)\n"));
    // A region without loops gets the empty box, widened.
    EXPECT_GT(d.regions[r]->box.xmin, 1e299);
}

// ---- The GUI's pane limit.

class PaneLimit : public PlotStatements {
protected:
    // The program kind is shared by the whole process. Restoring it in the destructor works even
    // when an ASSERT leaves the test early, so later tests do not run under the wrong kind.
    ~PaneLimit() override { set_program_kind(saved_); }
    // Read when the fixture is built, before the test body changes the kind. Moving this later
    // would save the changed value.
    ProgramKind saved_ = program_kind();

    static std::string many(int count, const char* statement) {
        std::string s = "PLOTS\n";
        for (int k = 0; k < count; ++k) s += statement;
        return s;
    }
};

TEST_F(PaneLimit, GuiRefusesThe2000thPlotAndKeepsIt) {
    set_program_kind(ProgramKind::gui);
    // The string from many is a temporary, but it lives until the end of the full expression, long
    // enough for plots to copy it.
    RTException e = refuse(plots("  u\n", many(2000, "  CONTOUR(u)\n").c_str()));
    EXPECT_EQ(message_of(e), "Too many plot panes.\nTry using non-GUI version Vantrel8n.");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2003);
    EXPECT_EQ(pde.plot_list.count, 2000);
}

// One more than the count the GUI refuses, so the batch kind is shown to pass the limit and not
// merely to reach it.
TEST_F(PaneLimit, BatchTakesIt) {
    set_program_kind(ProgramKind::batch);
    accept(plots("  u\n", many(2001, "  CONTOUR(u)\n").c_str()));
    EXPECT_EQ(pde.plot_list.count, 2001);
}

// 1999 contours is the most the GUI takes. The two exports then bring plot_list to 2001 without a
// refusal, which shows the limit does not go by the length of that list.
TEST_F(PaneLimit, ExportsAreNeverLimited) {
    set_program_kind(ProgramKind::gui);
    accept(plots("  u\n", (many(1999, "  CONTOUR(u)\n") + "  TABLE(u)\n  VTK(u)\n").c_str()));
    EXPECT_EQ(pde.plot_list.count, 2001);
}

}  // namespace
