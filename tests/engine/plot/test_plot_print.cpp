// Print files of plots and exports: names by run kind, opening and appending,
// the refused open, the header, FORMAT lines and column heads, picture files
// of a kept drawing, and the value cleaning of the single-precision exports.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PlotTesting.h"
#include "control/GlobalData.h"
#include "expr/Tree.h"
#include "plot/DataExport.h"
#include "runtime/RTException.h"

namespace {

using plot_testing::PageRecorder;
using plot_testing::PlotFixture;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Records the pause questions (the refused open shows one).
class PauseRecorder : public plot_testing::WarningRecorder {
public:
    std::vector<std::string> pauses;
    void pause_quit(void*, const char*, const char* message, bool) override {
        pauses.push_back(message ? message : "");
    }
};

class PrintFiles : public PlotFixture {
protected:
    std::string dir;
    void SetUp() override {
        PlotFixture::SetUp();
        char pattern[] = "/tmp/vantrel_print_XXXXXX";
        dir = mkdtemp(pattern);
        problem_->job_folder.assign((dir + "/").c_str());
        problem_->job_name.assign("heat");
        problem_->title.assign("plate");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        PlotFixture::TearDown();
    }
    /// A plot with one expression labelled by each name.
    Plot& plot_of(PlotKind kind, const std::vector<std::string>& names) {
        Plot& p = plot(kind);
        for (const std::string& n : names) {
            p.exprs.push(new Tree(TreeOp::realval));
            p.expr_names.append(n.c_str());
        }
        p.expr_count = p.exprs.count;
        return p;
    }
    /// One print_point line of the values.
    std::string line_of(Plot& p, const std::string& fmt, std::vector<double> values,
                        DPoint3 first = {1, 2, 0}, DPoint3 second = {1, 2, 0},
                        bool exterior = false) {
        FILE* f = std::tmpfile();
        p.print_point(f, first, second, values.data(), static_cast<int>(values.size()),
                      BString(fmt.c_str()), 7.5, 0.25, TextLoc(), exterior);
        return contents(f);
    }
    std::string prototype_of(Plot& p, const std::string& fmt, int n) {
        FILE* f = std::tmpfile();
        p.print_prototype(f, BString(fmt.c_str()), TextLoc(), n);
        return contents(f);
    }
    static std::string contents(FILE* f) {
        std::rewind(f);
        std::string out;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
        return out;
    }
};

TEST_F(PrintFiles, NamesFollowTheRunKind) {
    struct Case {
        const char* what;
        PlotKind kind;
        bool time, eigen, merge;
        int stages, stage, mode, draws;
        const char* name;
    } cases[] = {
        {"steady", PlotKinds::contour, false, false, false, 0, 0, 0, 1, "heat.p07"},
        {"time run", PlotKinds::contour, true, false, false, 0, 0, 0, 4, "heat_4.p07"},
        {"time run, merged", PlotKinds::contour, true, false, true, 0, 0, 0, 4, "heat.p07"},
        {"history", PlotKinds::history, true, false, false, 0, 0, 0, 4, "heat.p07"},
        {"eigen", PlotKinds::contour, false, true, false, 0, 0, 2, 1, "heat_mode2.p07"},
        {"eigen staged", PlotKinds::contour, false, true, false, 1, 1, 2, 1,
         "heat_mode2_stage1.p07"},
        {"eigen summary", PlotKinds::summary, false, true, false, 2, 2, 2, 1, "heat_stage2.p07"},
        {"three stages", PlotKinds::contour, true, false, false, 3, 2, 0, 5, "heat_2.p07"},
        {"one stage, time", PlotKinds::contour, true, false, false, 1, 1, 0, 5, "heat_5.p07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        problem_->time_dependent = c.time;
        problem_->eigen = c.eigen;
        problem_->stage_count = c.stages;
        problem_->stage = c.stage;
        problem_->eigenmode = c.mode;
        Plot& p = plot_of(c.kind, {"u"});
        p.list_index = 7;
        p.merge = c.merge ? 1 : 0;
        p.draw_count = c.draws;
        FILE* f = p.get_print_file(c.draws);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(p.output_path.c_str(), dir + "/" + c.name);
    }
}

TEST_F(PrintFiles, TablesAndFileNamesGoWhereTheyAreAsked) {
    Plot& t = plot_of(PlotKinds::table, {"u"});
    t.list_index = 1;
    FILE* f = t.get_table_file(1);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(t.output_path.c_str(), dir + "/heat_01.tbl");

    std::filesystem::create_directories(dir + "/sub");
    std::filesystem::create_directories(dir + "/abs");
    const struct {
        std::string file, path;
    } cases[] = {{"sub/o.txt", dir + "/sub/o.txt"},
                 {dir + "/abs/o.txt", dir + "/abs/o.txt"},
                 {"plain", dir + "/plain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Plot& p = plot_of(PlotKinds::contour, {"u"});
        p.list_index = 3;
        p.file_name.assign(c.file.c_str());
        FILE* g = p.get_print_file(1);
        ASSERT_NE(g, nullptr);
        std::fclose(g);
        EXPECT_EQ(p.output_path.c_str(), c.path);
    }
    // A list number of two digits stays as it is; the FILE's own extension
    // replaces the writer's.
    Plot& q = plot_of(PlotKinds::contour, {"u"});
    q.list_index = 12;
    q.print_file_name(".p", false, 1, 1);
    EXPECT_EQ(q.output_path.c_str(), dir + "/heat.p12");
    q.print_file_name(".vtk", false, 2, 1);
    EXPECT_EQ(q.output_path.c_str(), dir + "/heat_12.vtk");
}

TEST_F(PrintFiles, MergedPrintsAppendFromTheSecondDrawing) {
    problem_->time_dependent = true;
    Plot& p = plot_of(PlotKinds::contour, {"u"});
    p.list_index = 2;
    p.merge = 1;
    for (int draw = 1; draw <= 3; ++draw) {
        p.draw_count = draw;
        FILE* f = p.get_print_file(draw);
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "draw %d\n", draw);
        std::fclose(f);
    }
    EXPECT_EQ(read_all(dir + "/heat.p02"), "draw 1\ndraw 2\ndraw 3\n");
    // Without MERGE each drawing has a file of its own, created afresh.
    Plot& q = plot_of(PlotKinds::contour, {"u"});
    q.list_index = 2;
    for (int draw = 1; draw <= 2; ++draw) {
        q.draw_count = draw;
        FILE* f = q.get_print_file(draw);
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "draw %d\n", draw);
        std::fclose(f);
    }
    EXPECT_EQ(read_all(dir + "/heat_1.p02"), "draw 1\n");
    EXPECT_EQ(read_all(dir + "/heat_2.p02"), "draw 2\n");
}

TEST_F(PrintFiles, ARefusedOpenIsShownAndWritesNothing) {
    PauseRecorder pauses;
    set_dialog_front(&pauses);
    problem_->no_dialogs = false;
    Plot& p = plot_of(PlotKinds::contour, {"u"});
    p.list_index = 1;
    p.file_name.assign("missing/folder/o.txt");
    EXPECT_EQ(p.get_print_file(1), nullptr);
    ASSERT_EQ(pauses.pauses.size(), 1u);
    EXPECT_EQ(pauses.pauses[0], "Can't open Export FILE " + dir + "/missing/folder/o.txt\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
    set_dialog_front(&warnings);
}

TEST_F(PrintFiles, TheHeaderNamesTheRunAndItsOutputs) {
    global_data().long_title.assign("Vantrel 8 {test}");
    struct Case {
        const char* what;
        bool time, eigen;
        int stages, mode;
        const char* run_line;
    } cases[] = {{"steady", false, false, 0, 0, ""},
                 {"time", true, false, 0, 0, " Time 0.5\n"},
                 {"staged", true, false, 2, 0, " Stage 2\n"},
                 {"mode", false, true, 2, 3, " Mode 3\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        problem_->time_dependent = c.time;
        problem_->current_time = 0.5;
        problem_->eigen = c.eigen;
        problem_->stage_count = c.stages;
        problem_->stage = 2;
        problem_->eigenmode = c.mode;
        Plot& p = plot_of(PlotKinds::contour, {"u", "a+b", "w}"});
        FILE* f = std::tmpfile();
        p.print_header(f, 3);
        // A "}" inside the comment would end it early: it becomes ")".
        EXPECT_EQ(contents(f), std::string("{\nVantrel 8 {test)\nFile: ") + dir + "/heat" +
                                   global_data().script_extension.c_str() +
                                   "\nTitle: plate\nOutput: u, \"a+b\", w)\n" + c.run_line + "}\n");
    }
    Plot& p = plot_of(PlotKinds::contour, {"u", "v"});
    problem_->eigen = false;
    problem_->stage_count = 0;
    problem_->time_dependent = false;
    p.format.assign("#x #y   #1 #2");
    p.print_format = 1;
    FILE* f = std::tmpfile();
    p.print_header(f, 2);
    EXPECT_NE(contents(f).find("Output: u, v\n<X>  <Y>    <u>  <v> \n}\n"), std::string::npos);
    p.noheader = 1;
    FILE* g = std::tmpfile();
    p.print_header(g, 2);
    EXPECT_EQ(contents(g), "");
    global_data().long_title.assign("");
}

TEST_F(PrintFiles, FormatCodesLayOutOneLine) {
    Plot& p = plot_of(PlotKinds::contour, {"u", "v"});
    const struct {
        std::string fmt;
        std::vector<double> values;
        std::string line;
    } cases[] = {
        {"#x #y   #1 #2", {3, 4}, "   1.0000000000    2.0000000000    3  4\n"},
        {"#R#I#E", {1, 2, 3}, " 1 2 3\n"},
        {"#r#i,#e", {1, 2, 3}, " 1, 2, 3,\n"},
        {"#K", {5, 6}, " 5K\n"},
        {"#K", {}, "K\n"},
        {"#1 #2", {-3, 0.125}, " -3  0.125\n"},
        {"#12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5}, " 12.5\n"},
        {"#P#Q#Z", {1}, "   9.0000000000   8.0000000000   3.0000000000\n"},
        {"#D#T", {1}, "   7.5000000000   0.2500000000\n"},
        {"a#Bb#Nc", {1}, "a\tb\nc\n"},
        {"#I x", {1, 2}, " x\n"},
        {"#1 #", {4}, " 4 #\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(line_of(p, c.fmt, c.values, {9, 8, 0}, {1, 2, 3}), c.line);
    }
    EXPECT_EQ(line_of(p, "#1", {2}, {1, 2, 0}, {1, 2, 0}, true), "{ exterior:  2 }\n");
    for (const std::string& bad : {"#5", "#0", "#1#2#3"}) {
        SCOPED_TRACE(bad);
        EXPECT_PRED2(contains, error_of([&] {
                         line_of(p, bad, {1, 2});
                     }),
                     "Illegal Argument Index");
    }
}

TEST_F(PrintFiles, PrototypesLabelEveryValue) {
    Plot& p = plot_of(PlotKinds::contour, {"u", "v"});
    EXPECT_EQ(prototype_of(p, "#x #y   #1 #2", 2), "<X>  <Y>    <u>  <v> \n");
    EXPECT_EQ(prototype_of(p, "#R#I#E", 2), "<u> <v> \n");
    EXPECT_EQ(prototype_of(p, "#D#T#Q#K", 2), "<Dist> <Time> <Y> K\n");
    // AT points: one label per expression and point; beyond them the index is illegal.
    Plot& h = plot_of(PlotKinds::history, {"u"});
    problem_->dimension = 2;
    h.at_points.push(DPoint3{0.5, 1, 0});
    h.at_points.push(DPoint3{2, 3, 0});
    EXPECT_EQ(prototype_of(h, "#R#I#E", 2), "<u(0.5,1)> <u(2,3)> \n");
    EXPECT_PRED2(contains, error_of([&] { prototype_of(h, "#3", 2); }), "Illegal Argument Index");
    // A vector's two components share their expression's label.
    Plot& v = plot_of(PlotKinds::vector, {"w"});
    EXPECT_EQ(prototype_of(v, "#x #y   #1 #2", 2), "<X>  <Y>    <w>  <w> \n");
}

TEST_F(PrintFiles, AKeptDrawingWritesItsPicturesInOrder) {
    Plot& p = plot_of(PlotKinds::contour, {"u"});
    p.list_index = 4;
    p.draw_count = 2;
    problem_->time_dependent = true;
    // Sizes are held as PNG, SVG, JPEG, EMF, EPS.
    const int16_t sizes[5] = {400, 300, 200, 100, 500};
    const int16_t settings[5] = {1, 2, 3, 4, 5};
    for (int k = 0; k < 5; ++k) {
        p.picture_sizes[k] = sizes[k];
        p.picture_settings[k] = settings[k];
    }
    p.check_bmp();
    const std::vector<PageRecorder::Picture>& pics = page(p).pictures;
    ASSERT_EQ(pics.size(), 4u);
    const int kinds[4] = {2, 3, 4, 5}, want_sizes[4] = {500, 300, 400, 200},
              want_settings[4] = {5, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pics[k].path, dir + "/heat_04_2");
        EXPECT_EQ(pics[k].kind, kinds[k]);
        EXPECT_EQ(pics[k].size, want_sizes[k]);
        EXPECT_EQ(pics[k].setting, want_settings[k]);
    }
    Plot& q = plot_of(PlotKinds::contour, {"u"});
    q.picture_sizes[1] = 300;
    q.check_bmp();
    ASSERT_EQ(page(q).pictures.size(), 1u);
    EXPECT_EQ(page(q).pictures[0].kind, 3);
}

TEST_F(PrintFiles, ExportValuesAreCleanedToSinglePrecision) {
    auto& e = static_cast<DataExport&>(plot(PlotKinds::vtk));
    EXPECT_EQ(e.cutoff, 1e-15);
    const float top = 1e37f;
    EXPECT_EQ(e.clean_value(1e38, 1), top);
    EXPECT_EQ(e.clean_value(-1e38, 1), -top);
    EXPECT_EQ(static_cast<double>(top), 9.999999933815813e36);
    EXPECT_EQ(e.clean_value(1e-20, 1), 0.0f);
    // "Below" is strict: the cutoff itself stays.
    EXPECT_EQ(e.clean_value(1e-15, 1), 1e-15f);
    EXPECT_EQ(e.clean_value(-2e-15, 1000), 0.0f);
    EXPECT_EQ(e.clean_value(0.1, 1), 0.1f);
    problem_->SPCUTOFF = 1e-6;
    auto& f = static_cast<DataExport&>(plot(PlotKinds::vtk));
    EXPECT_EQ(f.cutoff, 1e-6);
    EXPECT_EQ(f.clean_value(1e-7, 1), 0.0f);
}

}  // namespace
