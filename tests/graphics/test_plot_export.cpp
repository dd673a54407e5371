// Pictures of a plot page: the EPS and SVG texts of the display-list ops,
// the mapping and clipping of each list, the errors of ops without a
// rendering, and the files read back by outside readers (gs, xmllint,
// rsvg-convert).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Drawing.h"
#include "CommandOutput.h"
#include "PageList.h"
#include "plot/Palette.h"
#include "PlotExport.h"
#include "runtime/RTException.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode so that line ends and high bytes stay as written. A file
// that cannot be opened gives an empty string, which then fails the text checks of the caller.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches are counted too.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

/// Runs a shell command; its exit status, with stdout and stderr in `output`.
int run(const std::string& command, std::string& output) {
    const int status = run_command(command, output);
    // A command that could not be run or was ended by a signal gives -1, which no normal exit
    // status can equal.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A shell word holding any text.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes, so the word is closed, an
            // escaped quote is added, and the word is opened again: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

/// A page whose lists are filled by the test, written in a temporary folder
/// with the export viewports set, as the drawing's export does.
class PlotExportTest : public testing::Test {
protected:
    void SetUp() override {
        process_palette().init(7);
        // mkdtemp writes the final name over the six X characters, so the pattern must be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/vantrel_export_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    /// Draws into the data list (or another), then makes it the shown picture.
    void draw(const std::function<void(DrawList&)>& body, int n = 1) {
        DrawList& list = *page_.list(n);
        body(list);
        // The writer reads the shown ops, so without this swap the new drawing would be missing
        // from the file. Only this one list is swapped.
        list.swap();
    }
    // Writes the page as EPS at a height of three quarters of the width, 800 by 600 by default,
    // and returns the text. The export areas are set only around the write, so the page returns to
    // whole-page viewports for the next use.
    std::string eps(int width = 800, int pen = 1) {
        PlotExport writer(width, width * 3 / 4, pen);
        page_.set_export_viewports();
        writer.eps_page(name().c_str(), &page_);
        page_.restore_viewports();
        return slurp(name() + ".eps");
    }
    std::string svg(int width = 800, int pen = 1) {
        PlotExport writer(width, width * 3 / 4, pen);
        page_.set_export_viewports();
        writer.svg_page(name().c_str(), &page_);
        page_.restore_viewports();
        return slurp(name() + ".svg");
    }
    /// The lines of the data list's part of an EPS file, between its
    /// "gsave" and "grestore".
    static std::string first_list(const std::string& file) {
        // The line breaks in both patterns matter: the prolog also contains gsave and grestore,
        // but never directly before a line end, so these searches pass over it.
        const size_t a = file.find("gsave\n");
        const size_t b = file.find("grestore\n");
        if (a == std::string::npos || b == std::string::npos) return "";
        // The 9 is the length of "grestore\n", which keeps the closing line in the result.
        return file.substr(a, b + 9 - a);
    }
    std::string name() const { return folder_ + "/" + base_; }

    std::string folder_;
    std::string base_ = "page";
    PageList page_;
};

// The expected prolog, compared character by character. Its last line moves the origin by 40 both
// ways, which is why the bounding box starts at 40 40.
const char* const eps_prolog =
    "%%BeginProlog\n"
    "/S {gsave       % h cx (string) angle S % prints rotated string\n"
    "    currentpoint translate rotate\n"
    "    dup 4 1 roll\n"
    "    stringwidth pop\n"
    "    mul neg\n"
    "    exch neg\n"
    "    moveto\n"
    "    show\n"
    "    grestore } bind def\n"
    "/LS {lineto stroke} bind def\n"
    "/L {lineto} bind def\n"
    "/M {moveto} bind def\n"
    "/C {setrgbcolor} bind def\n"
    "/F {exch findfont exch scalefont setfont} bind def\n"
    "/N {newpath moveto} bind def\n"
    "/CF {closepath fill} bind def\n"
    "% to force outline: /CF {closepath gsave fill grestore stroke} bind def\n"
    "/CS {closepath stroke} bind def\n"
    "%%EndProlog\n"
    "40 40 translate\n";

TEST_F(PlotExportTest, EpsPageFromTheDrawingsExport) {
    Drawing d;
    d.page->DataList->line(0.1f, 0.1f, 0.9f, 0.9f);
    d.page->FooterList->line(0, 0.5f, 1, 0.5f);
    d.page->swap();
    d.export_page(name().c_str(), 2, 800, 1);
    const std::string file = slurp(name() + ".eps");
    // The box is the 800 x 600 picture moved by the margin of 40, so it ends at 840 and 640.
    const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Vantrel8\n%%Title: " + name() +
                             ".eps\n%%BoundingBox: 40 40 840 640\n%%EndComments\n" + eps_prolog;
    EXPECT_EQ(file.substr(0, head.size()), head);
    // Two lists that exist and have blocks, each in its own graphics state.
    EXPECT_EQ(occurrences(file, "gsave\n1 setlinewidth\n"), 2u);
    EXPECT_EQ(occurrences(file, "grestore\n"), 2u);
    EXPECT_TRUE(file.ends_with("grestore\nshowpage\n% END\n"));
    // The viewports are back to the whole page.
    EXPECT_EQ(d.page->DataList->x1, 1.0f);
    // Another kind writes nothing.
    d.export_page((name() + "x").c_str(), 4, 800, 1);
    EXPECT_FALSE(fs::exists(name() + "x.eps") || fs::exists(name() + "x.svg"));
}

TEST_F(PlotExportTest, ListMappingOnAnExportedPage) {
    page_.set_export_viewports();
    PlotExport w(800, 600, 1);
    w.set_viewport(page_.DataList);
    // Data list area 0.02..0.66 by 0.09..0.94 of 800 x 600.
    EXPECT_EQ(w.left, 16);
    EXPECT_EQ(w.bottom, 546);
    EXPECT_EQ(w.right, 16 + 512);
    EXPECT_EQ(w.top, 546 - 510);
    EXPECT_EQ(w.sx, 512);
    EXPECT_EQ(w.sy, 510);
    // Setting the viewport also stores the pixel origin in the list itself, not just in the
    // writer.
    EXPECT_EQ(page_.DataList->pixel_ox, 16);
    EXPECT_EQ(page_.DataList->pixel_oy, 546);
    bool visible = false;
    LPoint p = w.map_point(SPoint{0.5f, 0.5f}, &visible);
    EXPECT_TRUE(visible);
    // List coordinates grow upwards and pixel rows downwards, so y is subtracted from the bottom:
    // 546 - 0.5 * 510 = 291.
    EXPECT_EQ(p.x, 16 + 256);
    EXPECT_EQ(p.y, 546 - 255);

    // Zoomed in twice about the centre: a quarter of the list fills its area.
    page_.DataList->view.zoom_in(0.5f, 0.5f);
    w.set_viewport(page_.DataList);
    // One zoom halves the visible span, so the whole list is now 1024 pixels wide. Its origin
    // moves left by 0.25 * 1024 = 256, which puts the view's left edge at pixel 16 again.
    EXPECT_EQ(w.sx, 1024);
    EXPECT_EQ(w.ox, 16 - 256);
    EXPECT_FLOAT_EQ(w.vx0, 0.25f);
    EXPECT_FLOAT_EQ(w.vx1, 0.75f);
    p = w.map_point(SPoint{0.25f, 0.25f}, &visible);
    // A point exactly on the edge of the view counts as visible; 0.2 lies left of the edge at 0.25
    // and does not.
    EXPECT_TRUE(visible);
    EXPECT_EQ(p.x, 16);
    EXPECT_EQ(p.y, 546);
    w.map_point(SPoint{0.2f, 0.5f}, &visible);
    EXPECT_FALSE(visible);

    // A polyline whose first segment leaves the view starts at its first
    // point and ends on the border; one that re-enters starts again there.
    page_.DataList->view.init();
    w.set_viewport(page_.DataList);
    SPointVector line("line", ThreadIndex(-1));
    for (SPoint q :
         {SPoint{0.5f, 0.5f}, SPoint{1.5f, 0.5f}, SPoint{1.5f, 0.25f}, SPoint{0.5f, 0.25f}}) {
        line.push(q);
    }
    w.clip_polyline(line);
    // The middle segment lies wholly at x = 1.5 and disappears. What remains is start, exit at the
    // border, entry at the border and end, with x of 272, 528, 528 and 272.
    ASSERT_EQ(w.pixels.length, 4);
    EXPECT_EQ(w.pixels[1].x, 16 + 256);
    EXPECT_EQ(w.pixels[2].x, 16 + 512);
    EXPECT_EQ(w.pixels[3].x, 16 + 512);
    EXPECT_EQ(w.pixels[4].x, 16 + 256);
    // Mapping without clipping keeps the outside points: x = 1.5 becomes 16 + 768, beyond the
    // right border at 528.
    w.map_points(line);
    EXPECT_EQ(w.pixels.length, 4);
    EXPECT_EQ(w.pixels[2].x, 16 + 768);

    // The corners may reach past the list. Clamping pulls the right side back to 528 and the lower
    // side to 546, but leaves the two sides already inside.
    LRect2 r = w.map_rect(0.75f, 0.8f, 1.5f, -0.5f);
    EXPECT_EQ(r.xmin, 16 + 384);
    EXPECT_EQ(r.ymin, 546 - 408);
    EXPECT_TRUE(w.clamp_rect(r));
    EXPECT_EQ(r.xmax, 528);
    EXPECT_EQ(r.ymax, 546);
    r = w.map_rect(1.2f, 0.1f, 1.5f, 0.2f);
    // A rectangle wholly outside has nothing left after clamping, which the false result reports.
    EXPECT_FALSE(w.clamp_rect(r));
}

TEST_F(PlotExportTest, LineWidthsInSinglePrecision) {
    struct Case {
        int width, pen, expected;
    };
    // q = 800.499 / 1024 = 0.78173733: 1 stays 1, 4 becomes 3.
    for (const Case& c :
         {Case{800, 1, 1}, Case{800, 4, 3}, Case{800, 0, 1}, Case{2048, 3, 6}, Case{1024, 2, 2}}) {
        PlotExport w(c.width, c.width * 3 / 4, c.pen);
        // The width scales with the picture: at 2048 pixels, 3 * 2048.499 / 1024 = 6.001 gives 6.
        // A width of 0 still gives 1.
        EXPECT_EQ(w.line_width(c.pen), c.expected) << c.width << " " << c.pen;
    }
    draw([](DrawList& l) { l.line(0.1f, 0.1f, 0.2f, 0.2f); });
    EXPECT_NE(eps(800, 4).find("gsave\n3 setlinewidth\n"), std::string::npos);
}

/// One list's drawing and what its EPS part must and must not hold.
struct EpsCase {
    // Shown in the trace when a check fails, so it should say what the case is about.
    const char* name;
    std::function<void(DrawList&)> body;
    // Every one of these texts must occur in the data list's part of the file, in any order; none
    // of those in absent may.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST_F(PlotExportTest, EpsOps) {
    SPointVector outside("outside", ThreadIndex(-1));
    // Both points lie to the right of the list, so the whole polyline can be dropped.
    outside.push(SPoint{1.2f, 0.1f});
    outside.push(SPoint{1.5f, 0.9f});
    SPointVector tri("tri", ThreadIndex(-1));
    for (SPoint q : {SPoint{0, 0}, SPoint{0.5f, 1}, SPoint{1, 0}}) tri.push(q);
    const std::vector<EpsCase> cases = {
        {"colour once for two lines of one pen",
         [](DrawList& l) {
             // Index 4 is 255, 165, 0 in the palette, written as the fractions 1.00 0.65 0.00. In
             // EPS y grows upwards, so the data area runs from 54 to 564 and from 16 to 528.
             l.pencolor(4);
             l.line(0, 0, 1, 1);
             l.line(0, 1, 1, 0);
         },
         {"1.00 0.65 0.00 C\n16 54 M 528 564 LS\n16 564 M 528 54 LS\n"},
         {}},
        {"no colour before the first colour op",
         [](DrawList& l) { l.line(0, 0, 1, 1); },
         {"gsave\n1 setlinewidth\n16 54 M 528 564 LS\ngrestore\n"},
         {" C\n"}},
        {"draws are stroked before the list ends",
         [](DrawList& l) {
             // Draws only extend a path, so a path still open when the list ends needs a closing
             // stroke or it would not be painted.
             l.move(0, 0);
             l.draw(1, 1);
             l.draw(1, 0);
         },
         {"16 54 M\n528 564 L\n528 54 L\nstroke\ngrestore\n"},
         {}},
        {"a move flushes the pending stroke",
         [](DrawList& l) {
             // Starting a new position with a path pending must stroke that path first. The
             // midpoint is 16 + 256 = 272 and 54 + 255 = 309.
             l.move(0, 0);
             l.draw(0.5f, 0.5f);
             l.move(1, 1);
         },
         {"272 309 L\nstroke\n528 564 M\n"},
         {}},
        {"a draw entering the view moves to the border first",
         [](DrawList& l) {
             // The move is written even outside the view, at 16 - 512 = -496. The draw then adds a
             // second move to the border at 16, so the stroke covers only the visible half.
             l.move(-1, 0.5f);
             l.draw(0.5f, 0.5f);
         },
         {"-496 309 M\n16 309 M\n272 309 L\nstroke\n"},
         {}},
        {"a draw outside the view writes nothing",
         [](DrawList& l) {
             l.move(1.5f, 0.5f);
             l.draw(2, 0.5f);
         },
         {},
         {" L\n", "stroke"}},
        {"a polyline outside on one side writes nothing",
         [&](DrawList& l) {
             // The colour is written only when something is drawn with it, so this dropped
             // polyline leaves no colour line behind either.
             l.pencolor(3);
             l.poly_op(DLpoly, outside);
         },
         {"gsave\n1 setlinewidth\ngrestore\n"},
         {}},
        {"polyline and polygon",
         [&](DrawList& l) {
             // The first index is the pen, red, used for the polyline; the second is the brush,
             // green, used for the fill.
             l.color(3, 6);
             l.poly_op(DLpoly, tri);
             l.poly_op(DLpolyfill, tri);
         },
         {"1.00 0.00 0.00 C\n16 54 M\n272 564 L\n528 54 LS\n",
          "0.00 1.00 0.00 C\n16 54 N\n272 564 L\n528 54 L\nCF\n"},
         {}},
        {"rectangles are clamped to the list's area",
         [](DrawList& l) {
             l.brushcolor(8);
             // The sides at 2 are cut back to 528 and 564. The last rectangle would start at 16 +
             // 3 * 512 = 1552, so that number must not appear.
             l.rect_op(DLrect, SRect2{0.5f, 0.5f, 2, 2});
             l.rect_op(DLrectfill, SRect2{0, 0, 0.5f, 0.5f});
             l.rect_op(DLrect, SRect2{3, 3, 4, 4});
         },
         {"272 564 N 528 564 L 528 309 L 272 309 L CS\n",
          "0.00 0.00 1.00 C\n16 309 N 272 309 L 272 54 L 16 54 L CF\n"},
         {"1552"}},
        {"pen widths are written when they change",
         [](DrawList& l) {
             // Width 4 becomes 3 at this picture size. The repeated op writes nothing, and neither
             // does the pen style.
             l.penwidth(4);
             l.penwidth(4);
             l.penstyle(2);
             l.penwidth(1);
         },
         {"1 setlinewidth\n3 setlinewidth\n1 setlinewidth\ngrestore\n"},
         {"3 setlinewidth\n3 setlinewidth"}},
        {"colorop6: one index for both, width in the top byte",
         [](DrawList& l) {
             // The word holds width 4 in its top byte and colour 4 below. The second word has a
             // zero width byte, which gives line width 1; its colour is not written, as nothing is
             // drawn after it.
             l.put_op(DLcolorop6, 1);
             l.put((4u << 24) | 4u);
             l.line(0, 0, 1, 1);
             l.put_op(DLcolorop6, 1);
             l.put(5u);
         },
         {"3 setlinewidth\n1.00 0.65 0.00 C\n16 54 M 528 564 LS\n1 setlinewidth\n"},
         {}},
        {"fonts by family and the text with its colour",
         [](DrawList& l) {
             // The last font argument is the number of text lines that fill the area, so 510 / 20
             // = 25.5 is cut to 25.
             l.txfont(2, 0, 0, 20);
             l.txfont(0, 0, 0, 7.5f);
             l.txcenter(0.5f, 1);
             l.txcolor(4, 0);
             l.move(0.5f, 0.5f);
             // Parentheses and backslashes delimit or escape PostScript strings, so each gets a
             // backslash. The text colour appears only here, directly before the text, not at the
             // txcolor op.
             l.print("a(b)\\c");
         },
         // Area height 510: 510 / 20 and 510 / 7.5 text lines.
         {"/Times-Roman 25 F\n/Helvetica 68 F\n",
          "272 309 M\n1.00 0.65 0.00 C\n54 0.50 (a\\(b\\)\\\\c) 0 S\n"},
         {}},
        {"rotated text and bytes outside the printable range",
         [](DrawList& l) {
             l.txfont(1, 3, 90, 10);
             l.move(0, 0);
             // Bytes outside the printable range are written as three octal digits: a newline as
             // 012 and 0xe9, which is 233, as 351. The angle of 90 from the font op comes last,
             // before S.
             l.print("x\n\xe9");
         },
         {"0 0.00 (x\\012\\351) 90 S\n"},
         {}},
        {"clip window and unclip",
         [](DrawList& l) {
             l.move(0, 0);
             l.draw(1, 1);
             // The pending path is stroked before the clip path starts. Unlike drawn rectangles,
             // the clip window is not cut to the area: its right side is 16 + 2 * 512 = 1040.
             l.rect_op(DLclipwin, SRect2{0, 0, 2, 1});
             l.unclip();
         },
         {"stroke\n16 564 N 1040 564 L 1040 54 L 16 54 L closepath clip newpath\n"},
         {}},
        {"skipped ops and the plot map",
         [](DrawList& l) {
             // None of these ops writes anything, yet their operands must be stepped over
             // correctly for the line at the end to be read.
             l.setplotmap(9, 1, 2, 3, 4);
             l.glbegin(1);
             l.put_op(DLglEnd, 0);
             l.put_op(DLstartplot, 1);
             l.put(1);
             l.floodp(3, 1, 1);
             l.print("");
             l.line(0, 0, 1, 1);
         },
         {"gsave\n1 setlinewidth\n16 54 M 528 564 LS\ngrestore\n"},
         {}},
        {"an op above 52 ends the list",
         [](DrawList& l) {
             l.line(0, 0, 1, 1);
             // The list stops at this op but is still closed with grestore, and the line drawn
             // after it must not appear.
             l.put_op(60, 0);
             l.line(0, 1, 1, 0);
         },
         {"16 54 M 528 564 LS\ngrestore\n"},
         {"528 54"}},
    };
    for (const EpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in the shown ops, so each case is judged on its own
        // drawing.
        page_.DataList->clear();
        draw(c.body);
        const std::string part = first_list(eps());
        for (const std::string& s : c.present) EXPECT_NE(part.find(s), std::string::npos) << part;
        for (const std::string& s : c.absent) EXPECT_EQ(part.find(s), std::string::npos) << part;
    }
    // The plot map is still there although the last case cleared the list and set no map, so
    // clearing removes ops but keeps these values.
    EXPECT_EQ(page_.DataList->map_flags, 9);
    EXPECT_EQ(page_.DataList->map_yrange, 4.0f);
}

TEST_F(PlotExportTest, ColourStateStartsAgainInEveryList) {
    // The data list leaves orange as the last colour written; the label
    // list's first line of the same index writes it again. The text colour
    // fractions of the data list are kept for the label list's text.
    draw([](DrawList& l) {
        // Red is set but no text is printed in this list; the label list below prints without
        // setting a text colour.
        l.txcolor(3, 0);
        l.pencolor(4);
        l.line(0, 0, 1, 1);
    });
    draw(
        [](DrawList& l) {
            l.pencolor(4);
            l.line(0, 0, 1, 1);
            l.move(0, 0);
            l.print("t");
        },
        2);
    const std::string file = eps();
    const size_t second = file.find("gsave", file.find("grestore"));
    ASSERT_NE(second, std::string::npos);
    const std::string label = file.substr(second);
    // The label area starts at 0.66 * 800 = 528, so these coordinates can only belong to the label
    // list's line; the data list's line starts at 16 54.
    EXPECT_NE(label.find("1.00 0.65 0.00 C\n528 54 M"), std::string::npos) << label;
    // Red was set only in the data list, so this shows the text colour carried over into the next
    // list.
    EXPECT_NE(label.find("1.00 0.00 0.00 C\n0 0.00 (t) 0 S\n"), std::string::npos) << label;
}

TEST_F(PlotExportTest, IllegalOpsRaiseAndLeaveTheFileClosed) {
    struct Case {
        int op;
        int count;
        const char* eps;
        const char* svg;
    };
    const Case cases[] = {
        {DLarc, 6, "Illegal EPS arc", "Illegal SVG arc"},
        {DLmovep, 2, "Illegal EPS movep", "Illegal SVG movep"},
        {DLellipsefill, 4, "Illegal EPS ellipsefill", "Illegal SVG ellipsefill"},
        {DLflood, 3, "Illegal EPS flood", "Illegal SVG flood"},
        {DLputimage, 0, "Illegal EPS putimage", "Illegal SVG putimage"},
        {DLclipwinp, 4, "Illegal EPS clipwinp", "SVG clipwinp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eps);
        page_.DataList->clear();
        draw([&](DrawList& l) {
            l.line(0, 0, 1, 1);
            l.put_op(c.op, c.count);
            // Zeros fill the declared operand count, so the op is complete and the error comes
            // from its code, not from missing data.
            for (int k = 0; k < c.count; ++k) l.put(0);
        });
        // Kind 2 runs the EPS writer and kind 3 the SVG writer, each on a fresh object so that no
        // open file carries over.
        for (int kind : {2, 3}) {
            PlotExport writer(800, 600, 1);
            try {
                if (kind == 2) {
                    writer.eps_page(name().c_str(), &page_);
                } else {
                    writer.svg_page(name().c_str(), &page_);
                }
                // Reached only when the writer returns normally, which counts as a failure here.
                ADD_FAILURE() << "no error";
            } catch (const RTException& e) {
                EXPECT_EQ(e.category, 1);
                EXPECT_STREQ(e.message.get(), kind == 2 ? c.eps : c.svg);
            }
            // Both file pointers must be null after the exception, so the writer has closed its
            // file before the error leaves it.
            EXPECT_EQ(writer.eps, nullptr);
            EXPECT_EQ(writer.svg, nullptr);
        }
        // Closed as far as written: the ops before the bad one are there.
        EXPECT_NE(slurp(name() + ".eps").find("LS\n"), std::string::npos);
        EXPECT_NE(slurp(name() + ".svg").find("<line"), std::string::npos);
    }
}

TEST_F(PlotExportTest, UncreatableFilesWriteNothing) {
    draw([](DrawList& l) { l.line(0, 0, 1, 1); });
    // The folder in this name does not exist. The writers must return without an exception and
    // must not create it.
    base_ = "missing/page";
    PlotExport writer(800, 600, 1);
    writer.eps_page(name().c_str(), &page_);
    writer.svg_page(name().c_str(), &page_);
    EXPECT_FALSE(fs::exists(folder_ + "/missing"));
}

TEST_F(PlotExportTest, DamagedCountsStopAtTheEndOfTheChain) {
    draw([](DrawList& l) {
        l.line(0, 0, 1, 1);
        // In the long form the operand count stands in a word of its own. Here it claims
        // 2147483647 operands while one follows, so the reader has to stop where the data ends and
        // still finish the file properly.
        l.put(DLpoly | DrawList::long_form);
        l.put(0x7fffffffu);  // far more operands than the chain holds
        l.put(0);
    });
    EXPECT_NE(eps().find("LS\ngrestore\n"), std::string::npos);
    EXPECT_NE(svg().find("</svg>\n"), std::string::npos);
}

TEST_F(PlotExportTest, SvgHeaderAndOps) {
    SPointVector zigzag("zigzag", ThreadIndex(-1));
    for (SPoint q : {SPoint{0.2f, 0.2f}, SPoint{0.4f, 0.8f}, SPoint{1.5f, 0.8f}, SPoint{1.5f, 0.2f},
                     SPoint{0.6f, 0.2f}}) {
        zigzag.push(q);
    }
    draw([&](DrawList& l) {
        // Pen index 4 is orange and brush index 8 is blue, giving the stroke and fill colours
        // expected below.
        l.color(4, 8);
        l.line(0, 0, 1, 1);
        l.penwidth(4);
        l.move(0, 0);
        l.draw(0.5f, 0.5f);
        l.poly_op(DLpoly, zigzag);
        l.poly_op(DLpolyfill, zigzag);
        // The corners are given in reverse order and must be sorted first: the result starts at
        // 16, 291 and measures 256 by 255, the same as the filled rectangle after it.
        l.rect_op(DLrect, SRect2{0.5f, 0.5f, 0, 0});
        l.rect_op(DLrectfill, SRect2{0, 0, 0.5f, 0.5f});
        l.rect_op(DLclipwin, SRect2{0, 0, 0.5f, 0.5f});
        l.unclip();
        l.txfont(2, 0, 0, 10);
        l.txcenter(0.5f, 0);
        l.txcolor(3, 0);
        l.move(0.5f, 0.5f);
        l.print("mid & <end>");
        l.txfont(1, 0, 90, 10);
        l.txcenter(1, 0.5f);
        // No move comes before this text, so it starts from the same point as the last one.
        // Vertical centring shifts it by half the font size of 51, from 291 to 316.
        l.print("up");
        l.txfont(0, 0, 0, 10);
        l.txcenter(0, 0);
        // The quotes become entities, the tab a blank and the byte 0xff a question mark.
        l.print("\"q\"\t\xff");
    });
    const std::string file = svg();
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n"
        "  \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
        "\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"\n"
        "     xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
        "     width=\"800\" height=\"600\">\n";
    EXPECT_EQ(file.substr(0, head.size()), head);
    EXPECT_TRUE(file.ends_with("</svg>\n"));
    const std::vector<std::string> present = {
        "<line x1=\"16\" y1=\"546\" x2=\"528\" y2=\"36\" style=\"stroke:#ffa500; \" />\n",
        "<line x1=\"16\" y1=\"546\" x2=\"272\" y2=\"291\" style=\"stroke:#ffa500;  "
        "stroke-width:3; \" />\n",
        // In, in, out across the border, back in across it, in: five points.
        "<polyline stroke=\"#ffa500\" fill=\"none\" points=\"118,444 \n220,138 \n528,138 \n"
        "528,444 \n323,444 \n\"  />\n",
        "<polygon stroke=\"#ffa500\" fill=\"#0000ff\" points=\"118,444 \n",
        "<rect x=\"16\" y=\"291\" width=\"256\" height=\"255\" stroke=\"#ffa500\" fill=\"none\" "
        "/>\n",
        "<rect x=\"16\" y=\"291\" width=\"256\" height=\"255\" stroke=\"#ffa500\" "
        "fill=\"#0000ff\" />\n",
        "<text x=\"272\" y=\"291\" style=\"fill:#ff0000; text-anchor:middle; "
        "font-family:Courier; font-size:51px; \">\nmid &amp; &lt;end&gt;</text>\n",
        "<text x=\"272\" y=\"316\" transform=\"rotate(-90,272,316)\" style=\"fill:#ff0000; "
        "text-anchor:end; font-family:Times; font-size:51px; \">\nup</text>\n",
        "font-family:Arial; font-size:51px; \">\n&quot;q&quot; ?</text>\n",
    };
    for (const std::string& s : present) EXPECT_NE(file.find(s), std::string::npos) << s << file;
    // The zigzag leaves the area and returns along the border, and must still come out as one
    // polyline rather than two.
    EXPECT_EQ(occurrences(file, "<polyline"), 1u);
}

TEST_F(PlotExportTest, SvgColoursStartBlackInEveryList) {
    draw([](DrawList& l) {
        l.pencolor(4);
        l.line(0, 0, 1, 1);
    });
    // List 3 sets no colour, so its line must be black although the data list before it ended with
    // orange.
    draw([](DrawList& l) { l.line(0, 0, 1, 1); }, 3);
    const std::string file = svg();
    EXPECT_EQ(occurrences(file, "stroke:#ffa500"), 1u);
    EXPECT_EQ(occurrences(file, "stroke:#000000"), 1u);
}

/// A page with every kind of output, with texts that need escaping.
void draw_rich_page(PageList& page) {
    SPointVector tri("tri", ThreadIndex(-1));
    // The tip at y = 1.2 lies above the list, so both the fill and the outline have to cope with a
    // point outside.
    for (SPoint q : {SPoint{0.1f, 0.1f}, SPoint{0.5f, 1.2f}, SPoint{0.9f, 0.1f}}) tri.push(q);
    DrawList& data = *page.DataList;
    data.rect_op(DLclipwin, SRect2{0, 0, 1, 1});
    data.color(4, 7);
    data.rect_op(DLrect, SRect2{0, 0, 1, 1});
    data.rect_op(DLrectfill, SRect2{0.1f, 0.1f, 0.3f, 0.3f});
    data.poly_op(DLpolyfill, tri);
    data.poly_op(DLpoly, tri);
    data.penwidth(3);
    data.move(0, 0);
    data.draw(0.5f, 0.7f);
    data.draw(1.4f, 0.2f);
    data.unclip();
    data.txfont(2, 0, 30, 12);
    data.txcenter(0.5f, 0.5f);
    data.txcolor(3, 0);
    data.move(0.5f, 0.5f);
    // Mixes PostScript delimiters, markup characters, a newline, a two-byte UTF-8 letter and a
    // byte that is never valid in UTF-8, so both writers need their escaping for the file to be
    // readable.
    data.print("(a) \\ & <b> \"c\" 'd'\n\xc3\xa9 \xff");
    DrawList& label = *page.LabelList;
    label.txfont(0, 0, 0, 20);
    label.move(0.1f, 0.9f);
    // The parentheses are unbalanced on purpose: left unescaped, they would end the PostScript
    // string too early.
    label.print("Legend )(");
    DrawList& header = *page.HeaderList;
    header.txfont(1, 0, 0, 2);
    header.txcenter(0.5f, 0.5f);
    header.move(0.5f, 0.5f);
    header.print("Title");
    page.swap();
}

TEST_F(PlotExportTest, OutsideReadersAcceptThePictures) {
    // The name ends up in the EPS title and in the shell commands below, so it carries
    // parentheses, a backslash, markup, quotes and a line break.
    base_ = "odd (name) \\ & <x> \"q\"\nline";
    draw_rich_page(page_);
    eps();
    svg();
    ASSERT_TRUE(fs::exists(name() + ".eps"));
    ASSERT_TRUE(fs::exists(name() + ".svg"));
    const std::string eps_copy = name() + ".eps", svg_copy = name() + ".svg";
    std::string out;
    // The three programs run here must be installed, since a missing one gives a nonzero status
    // and fails the test.
    const int gs = run("gs -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=png16m -sOutputFile=" +
                           quoted(folder_ + "/eps.png") + " " + quoted(eps_copy),
                       out);
    EXPECT_EQ(gs, 0) << out;
    // The output is searched as well, so that an error printed along with a zero exit status is
    // still noticed.
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(folder_ + "/eps.png"));
    EXPECT_EQ(run("xmllint --noout --nonet " + quoted(svg_copy), out), 0) << out;
    // With --noout a well-formed file prints nothing, so any output here is a complaint; --nonet
    // keeps the parser from fetching the DTD named in the header.
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(run("rsvg-convert -o " + quoted(folder_ + "/svg.png") + " " + quoted(svg_copy), out),
              0)
        << out;
    EXPECT_TRUE(fs::exists(folder_ + "/svg.png"));
    // The title line of the EPS stays one line.
    EXPECT_NE(slurp(eps_copy).find("%%Title: " + folder_ + "/odd (name) \\ & <x> \"q\" line.eps\n"),
              std::string::npos);
}

}  // namespace
