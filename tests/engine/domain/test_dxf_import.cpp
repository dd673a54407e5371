// DXF drawings turned into scripts: the group-code reader, the entities and
// tables it takes, the texts and conditions, the chains and the written
// script, and what malformed drawings end in. Every drawing is written here
// as group-code text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../script/ScriptReading.h"
#include "host/Dialog.h"
#include "domain/DXFImport.h"
#include "runtime/RTException.h"

namespace {

constexpr double pi = std::numbers::pi;

/// A drawing as group-code text, pair by pair.
class Dxf {
public:
    // A pair is two lines, the code padded to three columns and then the value. The error tests
    // rely on this when they work out line numbers.
    Dxf& pair(int code, const std::string& value) {
        char c[16];
        std::snprintf(c, sizeof c, "%3d\n", code);
        text_ += c + value + "\n";
        return *this;
    }
    Dxf& pair(int code, double value) {
        char v[40];
        // Seventeen significant digits bring a double back unchanged, so coordinates meant to
        // coincide still do after being read.
        std::snprintf(v, sizeof v, "%.17g", value);
        return pair(code, std::string(v));
    }
    Dxf& layers(std::initializer_list<const char*> names) {
        return layers_declared(names, static_cast<int>(names.size()));
    }
    /// A LAYER table whose count differs from its entries.
    Dxf& layers_declared(std::initializer_list<const char*> names, int declared) {
        pair(0, "SECTION").pair(2, "TABLES").pair(0, "TABLE").pair(2, "LAYER");
        // Code 70 announces the number of entries. The reader has to cope when it disagrees with
        // the entries that follow, so it is a separate argument.
        pair(70, std::to_string(declared));
        for (const char* n : names) pair(0, "LAYER").pair(2, n).pair(70, "0").pair(62, "7");
        return pair(0, "ENDTAB").pair(0, "ENDSEC");
    }
    Dxf& entities() { return pair(0, "SECTION").pair(2, "ENTITIES"); }
    Dxf& line(const char* layer, double x1, double y1, double x2, double y2) {
        // Codes 10, 20, 30 hold the start point and 11, 21, 31 the end point.
        return pair(0, "LINE")
            .pair(8, layer)
            .pair(10, x1)
            .pair(20, y1)
            .pair(30, 0.0)
            .pair(11, x2)
            .pair(21, y2)
            .pair(31, 0.0);
    }
    Dxf& text(const char* layer, double x, double y, double h, const std::string& s) {
        return pair(0, "TEXT").pair(8, layer).pair(10, x).pair(20, y).pair(40, h).pair(1, s);
    }
    /// A LWPOLYLINE of the vertices with their bulges.
    Dxf& lwpolyline(const char* layer, bool closed, std::vector<std::array<double, 3>> v) {
        pair(0, "LWPOLYLINE").pair(8, layer).pair(90, std::to_string(v.size()));
        pair(70, closed ? "1" : "0");
        for (auto& p : v) {
            pair(10, p[0]).pair(20, p[1]);
            // A bulge belongs to the step from its own vertex to the next one. Leaving the pair
            // out means a straight step.
            if (p[2] != 0) pair(42, p[2]);
        }
        return *this;
    }
    Dxf& end() { return pair(0, "ENDSEC").pair(0, "EOF"); }
    const std::string& str() const { return text_; }
    // As the text ends with a newline, this count is also the number of its last line, which the
    // expected error messages are built from.
    int lines() const {
        int n = 0;
        for (char c : text_) n += c == '\n';
        return n;
    }

private:
    std::string text_;
};

/// The dialogs of one conversion: warnings recorded, the merge distance
/// answered or cancelled.
class Dialogs : public DialogFront {
public:
    struct Box {
        std::string title, message;
    };
    std::vector<Box> boxes;
    bool confirm = false;
    double answer = 0;
    double offered = -1;
    std::string prompt;

    // The object installs itself as the one dialog front and its destructor leaves none, so it has
    // to outlive the conversions it answers.
    Dialogs() { set_dialog_front(this); }
    ~Dialogs() override { set_dialog_front(nullptr); }
    void askok(void*, const char* title, const char* message, int, bool) override {
        boxes.push_back({title, message});
    }
    bool askyesno(void*, const char*, const char*, bool d, int, bool) override { return d; }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 0;
    }
    bool get_double(void*, double* value, const char* caption, const char* message) override {
        // The proposed value is noted before it may be overwritten. When cancelled, the value
        // stays untouched and false is returned, so the importer goes on with its own proposal.
        offered = *value;
        prompt = std::string(caption) + "|" + message;
        if (confirm) *value = answer;
        return confirm;
    }
};

/// A folder of drawings and the conversion of one.
class DxfFiles : public ::testing::Test {
protected:
    std::string folder;
    Dialogs dialogs;
    std::unique_ptr<DXFImport> import;
    // Stays -1 until a conversion has returned, since convert() gives 0 for success and 1 for a
    // reported error.
    int result = -1;
    std::string script;

    DxfFiles() {
        // mkdtemp writes the generated name into its argument, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/dxf_import_XXXXXX";
        folder = mkdtemp(pattern);
        // The importer puts the folder directly in front of the file name, so the slash has to be
        // part of it.
        folder += "/";
    }
    ~DxfFiles() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    void write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the importer opens it. Binary mode keeps each byte as given, including the zero bytes of
        // the damage test.
        std::ofstream(folder + name, std::ios::binary) << text;
    }
    /// Converts the drawing text; the script written, "" when none.
    std::string convert(const std::string& text) {
        write("drawing.dxf", text);
        // An earlier script is removed first, so a conversion that writes nothing cannot pass off
        // the previous output as its own.
        std::remove((folder + "drawing.pde").c_str());
        import = std::make_unique<DXFImport>();
        import->convert_named("drawing", folder.c_str(), ".pde");
        // The importer stays in the member afterwards, so a test can look at its segments, texts
        // and layers as well as at the script.
        result = import->convert();
        std::ifstream in(folder + "drawing.pde", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        script = s.str();
        return script;
    }
    std::string convert(const Dxf& d) { return convert(d.str()); }
    /// The titles and messages of the boxes shown, one per line.
    std::string boxes() {
        std::string s;
        for (auto& b : dialogs.boxes) s += b.title + ": " + b.message + "\n";
        return s;
    }
};

// The cases print by their labels (their padding bytes are no value).
struct EntityCase;
struct ErrorDrawing;
struct MergeCase;
void PrintTo(const EntityCase& c, std::ostream* os);
void PrintTo(const ErrorDrawing& c, std::ostream* os);
void PrintTo(const MergeCase& c, std::ostream* os);

// The drawing is returned without its end, so a test can add further entities, close it with
// end(), or leave the EOF out on purpose.
Dxf square(const char* layer = "WALL") {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    d.line(layer, 0, 0, 1, 0)
        .line(layer, 1, 0, 1, 1)
        .line(layer, 1, 1, 0, 1)
        .line(layer, 0, 1, 0, 0);
    return d;
}

TEST_F(DxfFiles, FourLinesRoundTheSquareMakeOneRegionPath) {
    EXPECT_EQ(convert(square().end()),
              "SELECT MERGEDIST=0.0001\nBOUNDARIES\n  REGION 1 'WALL'\n    start( 0, 0)\n"
              "    line to ( 1, 0)\n    line to ( 1, 1)\n    line to ( 0, 1)\n    line to ( 0, 0)\n"
              "END\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(dialogs.prompt, "Input|Enter a minimum separation for merging points:");
    // The proposal is 1e-4 of the drawing's extent: 0.0001 for this unit square, 0.0002 for the
    // drawing two units wide further down.
    EXPECT_DOUBLE_EQ(dialogs.offered, 1e-4);
}

TEST_F(DxfFiles, PathsAreNamedByPlaceAndFileName) {
    DXFImport a;
    // The extension is accepted with or without its dot, and the output path has exactly one
    // either way.
    a.convert_named("part", "/d/", "pde");
    EXPECT_STREQ(a.input_path.c_str(), "/d/part.dxf");
    EXPECT_STREQ(a.output_path.c_str(), "/d/part.pde");
    DXFImport b;
    b.convert_named("Part", "/d/", ".pde");
    EXPECT_STREQ(b.input_path.c_str(), "/d/Part.dxf");
    EXPECT_STREQ(b.output_path.c_str(), "/d/Part.pde");
}

/// One entity drawing and a piece its script must hold.
struct EntityCase {
    const char* label;
    // The member is a function, so the text is built when the test runs. It returns bare entities
    // only, and the test adds the sections around them.
    std::string (*entities)();
    const char* expected;
};

std::string closed_lwpolyline() {
    Dxf d;
    d.lwpolyline("WALL", true, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
    return d.str();
}
std::string unit_circle() {
    Dxf d;
    d.pair(0, "CIRCLE").pair(8, "WALL").pair(10, 0.0).pair(20, 0.0).pair(40, 1.0);
    return d.str();
}
std::string backwards_line() {
    Dxf d;
    // The second line ends where the first one ends, so it only fits the chain after its two
    // points are swapped.
    d.line("WALL", 0, 0, 1, 0).line("WALL", 2, 0, 1, 0);
    return d.str();
}
std::string arc_entity() {
    Dxf d;
    // DXF arcs run counterclockwise from code 50 to code 51. From 90 to 0 degrees that is 0 + 360
    // - 90 = 270, starting at (1, 1 + 2).
    d.pair(0, "ARC").pair(8, "WALL").pair(10, 1.0).pair(20, 1.0).pair(40, 2.0).pair(50, 90.0).pair(
        51, 0.0);
    return d.str();
}
std::string half_circle_bulge() {
    Dxf d;
    // A bulge is the tangent of a quarter of the arc's angle. A bulge of 1 means 180 degrees, with
    // the centre at the chord's midpoint (1, 0).
    d.lwpolyline("WALL", false, {{0, 0, 1}, {2, 0, 0}});
    return d.str();
}
std::string tilted_ellipse() {
    Dxf d;
    // Codes 11 and 21 give the major axis as a vector from the centre, here (0, 2), hence the
    // rotation by 90 degrees. The minor half axis is 0.5 * 2 = 1 and points to -x, so the quarter
    // runs from (1, 3) to (0, 1).
    d.pair(0, "ELLIPSE")
        .pair(8, "WALL")
        .pair(10, 1.0)
        .pair(20, 1.0)
        .pair(30, 0.0)
        .pair(11, 0.0)
        .pair(21, 2.0)
        .pair(31, 0.0)
        .pair(40, 0.5)
        .pair(41, 0.0)
        .pair(42, pi / 2);
    return d.str();
}

std::string round_ellipse() {
    Dxf d;
    d.pair(0, "ELLIPSE")
        .pair(8, "WALL")
        .pair(10, 1.0)
        .pair(20, 1.0)
        .pair(11, 1.0)
        .pair(21, 0.0)
        .pair(40, 1.0)
        .pair(41, 0.0)
        .pair(42, pi / 2);
    return d.str();
}

/// Five vertices declared, two given; a bulge before the first vertex.
std::string short_lwpolyline() {
    Dxf d;
    // The bulge arrives while there is no vertex it could belong to. The expected script shows a
    // straight line, so it must not reach the first step.
    d.pair(0, "LWPOLYLINE").pair(8, "WALL").pair(90, "5").pair(70, "0").pair(42, 1.0);
    d.pair(10, 0.0).pair(20, 0.0).pair(10, 1.0).pair(20, 0.0);
    return d.str();
}

void PrintTo(const EntityCase& c, std::ostream* os) {
    *os << c.label;
}

class Entities : public DxfFiles, public ::testing::WithParamInterface<EntityCase> {};

TEST_P(Entities, WriteTheirPathElements) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    const std::string s = convert(d.str() + GetParam().entities() + Dxf().end().str());
    EXPECT_EQ(result, 0) << boxes();
    // The expected text is only searched for, not compared as a whole. Cases whose piece ends in
    // END also prove that nothing follows the path.
    EXPECT_NE(s.find(GetParam().expected), std::string::npos) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Drawing, Entities,
    ::testing::Values(EntityCase{"ClosedLwpolylineEndsToClose", closed_lwpolyline,
                                 "    start( 0, 0)\n    line to ( 2, 0)\n    line to ( 2, 1)\n"
                                 "    line to ( 0, 1)\n    line to close\nEND\n"},
                      EntityCase{"CircleIsOneFullArc", unit_circle,
                                 "    start( 1, 0)\n    arc(center= 0, 0) angle= 360\n"},
                      EntityCase{
                          "BackwardsLineIsReversedIntoTheChain", backwards_line,
                          "    start( 0, 0)\n    line to ( 1, 0)\n    line to ( 2, 0)\nEND\n"},
                      EntityCase{"ArcAcrossZeroDegreesSweepsItsWayRound", arc_entity,
                                 "    start( 1, 3)\n    arc(center= 1, 1) angle= 270\n"},
                      EntityCase{"BulgeOfOneIsAHalfCircleAboutTheMidpoint", half_circle_bulge,
                                 "    start( 0, 0)\n    arc(center= 1, 0) to ( 2, 0)\n"},
                      EntityCase{"TiltedEllipseIsRotated", tilted_ellipse,
                                 "    start( 1, 3)\n    arc(center= 1, 1 rotate= 90) to ( 0, 1)\n"},
                      EntityCase{"LwpolylineStepsOnlyOverItsVertices", short_lwpolyline,
                                 "  REGION 1 'WALL'\n    start( 0, 0)\n    line to ( 1, 0)\nEND\n"},
                      // A round ellipse is a circle arc written by its end point.
                      EntityCase{"RoundEllipseIsACircleArc", round_ellipse,
                                 "    start( 2, 1)\n    arc(center= 1, 1) to ( 1, 2)\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DxfFiles, FullEllipseIsFourQuarterArcsWithoutRotation) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    d.pair(0, "ELLIPSE")
        .pair(8, "WALL")
        .pair(10, 1.0)
        .pair(20, 0.0)
        .pair(11, 2.0)
        .pair(21, 0.0)
        .pair(40, 0.5)
        .pair(41, 0.0)
        .pair(42, 2 * pi);
    const std::string s = convert(d.end());
    ASSERT_EQ(import->nsegs, 4);
    int arcs = 0;
    for (size_t p = s.find("arc("); p != std::string::npos; p = s.find("arc(", p + 1)) ++arcs;
    EXPECT_EQ(arcs, 4);
    EXPECT_EQ(s.find("rotate"), std::string::npos);
    // The start is the centre plus the major axis, (1 + 2, 0). The first quarter ends on the minor
    // axis at (1, 0 + 0.5 * 2).
    EXPECT_NE(s.find("    start( 3, 0)\n    arc(center= 1, 0) to ( 1, 1)\n"), std::string::npos)
        << s;
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(import->segments[k].kind, segment_ellipse);
        // The owner is the layer's index counted from 0, so WALL, the second name in the table, is
        // 1.
        EXPECT_EQ(import->segments[k].owner, 1);
        EXPECT_DOUBLE_EQ(import->segments[k].radius, 2);
    }
    // Four quarter turns less a sliver are still four pieces; a sweep a
    // hair over a quarter turn is one.
    for (auto [sweep, pieces] : {std::pair{2 * pi - 1e-5, 4}, {pi / 2 * (1 + 5e-5), 1}}) {
        Dxf e;
        e.layers({"0", "WALL"}).entities();
        // The centre, the axis' y and the start parameter are left out and fall back on the
        // reader's defaults. Only the sweep matters for the number of pieces.
        e.pair(0, "ELLIPSE").pair(8, "WALL").pair(11, 1.0).pair(40, 0.5).pair(42, sweep);
        convert(e.end());
        EXPECT_EQ(import->nsegs, pieces) << sweep;
    }
}

TEST_F(DxfFiles, BulgeCentresLieLeftOfThePathForPositiveBulges) {
    DXFImport d;
    // A quarter circle about the origin from (1, 0) to (0, 1): bulge tan(pi / 8).
    const int n = d.add_bulge({1, 0, 0}, {0, 1, 0}, 0, 0, std::tan(pi / 8));
    EXPECT_NEAR(d.segments[n].centre.x, 0, 1e-12);
    EXPECT_NEAR(d.segments[n].centre.y, 0, 1e-12);
    EXPECT_NEAR(d.segments[n].radius, 1, 1e-12);
    // The same quarter the other way round has its centre across the chord.
    const int m = d.add_bulge({1, 0, 0}, {0, 1, 0}, 0, 0, -std::tan(pi / 8));
    // (1, 1) is the origin mirrored in the chord from (1, 0) to (0, 1).
    EXPECT_NEAR(d.segments[m].centre.x, 1, 1e-12);
    EXPECT_NEAR(d.segments[m].centre.y, 1, 1e-12);
    EXPECT_EQ(d.segments[m].kind, segment_arc);
    EXPECT_EQ(d.segments[m].prev, 0);
    // Both arcs were added to layer index 0, and nbase counts the segments of that base layer.
    EXPECT_EQ(d.nbase, 2);
}

TEST_F(DxfFiles, ClosedLwpolylineIsARingButForItsClosingLink) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    d.lwpolyline("WALL", true, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
    d.end();
    // Read without writing: the links the reader made.
    DXFImport r;
    write("ring.dxf", d.str());
    r.file.open_read(32768, (folder + "ring.dxf").c_str());
    // find_section returns group code 2 when it stands on a section's name, which is then in
    // svalue. The tables come first in the file, so the layer names are known when the entities
    // look them up.
    while (r.find_section() == 2) {
        if (r.svalue.compare("TABLES") == 0) r.read_tables();
        if (r.svalue.compare("ENTITIES") == 0) r.read_entities();
    }
    ASSERT_EQ(r.nsegs, 4);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(r.segments[k].next, k + 1);
    // The last segment does not point back to the first; only its close flag says that the path is
    // closed. A walk along next therefore has an end.
    EXPECT_EQ(r.segments[4].next, 0);
    EXPECT_EQ(r.segments[1].prev, 0);
    EXPECT_EQ(r.segments[4].close, 1);
    EXPECT_EQ(r.segments[4].kind, segment_line);
}

TEST_F(DxfFiles, MtextParagraphsAreTextsOneBelowTheOther) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    // This line gives the drawing its extent of 10, from which the spacing of the paragraphs is
    // derived below.
    d.line("WALL", 0, 0, 0, 10);
    // Code 3 carries the leading part of the text and code 1 the rest. The paragraph mark \P is
    // split between the two, so it is only recognised once they are joined.
    d.pair(0, "MTEXT")
        .pair(8, "0")
        .pair(10, 0.0)
        .pair(20, 5.0)
        .pair(40, 1.0)
        .pair(3, "VARIABLES\\")
        .pair(1, "P  u \\\\ \\Lx");
    convert(d.end());
    ASSERT_EQ(import->ntexts, 2);
    EXPECT_STREQ(import->texts[1].text.c_str(), "VARIABLES");
    // A doubled backslash becomes a single one, and an unknown code such as \L loses its backslash
    // but keeps its letter. The leading blanks of the paragraph survive.
    EXPECT_STREQ(import->texts[2].text.c_str(), "  u \\ Lx");
    EXPECT_DOUBLE_EQ(import->texts[1].y, 5);
    // The step down is 1e-6 of the extent, not the text height of 1. It is just enough to keep the
    // paragraphs in order when texts are sorted by height.
    EXPECT_DOUBLE_EQ(import->texts[2].y, 5 - 1e-6 * 10);
    EXPECT_EQ(script.rfind("VARIABLES\n  u \\ Lx\nSELECT", 0), 0u) << script;
}

TEST_F(DxfFiles, TextsAreKeptTopFirstAndEqualHeightsInArrivalOrder) {
    Dxf d;
    d.layers({"0"}).entities();
    d.text("0", 0, 1, 1, "b")
        .text("0", 0, 3, 1, "a")
        .text("0", 0, 1, 1, "c")
        .text("0", 0, 0, 1, "d");
    convert(d.end());
    // The merge distance is 0 because the drawing has no segments: texts do not add to the extent.
    EXPECT_EQ(script, "a\nb\nc\nd\nSELECT MERGEDIST=0\nBOUNDARIES\nEND\n");
}

TEST_F(DxfFiles, ConditionTextsGoToTheirSegments) {
    Dxf d = square();
    // By the bottom edge, a bare keyword, and a point beside the right
    // edge's upper end.
    d.text("WALL", 0.5, -0.3, 0.5, "value(u)=0");
    // A keyword without an argument is not tied to a segment, so it goes to the region and is
    // written ahead of the start.
    d.text("WALL", 0.5, 0.5, 0.5, "VALUE");
    // A point condition belongs to a segment's end and not to its length, so it is written after
    // the line that reaches (1, 1).
    d.text("WALL", 1.2, 0.9, 0.5, "POINT VALUE(u)=1");
    const std::string s = convert(d.end());
    EXPECT_EQ(s,
              "SELECT MERGEDIST=0.0001\nBOUNDARIES\n  REGION 1 'WALL'\n    VALUE\n"
              "    start( 0, 0)\n    value(u)=0\n    line to ( 1, 0)\n    line to ( 1, 1)\n"
              "    POINT VALUE(u)=1\n    line to ( 0, 1)\n    line to ( 0, 0)\nEND\n");
    // Texts are stored from top to bottom and counted from 1. The point text at y = 0.9 is
    // therefore first, although it was added last.
    EXPECT_EQ(import->texts[1].point, 1);
    EXPECT_EQ(import->texts[1].segment, 2);
}

TEST_F(DxfFiles, ConditionsTakeTheNearestMultipleOfTheirHeight) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    // Segment 1 lies 2.5 heights off, segment 2 1.5: the second pass finds 2.
    d.line("WALL", 0, 0, 1, 0).line("WALL", 5, 0, 5, 3);
    d.text("WALL", 3.5, 0, 1, "NATURAL(u)=1");
    // 150 heights from everything: never attached, never written.
    d.text("WALL", 100, 150, 1, "LOAD(u)=2");
    // A zero height is within no multiple of itself.
    d.text("WALL", 5, 1, 0, "load(u)=3");
    const std::string s = convert(d.end());
    // Sorted by height, the texts at y = 150, 1 and 0 take the places 1, 2 and 3, so the first one
    // added is found at 3.
    EXPECT_EQ(import->texts[3].segment, 2);
    EXPECT_EQ(import->texts[1].segment, 0);
    // This text lies exactly on segment 2, at distance 0, and is still left without a segment
    // because of its zero height.
    EXPECT_EQ(import->texts[2].segment, 0);
    EXPECT_EQ(s.find("LOAD"), std::string::npos);
    EXPECT_EQ(s.find("load"), std::string::npos);
    EXPECT_NE(s.find("    start( 5, 0)\n    NATURAL(u)=1\n    line to ( 5, 3)\n"),
              std::string::npos)
        << s;
}

TEST_F(DxfFiles, ArcDistanceIsRadialInsideTheSpanAndToTheEndsOutside) {
    DXFImport d;
    // The upper half of the unit circle about the origin.
    const int n = d.add_arc({1, 0, 0}, {-1, 0, 0}, {0, 0, 0}, 0, 0, 1, 180, 1);
    // The point is above the arc and within its span: 3 from the centre less the radius of 1.
    EXPECT_NEAR(d.text_distance({0, 3, 0}, d.segments[n]), 2, 1e-12);
    // Below the centre there is no arc to measure to. The nearest points are the ends (1, 0) and
    // (-1, 0), each sqrt(1 + 9) away.
    EXPECT_NEAR(d.text_distance({0, -3, 0}, d.segments[n]), std::sqrt(10), 1e-12);
    // An ellipse of half axes 2 (along y, rotated 90 degrees) and 1.
    const int e = d.add_arc({0, 2, 0}, {-1, 0, 0}, {0, 0, 0}, 0, 0, 2, 90, 0.5);
    // At 45 degrees in its own axes the ellipse lies 1 / sqrt(cos^2/a^2 + sin^2/b^2) out.
    const double r = 1 / std::sqrt(0.5 / 4 + 0.5 / 1);
    // The distance is taken along the ray from the centre and is not the shortest one to the
    // curve: sqrt 2 = 1.414 less r = 1.265 gives 0.149.
    EXPECT_NEAR(d.text_distance({-1, 1, 0}, d.segments[e]), std::fabs(std::sqrt(2.0) - r), 1e-12);
}

TEST_F(DxfFiles, BaseLayerTextsFrameTheScript) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    // With segments on layer 0 that layer becomes region 1 and WALL moves to region 2. In drawings
    // whose base layer has none, WALL is region 1.
    d.line("0", 0, 0, 2, 0).line("0", 2, 0, 0, 0);
    d.text("0", 0, 9, 1, "TITLE 'x'")
        .text("0", 0, 8, 1, "plots")
        .text("0", 0, 7, 1, "  contour(u)");
    // A text on another layer that is no condition goes to the head of that layer's region.
    d.text("WALL", 0, 6, 1, "k = 2");
    const std::string s = convert(d.end());
    EXPECT_EQ(s,
              "TITLE 'x'\nSELECT MERGEDIST=0.0002\nBOUNDARIES\n  REGION 1 '0'\n    start( 0, 0)\n"
              "    line to ( 2, 0)\n    line to ( 0, 0)\n  REGION 2 'WALL'\n    k = 2\nplots\n"
              "  contour(u)\nEND\n");
    // Without a tail keyword every base text precedes the SELECT line.
    Dxf e = square();
    e.text("0", 0, 9, 1, "TITLE 'x'").text("0", 0, -9, 1, "END");
    EXPECT_EQ(convert(e.end()).rfind("TITLE 'x'\nEND\nSELECT MERGEDIST", 0), 0u) << script;
}

struct MergeCase {
    bool confirm;
    double answer;
    double mergedist;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << (c.confirm ? "confirmed " : "cancelled ") << c.answer;
}

class MergeDistance : public DxfFiles, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeDistance, IsBoundedByTheExtent) {
    // The answer must be set before convert(), because the importer asks for the distance while it
    // is converting.
    dialogs.confirm = GetParam().confirm;
    dialogs.answer = GetParam().answer;
    convert(square().end());
    EXPECT_DOUBLE_EQ(import->mergedist, GetParam().mergedist);
}

// The unit square has an extent of 1. A cancelled dialog keeps the proposed 1e-4 whatever was
// typed, 0 is raised to 1e-6, 1 is lowered to 0.01, and 0.003 lies between the bounds and stands.
INSTANTIATE_TEST_SUITE_P(Dialog, MergeDistance,
                         ::testing::Values(MergeCase{false, 5, 1e-4}, MergeCase{true, 0, 1e-6},
                                           MergeCase{true, 1, 0.01},
                                           MergeCase{true, 0.003, 0.003}));

TEST_F(DxfFiles, CoarseMergeDistanceJoinsGappedLines) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    d.line("WALL", 0, 0, 10, 0).line("WALL", 10.05, 0, 10, 10);
    dialogs.confirm = true;
    // The gap is 0.05 wide. An answer of 0.1 bridges it and is still under a hundredth of the
    // 10.05 extent, so it is not cut down.
    dialogs.answer = 0.1;
    const std::string s = convert(d.end());
    EXPECT_EQ(import->segments[1].next, 2);
    // Once joined, the second line starts at the first one's end, so its own start at 10.05 no
    // longer appears.
    EXPECT_NE(s.find("line to ( 10, 0)\n    line to ( 10, 10)\nEND"), std::string::npos) << s;
    dialogs.confirm = false;
    // The same drawing with the proposed distance of about 0.001 leaves the gap open, and the
    // second line begins a path of its own.
    EXPECT_NE(convert(d).find("    start( 10.05, 0)"), std::string::npos) << script;
}

TEST_F(DxfFiles, LayerTableNamesAndIndices) {
    Dxf d;
    d.layers({"0", "0_hidden", "WALL", "it's\x01"}).entities();
    d.line("0_hidden", 0, 0, 1, 0).line("WALL", 0, 0, 1, 1).line("it's\x01", 0, 0, 2, 2);
    // This layer is not in the table, so the index is -1 and the line is dropped.
    d.line("NONE", 0, 0, 3, 3);
    const std::string s = convert(d.end());
    // "0_hidden" is not stored and lowers the count.
    EXPECT_EQ(import->nlayers, 3);
    ASSERT_EQ(import->layernames.count, 4);
    // The array counts from 1 while layer_index counts from 0, so WALL is entry 2 here but has
    // index 1.
    EXPECT_STREQ(import->layernames[2].c_str(), "WALL");
    // The name is not in the table, yet it maps to the base layer, so its line is counted in nbase
    // and written in region 1.
    EXPECT_EQ(import->layer_index(BString("0_hidden")), 0);
    EXPECT_EQ(import->layer_index(BString("it's\x01")), 2);
    EXPECT_EQ(import->layer_index(BString("wall")), -1);
    EXPECT_EQ(import->nbase, 1);
    EXPECT_NE(s.find("  REGION 1 '0'\n    start( 0, 0)\n    line to ( 1, 0)\n"), std::string::npos);
    // The name is written between single quotes, so the quote in it and the control character are
    // each replaced by an underscore.
    EXPECT_NE(s.find("  REGION 3 'it_s_'\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("( 3, 3)"), std::string::npos);
    // A declared count beyond the entries leaves empty names; a negative one is none.
    Dxf e;
    e.layers_declared({"0", "A"}, 3).entities();
    convert(e.end());
    EXPECT_EQ(import->nlayers, 3);
    EXPECT_NE(script.find("  REGION 1 'A'\n  REGION 2 ''\n"), std::string::npos) << script;
    // Names beyond the declared count are appended and counted.
    Dxf f;
    f.layers_declared({"0", "A", "B"}, 1).entities();
    convert(f.end());
    EXPECT_EQ(import->nlayers, 3);
    EXPECT_NE(script.find("  REGION 1 'A'\n  REGION 2 'B'\n"), std::string::npos) << script;
    Dxf g;
    g.layers_declared({}, -5).entities();
    convert(g.end());
    EXPECT_EQ(import->nlayers, 0);
    // A negative count is taken as an empty table and is not reported as an error.
    EXPECT_EQ(result, 0);
}

/// Scripts of drawings without texts are scripts the reader takes.
class DxfScripts : public ScriptReading, public ::testing::WithParamInterface<EntityCase> {
protected:
    // Without this object there would be no dialog front of the test's own to answer the question
    // for the merge distance; it cancels, so the proposal is used.
    Dialogs dialogs;
};

TEST_P(DxfScripts, Parse) {
    char pattern[] = "/tmp/dxf_script_XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    std::ofstream(folder + "d.dxf") << d.str() + GetParam().entities() + Dxf().end().str();
    DXFImport import;
    import.convert_named("d", folder.c_str(), ".pde");
    ASSERT_EQ(import.convert(), 0);
    std::ifstream in(folder + "d.pde");
    std::stringstream s;
    s << in.rdbuf();
    // The script has already been copied into the stream, so the folder can go before the parse,
    // which may fail.
    std::system(("rm -rf '" + folder + "'").c_str());
    accept(s.str());
}

// These are the same four lines as in square() but without sections, because the Parse test writes
// the head and the end itself.
std::string square_lines() {
    Dxf d;
    d.line("WALL", 0, 0, 1, 0)
        .line("WALL", 1, 0, 1, 1)
        .line("WALL", 1, 1, 0, 1)
        .line("WALL", 0, 1, 0, 0);
    return d.str();
}

// The expected piece is left empty: this suite only asks whether the script reader accepts the
// result.
INSTANTIATE_TEST_SUITE_P(Drawing, DxfScripts,
                         ::testing::Values(EntityCase{"Square", square_lines, ""},
                                           EntityCase{"ClosedLwpolyline", closed_lwpolyline, ""},
                                           EntityCase{"Circle", unit_circle, ""},
                                           EntityCase{"BackwardsLine", backwards_line, ""},
                                           EntityCase{"Arc", arc_entity, ""},
                                           EntityCase{"Bulge", half_circle_bulge, ""},
                                           EntityCase{"TiltedEllipse", tilted_ellipse, ""},
                                           EntityCase{"RoundEllipse", round_ellipse, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- errors

TEST_F(DxfFiles, MissingEofIsReportedAtTheLastLineAndTheScriptStillWritten) {
    Dxf d = square();
    d.pair(0, "ENDSEC");
    const std::string s = convert(d);
    EXPECT_EQ(result, 1);
    // The reader runs out of input after the last complete pair, so the error names the drawing's
    // last line.
    EXPECT_EQ(boxes(), "DXF ERROR: Illegal Group ID\nat line " + std::to_string(d.lines()) + "\n");
    EXPECT_NE(s.find("  REGION 1 'WALL'\n    start( 0, 0)\n"), std::string::npos);
    // Ending inside a pair is the same fault.
    dialogs.boxes.clear();
    // Here the file ends after a code line that has no value, so the reported line is one further
    // on.
    convert(d.str() + "  0\n");
    EXPECT_EQ(boxes(),
              "DXF ERROR: Illegal Group ID\nat line " + std::to_string(d.lines() + 1) + "\n");
}

struct ErrorDrawing {
    const char* label;
    std::string (*drawing)();
    const char* message;
};

std::string bad_code_line() {
    return Dxf().layers({"0"}).entities().str() + " 1x\nLINE\n" + Dxf().end().str();
}
std::string bad_real() {
    Dxf d;
    // The C library's number parsing takes "nan" as a number, so the reader has to refuse it
    // separately before it gets into the coordinates.
    d.layers({"0"}).entities().pair(0, "LINE").pair(10, "nan");
    return d.end().str();
}
std::string vertex_without_y() {
    Dxf d;
    d.layers({"0"}).entities().pair(0, "POLYLINE").pair(8, "0").pair(66, "1");
    // After the x in code 10 the y in code 20 must come next; here code 30 takes its place.
    d.pair(0, "VERTEX").pair(10, 1.0).pair(30, 2.0).pair(0, "SEQEND");
    return d.end().str();
}
std::string negative_lwpolyline_count() {
    Dxf d;
    // The count is kept in 16 signed bits, where 40000 becomes 40000 - 65536 = -25536. A negative
    // count must be stopped before vertices are read by it.
    d.layers({"0"}).entities().pair(0, "LWPOLYLINE").pair(90, "40000").pair(10, 0.0).pair(20, 0.0);
    return d.end().str();
}
std::string section_without_name() {
    // The pair after SECTION has to be code 2 with the section's name, and code 9 is refused.
    return Dxf().pair(0, "SECTION").pair(9, "$ACADVER").end().str();
}

void PrintTo(const ErrorDrawing& c, std::ostream* os) {
    *os << c.label;
}

class ErrorDrawings : public DxfFiles, public ::testing::WithParamInterface<ErrorDrawing> {};

TEST_P(ErrorDrawings, AreReportedWithTheirLine) {
    const std::string drawing = GetParam().drawing();
    const std::string s = convert(drawing);
    EXPECT_EQ(result, 1);
    // Exactly one box is expected: the first error ends the reading, so no follow-up errors pile
    // up.
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxes();
    EXPECT_EQ(dialogs.boxes[0].title, "DXF ERROR");
    // Only the start of the message is compared. The exact line number is pinned down by the tests
    // with a drawing of known length.
    EXPECT_EQ(dialogs.boxes[0].message.rfind(std::string(GetParam().message) + "\nat line ", 0), 0u)
        << dialogs.boxes[0].message;
    EXPECT_NE(s.find("BOUNDARIES\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 4), "END\n");
}

INSTANTIATE_TEST_SUITE_P(
    Drawing, ErrorDrawings,
    ::testing::Values(ErrorDrawing{"CodeLineNoInteger", bad_code_line, "Illegal Group ID"},
                      ErrorDrawing{"RealNoNumber", bad_real, "Illegal Group Value"},
                      ErrorDrawing{"VertexWithoutY", vertex_without_y, "Invalid Y-coord code"},
                      ErrorDrawing{"NegativeVertexCount", negative_lwpolyline_count,
                                   "DXF Line buffer overflow!"},
                      ErrorDrawing{"SectionWithoutName", section_without_name, "Illegal Group ID"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DxfFiles, BadCodeLineIsReportedAtItsOwnLine) {
    Dxf head;
    head.layers({"0"}).entities();
    convert(head.str() + "  0\nLINE\n 10 \n1\n  x\n");
    // The bad code is the fifth line after the head. The code line with a blank on either side of
    // its 10 passes, so only the letter is at fault.
    EXPECT_EQ(boxes(),
              "DXF ERROR: Illegal Group ID\nat line " + std::to_string(head.lines() + 5) + "\n");
}

TEST_F(DxfFiles, SegmentBeyondTheTableIsReportedAndNotStored) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    // The table holds 8000 segments, so the line for k = 8000 is the one refused, and the last one
    // written ends at (8000, 0).
    for (int k = 0; k < 8001; ++k) d.line("WALL", k, 0, k + 1, 0);
    convert(d.end());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(import->nsegs, 8000);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].message.rfind("DXF Line buffer overflow!\nat line ", 0), 0u);
    EXPECT_NE(script.find("line to ( 8000, 0)\nEND\n"), std::string::npos);
}

TEST_F(DxfFiles, EndlessEllipseFillsTheTableAndStops) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    // Taking a quarter turn from 1e300 leaves a double unchanged, so counting the sweep down would
    // not end. Only the full segment table stops the splitting.
    d.pair(0, "ELLIPSE").pair(8, "WALL").pair(11, 1.0).pair(40, 0.5).pair(42, 1e300);
    convert(d.end());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(import->nsegs, 8000);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(DxfFiles, TextBeyondTheTableStopsTheConversion) {
    Dxf d;
    d.layers({"0"}).entities();
    // Top to bottom, so each text is appended.
    for (int k = 0; k < 8001; ++k) d.text("0", 0, -k, 1, "x");
    // A full text table ends the conversion by an exception, unlike a full segment table, which is
    // reported in a box and still leaves a script.
    try {
        convert(d.end());
        FAIL() << "converted";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 1);
        EXPECT_STREQ(e.message.get(), "DXF conversion buffer overflow");
    }
}

TEST_F(DxfFiles, SubclassMarkerInAVertexEndsThePolylineAndIsReported) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    d.pair(0, "POLYLINE").pair(8, "WALL").pair(66, "1").pair(70, "1");
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}) {
        d.pair(0, "VERTEX").pair(8, "WALL").pair(10, x).pair(20, y);
    }
    // The fourth vertex starts with code 100, so its coordinates are not reached and the corner
    // (0, 1) is missing from the path.
    d.pair(0, "VERTEX").pair(100, "AcDbVertex").pair(10, 0.0).pair(20, 1.0);
    d.pair(0, "SEQEND");
    const std::string s = convert(d.end());
    EXPECT_EQ(result, 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].message.rfind("VERTEX code 100 not supported\nat line ", 0), 0u);
    // What was read before the marker is written, closed.
    EXPECT_EQ(import->nsegs, 3);
    EXPECT_NE(s.find("    start( 0, 0)\n    line to ( 1, 0)\n    line to ( 1, 1)\n"
                     "    line to close\nEND\n"),
              std::string::npos)
        << s;
}

TEST_F(DxfFiles, PolylineVerticesMakeBulgedSteps) {
    Dxf d;
    d.layers({"0", "WALL"}).entities();
    d.pair(0, "POLYLINE").pair(8, "WALL").pair(66, "1").pair(10, 0.0).pair(20, 0.0).pair(70, "0");
    // The bulge bends only the step to the second vertex. The second vertex has none, so the step
    // after it must be straight again.
    d.pair(0, "VERTEX").pair(8, "WALL").pair(10, 0.0).pair(20, 0.0).pair(42, 1.0);
    d.pair(0, "VERTEX").pair(8, "WALL").pair(10, 2.0).pair(20, 0.0);
    d.pair(0, "VERTEX").pair(8, "WALL").pair(10, 2.0).pair(20, 3.0);
    d.pair(0, "SEQEND");
    const std::string s = convert(d.end());
    EXPECT_EQ(result, 0) << boxes();
    EXPECT_NE(s.find("    start( 0, 0)\n    arc(center= 1, 0) to ( 2, 0)\n    line to ( 2, 3)\n"),
              std::string::npos)
        << s;
}

TEST_F(DxfFiles, UnopenableDrawingWarnsWithItsPath) {
    import = std::make_unique<DXFImport>();
    import->convert_named("absent", folder.c_str(), ".pde");
    EXPECT_EQ(import->convert(), 1);
    EXPECT_EQ(boxes(), "Can't open file: " + folder + "absent.dxf\n");
    // No script may appear when the drawing cannot be opened, so the input has to be opened before
    // the output is created.
    EXPECT_NE(access((folder + "absent.pde").c_str(), F_OK), 0);
}

TEST_F(DxfFiles, UnwritableScriptWarnsAndReadsNothing) {
    write("drawing.dxf", square().end().str());
    // A folder under the script's name cannot be opened for writing by any user, so the test also
    // works when run as root.
    ASSERT_EQ(mkdir((folder + "drawing.pde").c_str(), 0755), 0);
    import = std::make_unique<DXFImport>();
    import->convert_named("drawing", folder.c_str(), ".pde");
    EXPECT_EQ(import->convert(), 1);
    EXPECT_EQ(boxes(), "Error: Can't Open PDE Output File\n");
    EXPECT_EQ(import->nsegs, 0);
}

TEST_F(DxfFiles, NumbersOfEveryCodeTypeAreReadByTheirType) {
    DXFImport d;
    // The code decides how a value is read: 70 as a 16-bit integer, 280 and 10 as a real number,
    // 999 as text.
    write("types.dxf", " 70\n70000\n280\n  3\n 10\n 1.25e1xyz\n999\n  12 \n");
    ASSERT_TRUE(d.file.open_read(32768, (folder + "types.dxf").c_str()));
    EXPECT_EQ(d.next_group(), 70);
    // The value wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(d.ivalue, static_cast<int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(d.next_group(), 280);
    EXPECT_DOUBLE_EQ(d.rvalue, 3);
    EXPECT_EQ(d.next_group(), 10);
    // Reading stops at the first character that does not belong to the number, so the letters
    // after 1.25e1 are ignored.
    EXPECT_DOUBLE_EQ(d.rvalue, 12.5);
    EXPECT_EQ(d.next_group(), 999);
    // Blanks around a text value are kept.
    EXPECT_STREQ(d.svalue.c_str(), "  12 ");
    EXPECT_EQ(d.lineno, 8);
    // Running out of input between two pairs is no error for next_group itself. It returns
    // no_group, and the caller decides whether the drawing was allowed to end there.
    EXPECT_EQ(d.next_group(), DXFImport::no_group);
    EXPECT_EQ(d.errors, 0);
}

// ---- damaged drawings

/// A drawing using every entity kind, cut short or with bytes changed
/// anywhere, ends in a located error, a script or an RTException: never a
/// crash, a hang or a memory fault (the sanitizer build checks the last).
TEST_F(DxfFiles, DamagedDrawingsEndCleanly) {
    Dxf d;
    d.pair(0, "SECTION").pair(2, "HEADER").pair(9, "$ACADVER").pair(1, "AC1009").pair(0, "ENDSEC");
    d.layers({"0", "WALL", "0_x"}).entities();
    d.line("WALL", 0, 0, 1, 0);
    d.lwpolyline("WALL", true, {{1, 0, 0.5}, {2, 0, 0}, {2, 1, -0.3}});
    d.pair(0, "POLYLINE").pair(8, "WALL").pair(66, "1").pair(70, "1");
    d.pair(0, "VERTEX").pair(10, 5.0).pair(20, 5.0).pair(42, 0.2);
    d.pair(0, "VERTEX").pair(10, 6.0).pair(20, 5.0).pair(0, "SEQEND");
    d.pair(0, "ARC").pair(8, "WALL").pair(10, 1.0).pair(40, 1.0).pair(50, 10.0).pair(51, 20.0);
    d.pair(0, "ELLIPSE").pair(8, "WALL").pair(11, 1.0).pair(21, 1.0).pair(40, 0.5).pair(42, 20.0);
    // Both parts end in a lone backslash, one joined to a further part and one at the very end of
    // the text.
    d.pair(0, "MTEXT").pair(8, "0").pair(20, 3.0).pair(3, "a\\Pb\\").pair(1, "\\Pc\\");
    d.text("WALL", 0.5, 0.1, 1, "VALUE(u)=0").text("0", 0, 9, 1, "TIME");
    d.end();
    const std::string whole = d.str();
    int errors = 0, scripts = 0, thrown = 0;
    // Each run must end in one of three ways, which are tallied. The boxes are cleared first so
    // that an error is matched only with its own messages.
    auto run = [&](const std::string& text) {
        dialogs.boxes.clear();
        try {
            convert(text);
            (result == 0 ? scripts : errors) += 1;
            if (result != 0) {
                // A failed ASSERT leaves only this lambda, so the runs after it still take place.
                ASSERT_FALSE(dialogs.boxes.empty());
                EXPECT_NE(dialogs.boxes.back().message.find("\nat line "), std::string::npos);
            }
            // If convert() returns at all, the script must be finished down to its END line,
            // whatever the drawing contained.
            EXPECT_EQ(script.substr(script.size() - 4), "END\n");
        } catch (const RTException&) {
            ++thrown;
        }
    };
    run(whole);
    EXPECT_EQ(result, 0) << boxes();
    // The cuts begin with an empty file. A step of 7 characters lets them fall within codes,
    // within values and at line ends.
    for (size_t cut = 0; cut < whole.size(); cut += 7) run(whole.substr(0, cut));
    // The seed is fixed and the generator's sequence is set by the standard, so a failing run can
    // be repeated.
    std::mt19937 random(87);
    const char replacements[] = {'\n', '0', '-', 'x', ' ', '\0', '\\', '9', '.', 'e'};
    for (int k = 0; k < 300; ++k) {
        // Each round starts from the whole drawing again, so at most three bytes differ and the
        // damage does not add up.
        std::string damaged = whole;
        for (int n = 0; n < 3; ++n)
            damaged[random() % damaged.size()] = replacements[random() % sizeof replacements];
        run(damaged);
    }
    // At least one run must have ended in an error; otherwise the damage would not have tested the
    // error paths.
    EXPECT_GT(errors, 0);
    // Only a full text table is expected to throw, and this drawing is far too small to fill one
    // even when damaged.
    EXPECT_EQ(thrown, 0);
}

}  // namespace
