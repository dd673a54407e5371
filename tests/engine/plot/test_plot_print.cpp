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

#include "PlotMeshTesting.h"
#include "FileText.h"
#include "PlotTesting.h"
#include "plot/CDF.h"
#include "plot/PlotMesh.h"
#include "expr/SolutionSet.h"
#include "host/GlobalData.h"
#include "expr/Tree.h"
#include "plot/DataExport.h"
#include "runtime/RTException.h"

namespace {

using plot_testing::PageRecorder;
using plot_testing::PlotFixture;

// Reads a whole file in binary mode, so line ends are compared as written. A file that cannot be
// opened gives an empty string, which makes the comparison fail instead of throwing.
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
        // A null message is stored as an empty string, because a std::string must not be built
        // from a null pointer.
        pauses.push_back(message ? message : "");
    }
};

// Gives each test a temporary folder as the job folder, with the job name "heat", so expected
// paths are dir plus a name. The helpers below print to temporary files and hand back the text.
class PrintFiles : public PlotFixture {
protected:
    std::string dir;
    void SetUp() override {
        // The base set-up runs first, before problem_ is used, and the base tear-down runs last.
        PlotFixture::SetUp();
        char pattern[] = "/tmp/vantrel_print_XXXXXX";
        // mkdtemp writes the generated letters into the array itself, so the pattern must be a
        // writable array and not a pointer to a literal.
        dir = mkdtemp(pattern);
        // The job folder ends in a slash while dir does not, which is why the expected paths add
        // "/" themselves.
        problem_->job_folder.assign((dir + "/").c_str());
        problem_->job_name.assign("heat");
        problem_->title.assign("plate");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the tear-down.
        std::filesystem::remove_all(dir, ec);
        PlotFixture::TearDown();
    }
    /// A plot with one expression labelled by each name.
    Plot& plot_of(PlotKind kind, const std::vector<std::string>& names) {
        Plot& p = plot(kind);
        for (const std::string& n : names) {
            // The trees are placeholders, as these tests supply the values themselves. What
            // matters is that exprs and expr_names grow together, so that expression k has label
            // k.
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
        // tmpfile opens for writing and reading, so the printed line can be read back from the
        // same handle. The fixed arguments 7.5 and 0.25 are what #D and #T print.
        FILE* f = std::tmpfile();
        p.print_point(f, first, second, values.data(), static_cast<int>(values.size()),
                      BString(fmt.c_str()), 7.5, 0.25, TextLoc(), exterior);
        return contents(f);
    }
    // The last parameter n is the number of values on a line. It can exceed the number of
    // expressions, as with AT points or vector components.
    std::string prototype_of(Plot& p, const std::string& fmt, int n) {
        FILE* f = std::tmpfile();
        p.print_prototype(f, BString(fmt.c_str()), TextLoc(), n);
        return contents(f);
    }
    static std::string contents(FILE* f) {
        // The rewind is needed twice over: it returns to the start, and C requires a repositioning
        // between writing and reading one stream. Closing then removes the temporary file, so f is
        // dead after this call.
        std::rewind(f);
        const std::string out = rest_of(f);
        std::fclose(f);
        return out;
    }
};

// A single run adds nothing to the name, and a time run adds the drawing number unless the plot is
// merged or a history. With several stages the stage replaces that number: stage 2 at drawing 5
// gives heat_2. An eigenvalue run adds the mode and, when staged, the stage; its summary leaves
// out the mode.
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
        // Each row sets all the run fields again, so nothing carries over from the row before.
        problem_->time_dependent = c.time;
        problem_->eigen = c.eigen;
        problem_->stage_count = c.stages;
        problem_->stage = c.stage;
        problem_->eigenmode = c.mode;
        Plot& p = plot_of(c.kind, {"u"});
        // The list number is padded to two digits in the extension: 7 becomes .p07.
        p.list_index = 7;
        p.merge = c.merge ? 1 : 0;
        p.draw_count = c.draws;
        FILE* f = p.get_print_file(c.draws);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // The path is checked after the open, since get_print_file builds it and leaves it in
        // output_path.
        EXPECT_EQ(p.output_path.c_str(), dir + "/" + c.name);
    }
}

TEST_F(PrintFiles, TablesAndFileNamesGoWhereTheyAreAsked) {
    Plot& t = plot_of(PlotKinds::table, {"u"});
    // A table has a fixed extension, so its list number moves into the name: heat_01.tbl, where a
    // print file would be heat.p01.
    t.list_index = 1;
    FILE* f = t.get_table_file(1);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(t.output_path.c_str(), dir + "/heat_01.tbl");

    // The folders are made beforehand because opening a file does not create them, as the refused
    // open further down shows.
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
        // A relative name is put behind the job folder and an absolute one is used as it is.
        // Neither gains an extension or a number: "plain" stays "plain".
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
    // With 1 as the third argument the list number completes the extension, .p and 12 giving .p12.
    // With 2, in the next call, it goes into the name and the extension stays whole.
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
        // Drawing 1 creates the file and the later ones append to it. The file is closed in each
        // round, so the text gathers through reopening and not through one open handle.
        FILE* f = p.get_print_file(draw);
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "draw %d\n", draw);
        std::fclose(f);
    }
    EXPECT_EQ(read_all(dir + "/heat.p02"), "draw 1\ndraw 2\ndraw 3\n");
    // Without MERGE each drawing has a file of its own, created afresh.
    Plot& q = plot_of(PlotKinds::contour, {"u"});
    // The same list number is reused without a clash: these files are heat_1.p02 and heat_2.p02,
    // while the merged one is heat.p02.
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
    // The dialog front is global and pauses is local, so the fixture's recorder has to be put back
    // before the test ends or the front would point at a dead object.
    set_dialog_front(&pauses);
    // Dialogs are allowed here so that the message reaches the recorder.
    problem_->no_dialogs = false;
    Plot& p = plot_of(PlotKinds::contour, {"u"});
    p.list_index = 1;
    p.file_name.assign("missing/folder/o.txt");
    EXPECT_EQ(p.get_print_file(1), nullptr);
    ASSERT_EQ(pauses.pauses.size(), 1u);
    // The message shows the full path that was tried, job folder included, and not the name as the
    // user gave it.
    EXPECT_EQ(pauses.pauses[0], "Can't open Export FILE " + dir + "/missing/folder/o.txt\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
    set_dialog_front(&warnings);
}

TEST_F(PrintFiles, TheHeaderNamesTheRunAndItsOutputs) {
    // The title contains both braces to show that the opening one is kept and the closing one is
    // replaced.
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
    // At most one run line appears, and the mode goes before the stage and the stage before the
    // time: the last row has two stages and still prints the mode.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        problem_->time_dependent = c.time;
        problem_->current_time = 0.5;
        problem_->eigen = c.eigen;
        problem_->stage_count = c.stages;
        // The stage is 2 in every row, so it is stage_count that decides whether the stage is
        // named.
        problem_->stage = 2;
        problem_->eigenmode = c.mode;
        // Three kinds of label: a plain name, an expression that gets quotes, and one with a
        // closing brace that must be replaced.
        Plot& p = plot_of(PlotKinds::contour, {"u", "a+b", "w}"});
        FILE* f = std::tmpfile();
        p.print_header(f, 3);
        // A "}" inside the comment would end it early: it becomes ")".
        EXPECT_EQ(contents(f), std::string("{\nVantrel 8 {test)\nFile: ") + dir + "/heat" +
                                   global_data().script_extension.c_str() +
                                   "\nTitle: plate\nOutput: u, \"a+b\", w)\n" + c.run_line + "}\n");
    }
    Plot& p = plot_of(PlotKinds::contour, {"u", "v"});
    // The last row left an eigenvalue run behind. Without this reset a mode line would stand
    // between the outputs and the closing brace.
    problem_->eigen = false;
    problem_->stage_count = 0;
    problem_->time_dependent = false;
    p.format.assign("#x #y   #1 #2");
    // With a FORMAT in use, the column heads come last in the header and still inside its braces.
    p.print_format = 1;
    FILE* f = std::tmpfile();
    p.print_header(f, 2);
    EXPECT_NE(contents(f).find("Output: u, v\n<X>  <Y>    <u>  <v> \n}\n"), std::string::npos);
    // noheader drops the braces too, so the file starts with data.
    p.noheader = 1;
    FILE* g = std::tmpfile();
    p.print_header(g, 2);
    EXPECT_EQ(contents(g), "");
    // The global data outlives this test, so the title is cleared for the tests that follow.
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
    // An exterior point is wrapped in braces, which turns the whole line into a comment for a
    // reader of the file.
    EXPECT_EQ(line_of(p, "#1", {2}, {1, 2, 0}, {1, 2, 0}, true), "{ exterior:  2 }\n");
    // Two values are passed, so the legal indices are 1 and 2. The last format shows that two good
    // codes do not hide a bad third one.
    for (const char* bad : {"#5", "#0", "#1#2#3"}) {
        SCOPED_TRACE(bad);
        EXPECT_PRED2(contains, error_of([&] {
                         line_of(p, bad, {1, 2});
                     }),
                     "Illegal Argument Index");
    }
}

TEST_F(PrintFiles, PrototypesLabelEveryValue) {
    Plot& p = plot_of(PlotKinds::contour, {"u", "v"});
    // The literal blanks of the format are kept, so a head has the same layout as the lines
    // printed below it.
    EXPECT_EQ(prototype_of(p, "#x #y   #1 #2", 2), "<X>  <Y>    <u>  <v> \n");
    // The repeat runs over the two values and picks up one label for each.
    EXPECT_EQ(prototype_of(p, "#R#I#E", 2), "<u> <v> \n");
    // #Q is headed like the second coordinate, and #K leaves its letter without any label.
    EXPECT_EQ(prototype_of(p, "#D#T#Q#K", 2), "<Dist> <Time> <Y> K\n");
    // AT points: one label per expression and point; beyond them the index is illegal.
    Plot& h = plot_of(PlotKinds::history, {"u"});
    // The dimension sets how many coordinates a point label shows: two here, so the z of the
    // points is left out.
    problem_->dimension = 2;
    h.at_points.push(DPoint3{0.5, 1, 0});
    h.at_points.push(DPoint3{2, 3, 0});
    EXPECT_EQ(prototype_of(h, "#R#I#E", 2), "<u(0.5,1)> <u(2,3)> \n");
    // One expression at two points makes two labels, so index 3 is already out of range.
    EXPECT_PRED2(contains, error_of([&] { prototype_of(h, "#3", 2); }), "Illegal Argument Index");
    // A vector's two components share their expression's label.
    Plot& v = plot_of(PlotKinds::vector, {"w"});
    // The plot has one name but two values per line, so index 2 must fall back on the same label
    // instead of raising.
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
    // Slot k of both arrays describes the same format. All the numbers differ, so a mix-up between
    // slots would show.
    for (int k = 0; k < 5; ++k) {
        p.picture_sizes[k] = sizes[k];
        p.picture_settings[k] = settings[k];
    }
    p.check_bmp();
    const std::vector<PageRecorder::Picture>& pics = page(p).pictures;
    // Five sizes are set but four pictures come out: the EMF, with size 100, is not among them.
    ASSERT_EQ(pics.size(), 4u);
    // The pictures are written by rising kind and not in slot order: EPS (500), SVG (300), PNG
    // (400), JPEG (200). The settings 5, 2, 1, 3 come from the same slots.
    const int kinds[4] = {2, 3, 4, 5}, want_sizes[4] = {500, 300, 400, 200},
              want_settings[4] = {5, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
        // The path has the padded list number 4 and then drawing 2. No extension is added at this
        // point.
        EXPECT_EQ(pics[k].path, dir + "/heat_04_2");
        EXPECT_EQ(pics[k].kind, kinds[k]);
        EXPECT_EQ(pics[k].size, want_sizes[k]);
        EXPECT_EQ(pics[k].setting, want_settings[k]);
    }
    Plot& q = plot_of(PlotKinds::contour, {"u"});
    // A single size is given, so a single picture is expected: the formats without a size are
    // skipped.
    q.picture_sizes[1] = 300;
    q.check_bmp();
    ASSERT_EQ(page(q).pictures.size(), 1u);
    EXPECT_EQ(page(q).pictures[0].kind, 3);
}

TEST_F(PrintFiles, ExportValuesAreCleanedToSinglePrecision) {
    auto& e = static_cast<DataExport&>(plot(PlotKinds::vtk));
    // This is the cutoff an export has when the problem sets none.
    EXPECT_EQ(e.cutoff, 1e-15);
    const float top = 1e37f;
    // Values beyond the limit are clamped and keep their sign, so 1e38 becomes 1e37 as a float.
    EXPECT_EQ(e.clean_value(1e38, 1), top);
    EXPECT_EQ(e.clean_value(-1e38, 1), -top);
    // The nearest float to 1e37 lies slightly below it; the exact double pins the limit to that
    // float.
    EXPECT_EQ(static_cast<double>(top), 9.999999933815813e36);
    EXPECT_EQ(e.clean_value(1e-20, 1), 0.0f);
    // "Below" is strict: the cutoff itself stays.
    EXPECT_EQ(e.clean_value(1e-15, 1), 1e-15f);
    // The second argument scales the cutoff: 1e-15 * 1000 = 1e-12, and 2e-15 is below that. With a
    // scale of 1 the value would have stayed.
    EXPECT_EQ(e.clean_value(-2e-15, 1000), 0.0f);
    EXPECT_EQ(e.clean_value(0.1, 1), 0.1f);
    // The setting is made before the next export is created, and that export starts with 1e-6 in
    // place of the default.
    problem_->SPCUTOFF = 1e-6;
    auto& f = static_cast<DataExport&>(plot(PlotKinds::vtk));
    EXPECT_EQ(f.cutoff, 1e-6);
    EXPECT_EQ(f.clean_value(1e-7, 1), 0.0f);
}

/// The drawn data of a plot on the plot mesh [0, 2]^2 (3 x 3 nodes).
class PrintTables : public PrintFiles {
protected:
    /// Values (rows 1 and 2) and vectors drawn per node; kept by the test,
    /// since their release may report.
    struct Drawn {
        DVector2 rows;
        DPoint2Vector arrows;
    };
    // Fills d and returns a plot whose mesh is in place. The caller's Drawn holds the data and
    // must stay alive while the plot is printed.
    Plot& drawn(PlotKind kind, const std::vector<std::string>& names, Drawn& d) {
        DVector2& rows = d.rows;
        DPoint2Vector& arrows = d.arrows;
        Plot& p = plot_of(kind, names);
        p.list_index = 5;
        PlotMesh* m = new PlotMesh(nullptr);
        mesh_testing::square_grid(*m, 3);
        plot_mesh_testing::identity_refs(*m);
        // The mesh is handed to the plot base, and the tests do not delete it.
        p.plotbase->pmesh = m;
        rows.Resize_rows(2, m->nnodes);
        for (int n = 1; n <= m->nnodes; ++n) {
            // Both rows are linear in x and y, so interpolation adds no error and the expected
            // text can be exact. At (1, 2) row 1 gives 1 + 1 + 4 = 6.
            rows[1][n] = 1 + m->pos[n].x + 2 * m->pos[n].y;
            rows[2][n] = -m->pos[n].x;
            // The arrows are pushed in node order, so arrow n belongs to node n.
            arrows.push(DPoint2{m->pos[n].y, -m->pos[n].x});
        }
        return p;
    }
};

TEST_F(PrintTables, AScalarGridTableHasAxesThenRows) {
    // The axis titles in the file come from this list.
    problem_->coordinate_list.append("X");
    problem_->coordinate_list.append("Y");
    Drawn d;
    Plot& p = drawn(PlotKinds::contour, {"u"}, d);
    // Three points in x and two in y over the box, held as xmin, ymin, xmax, ymax, give steps of 1
    // and 2. The row at y = 0 is then 1, 2, 3 and the row at y = 2 is 5, 6, 7.
    p.print_points[0] = 3;
    p.print_points[1] = 2;
    const double box[4] = {0, 0, 2, 2};
    BorrowedEvaluator ev(ctx_->index);
    p.print_2dplot(box, d.rows, 1, *ev);
    const std::string text = read_all(dir + "/heat.p05");
    // The first closing brace at a line end finishes the header. The body starts two characters
    // later, past the brace and the line break.
    const size_t body = text.find("}\n");
    ASSERT_NE(body, std::string::npos) << text;
    // Linear data: the interpolated values are exact.
    EXPECT_EQ(text.substr(body + 2),
              "\n X 3\n   0.0000000000   1.0000000000   2.0000000000\n"
              "\n Y 2\n   0.0000000000   2.0000000000\n"
              "\n DATA \n"
              "   1.0000000000   2.0000000000   3.0000000000\n\n"
              "   5.0000000000   6.0000000000   7.0000000000\n\n");
}

TEST_F(PrintTables, VectorsAndValuePairsTakeTheDefaultFormat) {
    Drawn d;
    Plot& v = drawn(PlotKinds::vector, {"w"}, d);
    v.print_points[0] = 2;
    v.print_points[1] = 1;  // one row: its step is 0, at the lower edge
    const double box[4] = {0, 1, 2, 2};
    BorrowedEvaluator ev(ctx_->index);
    // No FORMAT was given, so the default one is used. The arrow is (y, -x): (1, 0) at x = 0 and
    // (1, -2) at x = 2.
    v.print_vectorplot(box, d.arrows, *ev);
    const std::string text = read_all(dir + "/heat.p05");
    EXPECT_NE(text.find("}\n   0.0000000000    1.0000000000    1  0\n"
                        "   2.0000000000    1.0000000000    1  -2\n"),
              std::string::npos)
        << text;
    // The default is also stored in the plot, where later code can read it like a user's own
    // FORMAT.
    EXPECT_EQ(v.format.c_str(), std::string("#x #y   #1 #2"));

    // Two scalar rows: both values; a point beyond the mesh is the nearest
    // cell's, an exterior line under DROPOUT.
    Drawn e;
    Plot& c = drawn(PlotKinds::contour, {"u"}, e);
    c.list_index = 6;
    c.dropout = 1;
    c.print_points[0] = 2;
    c.print_points[1] = 1;
    // The box is flat in y and reaches from x = 1 to x = 3, one unit past the mesh. The outer
    // point continues the linear values of the nearest cell, 1 + 3 = 4 and -3, and is not held at
    // the edge values 3 and -2.
    const double wide[4] = {1, 0, 3, 0};
    c.print_2dplot(wide, e.rows, 2, *ev);
    const std::string pair = read_all(dir + "/heat.p06");
    EXPECT_NE(pair.find("}\n   1.0000000000    0.0000000000    2  -1\n"
                        "{ exterior:    3.0000000000    0.0000000000    4  -3 }\n"),
              std::string::npos)
        << pair;

    Drawn g;
    Plot& two = drawn(PlotKinds::contour, {"u", "v"}, g);
    // A scalar grid table takes one expression. A plot with two and a single row of data raises an
    // error.
    EXPECT_PRED2(contains, error_of([&] { two.print_2dplot(box, g.rows, 1, *ev); }),
                 "Too Many Table Functions");
}

TEST_F(PrintTables, ALineoutListsItsNodesAndIntegrals) {
    problem_->coordinate_list.append("X");
    Plot& p = plot_of(PlotKinds::elevation, {"u", "v}"});
    p.list_index = 1;
    // This asks for the integral line under each DATA title.
    p.integrate = 1;
    PlotMesh* m = new PlotMesh(nullptr);
    plot_mesh_testing::line_mesh(*m, 4);
    p.plotbase->pmesh = m;
    DVector2 curves;
    curves.Resize_rows(2, m->nnodes);
    for (int n = 1; n <= m->nnodes; ++n) {
        // The curves are 2x and 1 on [0, 1], and both integrate to 1. The integrals are passed in
        // by the test, so print_lineout just has to print them.
        curves[1][n] = 2 * m->pos[n].x;
        curves[2][n] = 1;
    }
    DVector integrals;
    integrals.create(2, 2);
    integrals[1] = 1;
    integrals[2] = 1;
    p.print_lineout(curves, integrals);
    const std::string text = read_all(dir + "/heat.p01");
    const size_t body = text.find("}\n");
    ASSERT_NE(body, std::string::npos) << text;
    // The nodes are listed once as the X axis and then one block follows for each curve. The label
    // "v}" appears as "v)", since the title is itself a comment in braces.
    EXPECT_EQ(text.substr(body + 2),
              "\n X  5\n   0.0000000000   0.2500000000   0.5000000000   0.7500000000"
              "   1.0000000000\n"
              "\n DATA { u }\n{ Integral=1.0000000000e+00 }\n"
              "   0.0000000000   0.5000000000   1.0000000000   1.5000000000   2.0000000000\n"
              "\n DATA { v) }\n{ Integral=1.0000000000e+00 }\n"
              "   1.0000000000   1.0000000000   1.0000000000   1.0000000000   1.0000000000\n");
    // With FORMAT: one line per node, the abscissa as the distance.
    Plot& q = plot_of(PlotKinds::elevation, {"u"});
    q.list_index = 2;
    // The two codes have no blank between them; the gap in the output comes from the number format
    // of the value.
    q.format.assign("#D#1");
    q.print_format = 1;
    PlotMesh* n = new PlotMesh(nullptr);
    plot_mesh_testing::line_mesh(*n, 2);
    q.plotbase->pmesh = n;
    DVector2 one;
    one.Resize_rows(1, n->nnodes);
    for (int k = 1; k <= n->nnodes; ++k) one[1][k] = 2 * n->pos[k].x;
    q.print_lineout(one, integrals);
    // Two cells give nodes at 0, 0.5 and 1, and 2x gives 0, 1 and 2.
    EXPECT_NE(read_all(dir + "/heat.p02")
                  .find("}\n   0.0000000000 0\n   0.5000000000 1\n   1.0000000000 2\n"),
              std::string::npos)
        << read_all(dir + "/heat.p02");
}

/// A netCDF writer that records its closing.
class ClosingCDF : public CDF {
public:
    // The counter belongs to the test and must outlive the writer.
    int* closed;
    explicit ClosingCDF(int* counter) : closed(counter) {}
    // The base close is not called, as no file was ever opened here.
    void close() override { ++*closed; }
};

TEST_F(PrintFiles, OnlyCDFExportsThatRanAreClosed) {
    int closed_origin = 0, closed_replica = 0, closed_other = 0;
    // These exports live in the problem's list, which outlives the fixture's
    // drawing maker: they get no drawing.
    set_plot_drawing_maker(nullptr);
    auto add = [&](PlotKind kind) -> DataExport& {
        auto* e = new DataExport(kind, &slot_);
        const int n = Plot::push(problem_->plot_list, e);
        // The number returned by the push is recorded as well, so that the problem's list of
        // exports leads to this plot.
        problem_->export_numbers.push(static_cast<uint16_t>(n));
        return *e;
    };
    DataExport& origin = add(PlotKinds::cdf);
    origin.cdf = new ClosingCDF(&closed_origin);
    // This writer is on the stack and shared, standing for one that a replica borrows from its
    // origin.
    ClosingCDF borrowed(&closed_replica);
    DataExport& replica = add(PlotKinds::cdf);
    // Having an origin is what marks the export as a borrower. Closing through it would close the
    // shared writer a second time.
    replica.origin = &origin;
    replica.cdf = &borrowed;
    add(PlotKinds::cdf);  // never ran: no writer
    // A writer is attached to an export of another kind to show that the kind is tested and not
    // just the presence of a writer.
    DataExport& vtk = add(PlotKinds::vtk);
    vtk.cdf = new ClosingCDF(&closed_other);
    DataExport::close_cdf_files(*problem_);
    EXPECT_EQ(closed_origin, 1);
    EXPECT_EQ(closed_replica, 0);
    EXPECT_EQ(closed_other, 0);
    // The writer stays with its plot.
    EXPECT_NE(origin.cdf, nullptr);
    // The export stays in the problem's list after borrowed is gone, so the pointer is cleared
    // before the test ends.
    replica.cdf = nullptr;
}

TEST_F(PrintFiles, ExportsDispatchByKind) {
    const struct {
        PlotKind kind;
        const char* writer;
    } cases[] = {{PlotKinds::cdf, "DataExport::cdf_export"},
                 {PlotKinds::tecplot, "DataExport::tecp_export"},
                 {PlotKinds::transfer, "TRANSFER EXPORT WITHOUT A MESH"},
                 {PlotKinds::vtk, "DataExport::vtk_export"},
                 {PlotKinds::vtklin, "DataExport::vtklin_export"}};
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        Plot& p = plot(c.kind);
        // Without a mesh the mesh exports write nothing; TRANSFER raises.
        const std::string error = error_of([&] { p.do_plot(true, *e, *f); });
        if (c.kind != PlotKinds::transfer)
            EXPECT_EQ(error, "");
        else
            EXPECT_PRED2(contains, error, std::string(c.writer));
        // Set-up ran first: it numbers the export.
        EXPECT_EQ(p.draw_count, 1);
    }
    // A kind the exports do not know writes nothing.
    DataExport other(PlotKinds::contour, &slot_);
    other.do_plot(true, *e, *f);
    // The drawing count stays 0, so an unknown kind is turned away before the set-up that numbers
    // an export.
    EXPECT_EQ(other.draw_count, 0);
}

TEST_F(PrintFiles, RestartExportsNameTheirFiles) {
    // g is a global unknown declared between the fields u and v.
    problem_->variables.resize(4);
    // Variables are numbered from 1, so entry 0 is empty and the vector has one place more than
    // there are variables.
    const char* names[4] = {"", "u", "g", "v"};
    for (int k = 1; k <= 3; ++k) {
        problem_->variables[k].name.assign(names[k]);
        problem_->variables[k].global = k == 2;
    }
    problem_->variable_count = 3;
    problem_->region_count = 2;
    BorrowedEvaluator e(ctx_->index), f(ctx_->index);
    // Each RESTART export numbers its file; the writer is reached with it.
    auto& r = static_cast<DataExport&>(plot(PlotKinds::restart));
    // Without a plot base the writer raises an error after the name has been built, so the
    // numbering can be checked without writing a file.
    r.plotbase = nullptr;
    for (int k = 1; k <= 3; ++k) {
        EXPECT_PRED2(contains, error_of([&] { r.do_plot(true, *e, *f); }),
                     "TRANSFER EXPORT WITHOUT A MESH");
        EXPECT_EQ(r.draw_count, k);
        // The number in the file name follows draw_count, which rises although the write failed
        // each time.
        EXPECT_EQ(r.file_name.c_str(), "heat_restart_" + std::to_string(k) + ".xfr");
    }
    // The run-end restart keeps the name its caller gave.
    DataExport end(PlotKinds::restart, &slot_);
    end.file_name.assign("heat_restart.xfr");
    // Calling restart_export directly goes round the numbering in do_plot, so the given name
    // survives.
    EXPECT_PRED2(contains, error_of([&] { end.restart_export(*e); }),
                 "TRANSFER EXPORT WITHOUT A MESH");
    EXPECT_EQ(end.file_name.c_str(), std::string("heat_restart.xfr"));
    // Field variables, then globals; each its own form in every region.
    ASSERT_EQ(end.expr_names.count, 3);
    EXPECT_EQ(std::string(end.expr_names[1].c_str()) + end.expr_names[2].c_str() +
                  end.expr_names[3].c_str(),
              "uvg");
    EXPECT_EQ(end.exprs[3]->op, TreeOp::globalvar);
    // g is third in the export but keeps its own variable number 2: the new order changes the
    // listing and not the references.
    EXPECT_EQ(end.exprs[3]->index, 2);
    ASSERT_EQ(end.region_exprs.count, 3);
    // The outer index is the expression and the inner one the region, so this is v with one tree
    // for each of the two regions. Its variable number is 3.
    EXPECT_EQ(end.region_exprs[2].count, 2);
    EXPECT_EQ(end.region_exprs[2][2]->op, TreeOp::varble);
    EXPECT_EQ(end.region_exprs[2][2]->index, 3);
    // An eigenvalue run: one file per mode, "lambda" after the variables.
    problem_->eigen = true;
    problem_->MODES = 3;
    SolutionSet* none = nullptr;
    // The slots are numbered from 1 like the modes, so three modes need four entries. Mode 1 alone
    // gets a solution set, as the error stops the run there.
    problem_->mode_solutions.assign(4, none);
    SolutionSet set;
    problem_->mode_solutions[1] = &set;
    EXPECT_PRED2(contains, error_of([&] { end.restart_export(*e); }),
                 "TRANSFER EXPORT WITHOUT A MESH");
    // The mode name is built from the job name and replaces the one given earlier.
    EXPECT_EQ(end.file_name.c_str(), std::string("heat_mode1_restart.xfr"));
    // The current mode is set before the write, and the error leaves it at 1.
    EXPECT_EQ(problem_->eigenmode, 1);
    // The lists were built again and not extended: three variables and lambda make 4, where
    // appending to the earlier call's names would give 7.
    ASSERT_EQ(end.expr_names.count, 4);
    EXPECT_EQ(end.expr_names[4].c_str(), std::string("lambda"));
    EXPECT_EQ(end.exprs[4]->op, TreeOp::Rlambda);
}

}  // namespace
