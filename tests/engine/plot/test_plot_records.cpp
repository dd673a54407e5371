// The plot records: list growth, the sharing rule of plot bases, plot-time
// entries and the copies made for further eigenmodes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "control/PDEData.h"
#include "expr/Tree.h"
#include "plot/DataExport.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotTime.h"
#include "runtime/RTException.h"

namespace {

TEST(PlotList, GrowsBy32AndNumbersFromOne) {
    PlotList list;
    for (int k = 1; k <= 33; ++k) {
        // push returns the number of the new plot, counted from 1. The plots are made with no
        // problem slot, so make has to accept a null one.
        EXPECT_EQ(Plot::push(list, Plot::make(PlotKinds::contour, nullptr)), k);
        // The limit moves in steps of 32 and only when the list is full: push 32 still fits, and
        // push 33 raises it to 64.
        EXPECT_EQ(list.limit, k <= 32 ? 32 : 64);
    }
    EXPECT_EQ(list.count, 33);
    EXPECT_EQ(list[33]->kind, PlotKinds::contour);
    // Entry 34 lies past the count but within the limit of 64, and an unused place there reads as
    // null.
    EXPECT_EQ(list[34], nullptr);
}

TEST(PlotTimeList, GrowsBySixFifthsPlusTenKeepingEntries) {
    PlotTimeList list;
    // Each growth takes six fifths of the old limit in whole numbers and adds 10: 0 gives 10, 10
    // gives 12 + 10 = 22, and 22 gives 26 + 10 = 36. The counts beside it stand on both sides of
    // each growth, so 10 and 22 entries still fit exactly.
    const int expected_limits[] = {10, 10, 22, 22, 36};
    const int counts[] = {1, 10, 11, 22, 23};
    int made = 0;
    for (int step = 0; step < 5; ++step) {
        while (made < counts[step]) {
            // The monitor flag is taken before made is raised, so entry k receives (k - 1) % 2.
            // The times and plots are pushed after it and hold k itself.
            PlotTime* t = list.add(made % 2);
            ++made;
            t->times.push(made);
            t->plots.push(made);
        }
        EXPECT_EQ(list.limit, expected_limits[step]) << made;
    }
    ASSERT_EQ(list.count, 23);
    // By now the list has grown from 10 to 22 to 36. Each entry carries its own number in both
    // arrays, so one that was lost, swapped or cut short in a move would show up here.
    for (int k = 1; k <= 23; ++k) {
        const PlotTime& t = *list.entry(k);
        ASSERT_EQ(t.times.length, 1);
        EXPECT_EQ(t.times[1], k);
        EXPECT_EQ(t.plots[1], k);
        EXPECT_EQ(t.monitor, (k - 1) % 2);
        EXPECT_EQ(t.cycle, 0);
    }
}

// ---- Sharing plot bases.

Tree* number(double x) {
    return new Tree(x);
}

// One row of the sharing table: make changes an otherwise equal pair of bases, and shared says
// whether the newer one should then be folded into the older.
struct SharingCase {
    const char* label;
    /// Sets up the older base and the newer one of an otherwise equal pair.
    std::function<void(PlotBase& older, PlotBase& newer)> make;
    bool shared;
};

class BaseSharing : public testing::TestWithParam<SharingCase> {};

TEST_P(BaseSharing, FollowsTheEqualityRule) {
    const SharingCase& c = GetParam();
    PlotBaseList list;
    PlotBase* older = PlotBase::push(list, nullptr);
    // Both bases get the same initial values, so whatever make changes is the only difference the
    // comparison can find in their settings.
    PlotBase::pbinit(older, 101, 1, TextLoc());
    PlotBase* newer = PlotBase::push(list, nullptr);
    PlotBase::pbinit(newer, 101, 1, TextLoc());
    c.make(*older, *newer);
    // assign_plotbase returns the base to use from now on. When it folds, that is the older one
    // and the newer leaves the list, so the count drops to 1; callers must go on with the returned
    // pointer.
    PlotBase* kept = PlotBase::assign_plotbase(list, newer);
    if (c.shared) {
        EXPECT_EQ(kept, older);
        EXPECT_EQ(list.count, 1);
    } else {
        EXPECT_EQ(kept, newer);
        EXPECT_EQ(list.count, 2);
    }
}

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Bases, BaseSharing,
    testing::Values(SharingCase{"identical", [](PlotBase&, PlotBase&) {}, true},
                    SharingCase{"regions_in_another_order",
                                [](PlotBase& a, PlotBase& b) {
                                    // The regions count as a set: 2, 5 and 5, 2 select the same
                                    // ones.
                                    a.OnRegion.push(2);
                                    a.OnRegion.push(5);
                                    b.OnRegion.push(5);
                                    b.OnRegion.push(2);
                                },
                                true},
                    SharingCase{"other_regions",
                                [](PlotBase& a, PlotBase& b) {
                                    a.OnRegion.push(2);
                                    b.OnRegion.push(3);
                                },
                                false},
                    SharingCase{"other_points", [](PlotBase&, PlotBase& b) { b.npointy = 7; },
                                false},
                    SharingCase{"one_zoomed", [](PlotBase&, PlotBase& b) { b.zoomed = 1; }, false},
                    SharingCase{"equal_zoom_windows",
                                [](PlotBase& a, PlotBase& b) {
                                    // Each base gets trees of its own, so the match has to come
                                    // from comparing their contents, not their addresses.
                                    for (PlotBase* p : {&a, &b}) {
                                        p->zoomed = 1;
                                        p->zxtree = number(0);
                                        p->zdxtree = number(2);
                                    }
                                },
                                true},
                    SharingCase{"zoom_windows_differing_in_width",
                                [](PlotBase& a, PlotBase& b) {
                                    // Both are zoomed and neither has a zxtree, which leaves the
                                    // width, 2 against 3, as the one difference.
                                    a.zoomed = b.zoomed = 1;
                                    a.zdxtree = number(2);
                                    b.zdxtree = number(3);
                                },
                                false},
                    SharingCase{"frames_differing_in_one_coordinate",
                                [](PlotBase& a, PlotBase& b) {
                                    a.framed = b.framed = 1;
                                    // Five of the six numbers agree; the last, 1 against 2, is
                                    // enough to keep the bases apart.
                                    a.framebox = DRect3{0, 0, 0, 1, 1, 1};
                                    b.framebox = DRect3{0, 0, 0, 1, 1, 2};
                                },
                                false},
                    SharingCase{"frames_with_a_nan",
                                [](PlotBase& a, PlotBase& b) {
                                    // A NaN is unequal to itself, so a frame that holds one does
                                    // not match even an identical copy. The newer base is then
                                    // kept, which costs a second base but never merges two frames
                                    // that cannot be compared.
                                    const double nan = std::numeric_limits<double>::quiet_NaN();
                                    a.framed = b.framed = 1;
                                    a.framebox = b.framebox = DRect3{nan, 0, 0, 1, 1, 1};
                                },
                                false},
                    SharingCase{"equal_paths",
                                [](PlotBase& a, PlotBase& b) {
                                    for (PlotBase* p : {&a, &b}) {
                                        p->fromto = 1;
                                        p->fromtree = new Tree(DPoint3{0, 0, 0});
                                        p->totree = new Tree(DPoint3{1, 1, 0});
                                    }
                                },
                                true},
                    SharingCase{"paths_to_other_points",
                                [](PlotBase& a, PlotBase& b) {
                                    // The starting points are left unset on both sides, so the
                                    // bases differ only in where the path ends.
                                    a.fromto = b.fromto = 1;
                                    a.totree = new Tree(DPoint3{1, 1, 0});
                                    b.totree = new Tree(DPoint3{1, 2, 0});
                                },
                                false},
                    SharingCase{"equal_cut_planes",
                                [](PlotBase& a, PlotBase& b) {
                                    a.oncutplane = b.oncutplane = 1;
                                    // Two separate trees with the value 0.5 match here, unlike the
                                    // value trees of array grids below.
                                    a.cutplanetree = number(0.5);
                                    b.cutplanetree = number(0.5);
                                },
                                true},
                    // Array grids share only their very own value tree.
                    SharingCase{"array_grids_with_equal_but_distinct_trees",
                                [](PlotBase& a, PlotBase& b) {
                                    a.arraygrid = b.arraygrid = 1;
                                    a.xtree = number(1);
                                    b.xtree = number(1);
                                },
                                false},
                    SharingCase{"on_grid_against_none",
                                [](PlotBase& a, PlotBase&) { a.gonxtree = number(1); }, false},
                    SharingCase{"vector_against_contour",
                                [](PlotBase&, PlotBase& b) { b.vectors = 1; }, false}),
    [](const testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.label); });

TEST(BaseSharing, SharedGridTreeStaysWithTheKeptBase) {
    PlotBaseList list;
    PlotBase* older = PlotBase::push(list, nullptr);
    PlotBase* newer = PlotBase::push(list, nullptr);
    // One tree serves as both grids of both bases, so the pair matches by address.
    Tree* grid = number(4);
    for (PlotBase* p : {older, newer}) {
        PlotBase::pbinit(p, 0, 0, TextLoc());
        p->matrixgrid = 1;
        p->xtree = grid;
        p->ytree = grid;
    }
    // Dropping the newer base must leave the grid tree alone, because the older one still points
    // to it; freeing it would make the reads below touch released memory.
    ASSERT_EQ(PlotBase::assign_plotbase(list, newer), older);
    // The older base still owns (and here reads) the tree.
    EXPECT_EQ(older->xtree, grid);
    EXPECT_EQ(older->xtree->val, 4);
    older->ytree = nullptr;  // one owner per tree for the destructor
}

TEST(BaseSharing, OnlyTheNewestBaseIsFolded) {
    PlotBaseList list;
    PlotBase* first = PlotBase::push(list, nullptr);
    PlotBase* second = PlotBase::push(list, nullptr);
    PlotBase::push(list, nullptr);
    // second was set up just like first, but a third base has been pushed after it, so it is no
    // longer the end of the list and is returned unchanged with the count still 3.
    EXPECT_EQ(PlotBase::assign_plotbase(list, second), second);
    EXPECT_EQ(list.count, 3);
    PlotBaseList single;
    PlotBase* only = PlotBase::push(single, nullptr);
    // With a single base there is nothing older to compare with, so it is returned as it is.
    EXPECT_EQ(PlotBase::assign_plotbase(single, only), only);
    EXPECT_EQ(single.count, 1);
    EXPECT_EQ(first->pbasenum, 1);
}

TEST(PlotBase, PbinitStartsAnEmptyWindow) {
    PlotBaseList list;
    PlotBase* pb = PlotBase::push(list, nullptr);
    // These fields are dirtied first, so that the zeros and the null below show pbinit resetting
    // them and not just the state of a fresh base.
    pb->zoomed = pb->fromto = 1;
    pb->npointy = 3;
    pb->fromtree = number(1);
    PlotBase::pbinit(pb, 71, 1, TextLoc());
    EXPECT_EQ(pb->npointx, 71);
    EXPECT_EQ(pb->npointy, 0);
    EXPECT_EQ(pb->splittable, 1);
    EXPECT_EQ(pb->fullgrid, 1);
    EXPECT_EQ(pb->zoomed, 0);
    EXPECT_EQ(pb->fromto, 0);
    EXPECT_EQ(pb->fromtree, nullptr);
    // The empty window is inside out, its minimum far above its maximum. A running min and max
    // started from these values takes both ends from the first point it meets.
    EXPECT_EQ(pb->zoombox.xmin, 1e300);
    EXPECT_EQ(pb->zoombox.zmax, -1e300);
}

// ---- Plots.

class PlotRecords : public testing::Test {
protected:
    // Plot::make and PlotBase take the address of a pointer to the problem, so the fixture keeps
    // that pointer as a member that lasts as long as the test.
    PDEData problem;
    PDEData* slot = &problem;
};

TEST_F(PlotRecords, NewPlotsStartFromTheProblemsDefaults) {
    problem.NOTIPS = 1;
    problem.PAINTED = 1;
    problem.PRINTMERGE = 1;
    problem.MINMAX = 0;
    problem.NOTAGS = 1;
    problem.LOGLIMIT = 6;
    problem.CONTOURS = 20;
    problem.PENWIDTH = 3;
    problem.SPCUTOFF = 1e-9;
    // A tecplot plot is used because it is also a DataExport, the type that carries the cutoff
    // taken from SPCUTOFF.
    std::unique_ptr<Plot> p(Plot::make(PlotKinds::tecplot, &slot));
    EXPECT_EQ(p->notips, 1);
    EXPECT_EQ(p->painted, 1);
    EXPECT_EQ(p->merge, 1);
    EXPECT_EQ(p->minmax, 0);
    EXPECT_EQ(p->notags, 1);
    EXPECT_EQ(p->log_decades, 6);
    EXPECT_EQ(p->contours, 20);
    EXPECT_EQ(p->penwidth, 3);
    // The next three values follow from no setting made above: they are the plot's own starting
    // values.
    EXPECT_EQ(p->flux_spacing, 1);
    EXPECT_EQ(p->format_version, 8);
    EXPECT_EQ(p->style.palette_kind, 0);
    // A cast to a reference throws when the type is wrong, so a plot that is no DataExport fails
    // the test here instead of being read through a null pointer.
    EXPECT_EQ(dynamic_cast<DataExport&>(*p).cutoff, 1e-9);
}

TEST_F(PlotRecords, ReplicaCopiesOptionsTreesAndSharesTheBase) {
    std::unique_ptr<Plot> p(Plot::make(PlotKinds::history, &slot));
    // The base lives on the stack, so both plots merely borrow it, and neither may delete it.
    PlotBase base(&slot, 1);
    p->plotbase = &base;
    p->plot_number = 7;
    p->list_index = 3;
    p->integrate = p->painted = p->print = 1;
    p->labelnodes = p->nolines = p->stages = 1;  // not copied
    p->fieldlines = 5;                           // not copied
    p->picture_sizes[1] = 2048;
    p->log_axes = 2;
    p->range_max = number(9);
    p->versus_expr = number(2);
    p->versus_label.assign("u");
    p->exprs.push(number(1));
    p->expr_names.append("u");
    p->titles.append("u");
    p->at_times.push(0.5);
    p->style.set_ticks(5);
    std::unique_ptr<Plot> c(p->replicate(3));
    // The copy must be a real HistoryPlot and not a plain Plot, or what is special to that kind
    // would be lost.
    EXPECT_NE(dynamic_cast<HistoryPlot*>(c.get()), nullptr);
    EXPECT_EQ(c->mode, 3);
    // origin leads from the copy back to the plot it was made from, while the plot and list
    // numbers below stay those of the source.
    EXPECT_EQ(c->origin, p.get());
    EXPECT_EQ(c->plotbase, &base);
    EXPECT_EQ(c->plot_number, 7);
    EXPECT_EQ(c->list_index, 3);
    // Each of the three flags is 1 in the source, so a sum of 3 means all were copied; the sum of
    // 0 on the next line covers the three that are left out.
    EXPECT_EQ(c->integrate + c->painted + c->print, 3);
    EXPECT_EQ(c->labelnodes + c->nolines + c->stages, 0);
    EXPECT_EQ(c->fieldlines, 0);
    EXPECT_EQ(c->picture_sizes[1], 2048);
    EXPECT_EQ(c->log_axes, 2);
    EXPECT_EQ(c->style.tick_style, 5);
    // Trees are the copy's own.
    ASSERT_NE(c->range_max, nullptr);
    // The addresses must differ while the value 9 agrees: a copied pointer would pass the value
    // check but leave one tree with two owners.
    EXPECT_NE(c->range_max, p->range_max);
    EXPECT_EQ(c->range_max->val, 9);
    EXPECT_NE(c->exprs[1], p->exprs[1]);
    EXPECT_NE(c->versus_expr, p->versus_expr);
    EXPECT_STREQ(c->versus_label.c_str(), "u");
    EXPECT_STREQ(c->expr_names[1].c_str(), "u");
    EXPECT_EQ(c->at_times.length, 1);
}

TEST_F(PlotRecords, KindsWithoutAModeCopyAreRefused) {
    // The refusal is expected from make itself, before there is a plot to replicate, although the
    // message names Plot::replicate.
    for (PlotKind k : {0, 4, 9, 23}) {
        SCOPED_TRACE(k);
        try {
            // If make does return a plot, delete releases it and the failure is recorded without
            // ending the loop, so the remaining kinds are still tried.
            delete Plot::make(k, &slot);
            ADD_FAILURE() << "made kind " << k;
        } catch (const RTException& e) {
            // Only part of the message is compared, so text around it may change without breaking
            // the test.
            EXPECT_NE(std::string(e.message.get()).find("Unknown plot kind in Plot::replicate"),
                      std::string::npos);
        }
    }
}

}  // namespace
