// ARRAY plots: array definitions of a script drawn against their index or
// against an abscissa array, their print tables and the length check.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../script/ScriptReading.h"
#include "ContainerTesting.h"
#include "PlotTesting.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"

namespace {

using plot_testing::PageRecorder;
using plot_testing::RecorderMaker;

// Takes the text first and the part second, so EXPECT_PRED2 can call it and print both strings
// when the part is absent.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The stream stands at the end of what array_plot wrote, and C requires a repositioning between
// writing and reading the same stream; the rewind does both jobs.
std::string read_all(FILE* f) {
    std::string s;
    std::rewind(f);
    // An int keeps EOF distinct from a byte of value 255.
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
}

class ArrayPlots : public ScriptReading {
protected:
    void SetUp() override {
        set_plot_drawing_maker(&maker);
        // The squares in a and the uneven steps of xs keep values, index and abscissa apart; c
        // alone has five elements, for the length check.
        accept(
            "VARIABLES u\nDEFINITIONS\n"
            "  a = ARRAY(1, 4, 9, 16)\n"
            "  b = ARRAY(2, 3, 4, 5)\n"
            "  c = ARRAY(1, 2, 3, 4, 5)\n"
            "  xs = ARRAY(0, 1, 3, 4)\n"
            "END\n");
        evaluator.attach(&run.pde_slot);
    }
    void TearDown() override {
        // The plot goes first, while the maker of its drawing is still installed.
        plot_.reset();
        set_plot_drawing_maker(nullptr);
    }
    /// A classified copy of the named array, as a plot owns it.
    Tree* array_tree(const char* text) {
        // The script's names are kept in capitals.
        std::string upper(text);
        // toupper is undefined for negative values, which a plain char can hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        IDRecord* r = name(upper.c_str());
        EXPECT_TRUE(r) << text;
        Tree* t = new Tree(TreeOp::arrayref, r->index);
        Modifier m(&run.pde_slot, 0, 0);
        Classifier(m).classify_value(t);
        return t;
    }
    /// An ELEVATION of array data with the named arrays and abscissa.
    ElevationPlot& arrays(const std::vector<const char*>& names, const char* abscissa) {
        // Destroys the plot of an earlier call, so a reference returned by that call is no longer
        // valid.
        plot_.reset(Plot::make(PlotKinds::elevation, &run.pde_slot));
        auto& p = static_cast<ElevationPlot&>(*plot_);
        p.plotbase = PlotBase::push(run.pde_slot->plot_bases, &run.pde_slot);
        PlotBase::pbinit(p.plotbase, 0, 0, TextLoc());
        p.plotbase->axlabel.assign("X");
        if (abscissa != nullptr) p.plotbase->xtree = array_tree(abscissa);
        p.array_data = 1;
        p.region_exprs.allocate(static_cast<int>(names.size()), 0);
        for (size_t k = 0; k < names.size(); ++k) {
            // region_exprs counts from 1 and names from 0: names[0] lands in region_exprs[1], and
            // expr_names receives its entry in the same order.
            p.region_exprs[static_cast<int>(k) + 1].push(array_tree(names[k]));
            p.expr_names.append(BString(names[k]));
        }
        p.expr_count = static_cast<int>(names.size());
        p.titles.append(BString("A"));
        // An inverted range: the first value compared against it replaces both ends, as 1 is below
        // 1e300 and above -1e300.
        p.work_range.level_min = 1e300;
        p.work_range.level_max = -1e300;
        return p;
    }
    // The cast holds because the maker from SetUp gives each plot a PageRecorder. Needs arrays()
    // first, since plot_ is empty until then.
    PageRecorder& page() { return *static_cast<PageRecorder*>(plot_->drawing); }

    RecorderMaker maker;
    Evaluator evaluator;
    std::unique_ptr<Plot> plot_;
};

TEST_F(ArrayPlots, AgainstTheIndexWithoutAnAbscissa) {
    ElevationPlot& p = arrays({"a"}, nullptr);
    p.print = 1;
    // The integral runs over the index with heights 1, 4, 9, 16: (1 + 4*4 + 9)/3 = 26/3, then (9 +
    // 16)/2 = 12.5.
    p.integrate = 1;
    FILE* f = std::tmpfile();
    p.array_plot(p.work_range, evaluator, f);
    const std::string text = read_all(f);
    std::fclose(f);
    ASSERT_EQ(page().curves.size(), 1u);
    const auto& pts = page().curves[0].points;
    ASSERT_EQ(pts.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pts[k].x, k + 1);
        EXPECT_EQ(pts[k].y, (k + 1) * (k + 1));
    }
    EXPECT_EQ(page().curves[0].label, "");  // one array: no tag
    EXPECT_PRED2(contains, text, "\n index  4\n");
    EXPECT_PRED2(contains, text, "\n DATA { A : a }\n{ Integral=");
    // x^2 over the indices 1..4: Simpson on 1..3, a trapezoid on 3..4.
    EXPECT_DOUBLE_EQ(p.integrals[1], 26.0 / 3 + 12.5);
    const auto labels = page().in_list(2);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0].text, "ARRAY");
    EXPECT_EQ(labels[1].text, "1: a");
}

TEST_F(ArrayPlots, AgainstAnAbscissaArray) {
    ElevationPlot& p = arrays({"a", "b"}, "xs");
    p.print = 1;
    FILE* f = std::tmpfile();
    p.array_plot(p.work_range, evaluator, f);
    const std::string text = read_all(f);
    std::fclose(f);
    ASSERT_EQ(page().curves.size(), 2u);
    std::vector<double> xs;
    // Taken from the second curve, to show that one abscissa array serves each array plotted.
    for (const DPoint2& q : page().curves[1].points) xs.push_back(q.x);
    EXPECT_EQ(xs, (std::vector<double>{0, 1, 3, 4}));
    // With two arrays the curves are tagged by their number, unlike the single array above.
    EXPECT_EQ(page().curves[0].label, "1");
    EXPECT_EQ(page().curves[1].label, "2");
    // The column heading is the label arrays() gave the base, followed by the number of rows.
    EXPECT_PRED2(contains, text, "\n X  4\n");
    EXPECT_EQ(text.find("index"), std::string::npos);
}

TEST_F(ArrayPlots, RowsOfAnotherLengthStop) {
    ElevationPlot& p = arrays({"c"}, "xs");
    // The message gives the length of the plotted array first, then that of the abscissa.
    EXPECT_PRED2(contains, error_of([&] { p.array_plot(p.work_range, evaluator); }),
                 "ARRAYS are different length (5 : 4)");
}

}  // namespace
