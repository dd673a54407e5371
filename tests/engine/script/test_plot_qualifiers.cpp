// Qualifiers after plot statements, read through whole scripts: the settings
// they leave on the plot and its base, and the errors they raise.
#include <gtest/gtest.h>

#include <string>

#include "ScriptReading.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"

namespace {

/// Two unit squares side by side, the left one named and bounded by a
/// named loop, then a PLOTS section.
std::string two_regions(const std::string& plots, const std::string& head = "") {
    return head +
           "VARIABLES\n  u\nBOUNDARIES\n"
           "  REGION 'left'\n    START 'outer' (0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  REGION 'right'\n    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

// Fixture for the two-dimensional cases. A test reads a whole script and then looks at what it
// left in the run's problem data, through plot(k) and base(k), where k counts from 1 in the order
// of the statements.
class PlotQualifiers : public ScriptReading {
protected:
    PDEData& pde = run.pde;

    // Throws instead of using an ASSERT macro, which needs a function returning void. GoogleTest
    // reports the exception as a failure of the running test, so an absent plot does not end in a
    // null dereference.
    Plot& plot(int k) {
        Plot* p = pde.plot_list[k];
        if (!p) throw std::runtime_error("no such plot");
        return *p;
    }
    // A plot and its base are separate objects: flags, titles and picture settings are checked on
    // the plot, while windows, regions and sampling points are checked here.
    PlotBase& base(int k) {
        PlotBase* b = plot(k).plotbase;
        if (!b) throw std::runtime_error("no base");
        return *b;
    }
    /// One plot statement read; the plot it filed.
    Plot& one(const std::string& statement) {
        accept(two_regions("  " + statement + "\n"));
        return plot(1);
    }
    // Joins a list indexed from 1 into one string with bars between the entries, so that a single
    // comparison checks count, order and text. The titles "u" and "ZOOM(0, 0, 1)" become
    // "u|ZOOM(0, 0, 1)".
    static std::string lines(const BStringVector& texts) {
        std::string out;
        for (int i = 1; i <= texts.count; ++i)
            out += std::string(i > 1 ? "|" : "") + texts[i].c_str();
        return out;
    }
};

// The expected scale_mode is a sum of axis bits: 1 for the first axis, 2 for the second, 4 for the
// third. LINLOGLOG leaves the first linear and gives 2 + 4 = 6; LOGLINLOG gives 1 + 4 = 5.
struct WordCase {
    const char* statement;
    int scale_mode;
    int log_limit;
};

class ScaleWords : public PlotQualifiers, public testing::WithParamInterface<WordCase> {};

TEST_P(ScaleWords, SetTheScaleMode) {
    const WordCase& c = GetParam();
    Plot& p = one(c.statement);
    // A later scale word replaces the earlier mode instead of adding its bits: LOG LINLIN ends at
    // 0, not at 4. LOGLOG gives 7 for an ELEVATION as well as for a CONTOUR.
    EXPECT_EQ(p.log_axes, c.scale_mode);
    // Only a number in parentheses changes the limit: LOG(3) stores 3, and the plain words leave
    // the starting value.
    EXPECT_EQ(p.log_decades, c.log_limit);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ScaleWords,
    testing::Values(
        // LOG is the value axis: the second of a 1-D plot, the third otherwise.
        // 15 is the problem's LOGLIMIT, which new plots start from.
        WordCase{"ELEVATION(u) FROM (0,0) TO (1,0) LOG", 2, 15}, WordCase{"CONTOUR(u) log", 4, 15},
        WordCase{"CONTOUR(u) LOGLOG", 7, 15},
        WordCase{"ELEVATION(u) FROM (0,0) TO (1,0) LOGLOG", 7, 15},
        WordCase{"CONTOUR(u) LOG(3)", 4, 3}, WordCase{"CONTOUR(u) LINLOGLOG", 6, 15},
        WordCase{"CONTOUR(u) LOGLINLOG", 5, 15}, WordCase{"CONTOUR(u) LOG LINLIN", 0, 15}));

TEST_F(PlotQualifiers, HistoryLogIsItsSecondAxis) {
    // The script has no TIME section, so the run is marked as time dependent, with its range
    // given, before the script is read.
    run.timedep = run.range_given = true;
    std::string script = two_regions("");
    // Replaces just the five letters of the PLOTS header. The line end that followed the header
    // stays and now ends the HISTORY statement, with END after it.
    script.replace(script.find("PLOTS"), 5, "HISTORIES\n  HISTORY(u) AT (0.5, 0.5) LOG");
    accept(script);
    EXPECT_EQ(plot(1).log_axes, 2);
}

// One script that must fail. The label becomes part of the test's name, so it has to be unique and
// made of letters, digits and underscores. Line and column count from 1.
struct Refusal {
    const char* label;
    const char* plots;
    const char* message;
    int line;
    int column;
};

class RefusedQualifiers : public PlotQualifiers, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedQualifiers, AtTheirPlace) {
    const Refusal& c = GetParam();
    RTException e = refuse(two_regions(c.plots));
    EXPECT_EQ(message_of(e), c.message);
    // Stops the test here when the error carries no place, since the next lines dereference it.
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, c.line);
    // The column is that of the offending token, which need not be the qualifier's first word. In
    // "  CONTOUR(u) FILE 'a.txt'" FILE starts at column 14, but the error stands at the file name,
    // column 19. When FROM and ON clash, it stands at whichever came second.
    EXPECT_EQ(e.location->column, c.column);
}

// The PLOTS header is line 8; the plot statement line 9.
INSTANTIATE_TEST_SUITE_P(
    Errors, RefusedQualifiers,
    testing::Values(
        Refusal{"unknown_word", "  CONTOUR(u) SHINY\n", "Illegal Name SHINY", 9, 14},
        Refusal{"unknown_call", "  CONTOUR(u) XYZ(3)\n", "Illegal NameXYZ", 9, 14},
        Refusal{"unknown_pair", "  CONTOUR(u) XYZ(3, 1)\n", "Illegal NameXYZ", 9, 14},
        Refusal{"unknown_assignment", "  CONTOUR(u) COLOR = 3\n", "Illegal NameCOLOR", 9, 14},
        Refusal{"unknown_switch", "  CONTOUR(u) COLOR = ON\n", "Illegal NameCOLOR", 9, 14},
        Refusal{"file_without_export", "  CONTOUR(u) FILE 'a.txt'\n",
                "No EXPORT has been specified", 9, 19},
        Refusal{"from_after_on", "  ELEVATION(u) ON REGION 1 FROM (0,0) TO (1,0)\n",
                "FROM and ON are mutually exclusive", 9, 28},
        Refusal{"on_after_from", "  ELEVATION(u) FROM (0,0) TO (1,0) ON REGION 1\n",
                "FROM and ON are mutually exclusive", 9, 36},
        Refusal{"two_boundaries", "  ELEVATION(u) ON 'outer' ON 'outer'\n",
                "Conflicting Boundary Names", 9, 27},
        Refusal{"unknown_on_name", "  CONTOUR(u) ON 'middle'\n", "Unknown Name: middle", 9, 17},
        Refusal{"bad_region_number", "  CONTOUR(u) ON REGION 3\n", "Bad REGION number.", 9, 24},
        Refusal{"unknown_region_name", "  CONTOUR(u) ON REGION 'top'\n", "Unknown REGION name.", 9,
                24},
        Refusal{"layer_in_2d", "  CONTOUR(u) ON LAYER 1\n", "Illegal PLOT Qualifier", 9, 14},
        Refusal{"surface_number", "  CONTOUR(u) ON SURFACE 1\n", "Bad SURFACE number.", 9, 25},
        Refusal{"surface_name", "  CONTOUR(u) ON SURFACE 'top'\n", "Unknown SURFACE name.", 9, 25},
        Refusal{"levels_not_constant", "  CONTOUR(u) LEVELS = 1, u\n",
                "A Constant value is required", 9, 24}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(PlotQualifiers, PicturesTakeSizeAndPen) {
    accept(
        two_regions("  CONTOUR(u) PNG\n  CONTOUR(u) png(1024)\n  CONTOUR(u) PNG(1024, 3)\n"
                    "  CONTOUR(u) JPG(500) EPS\n  CONTOUR(u) PNG FILE 'a.png'\n"));
    // A bare PNG takes the size 2048 and leaves the setting 0, while a size given alone brings the
    // setting 1. The picture arrays count from 0, unlike the plots.
    EXPECT_EQ(plot(1).picture_sizes[0], 2048);
    EXPECT_EQ(plot(1).picture_settings[0], 0);
    EXPECT_EQ(plot(2).picture_sizes[0], 1024);
    EXPECT_EQ(plot(2).picture_settings[0], 1);
    EXPECT_EQ(plot(3).picture_settings[0], 3);
    // JPG and JPEG share one slot; EPS is the last.
    EXPECT_EQ(plot(4).picture_sizes[2], 500);
    EXPECT_EQ(plot(4).picture_sizes[4], 2048);
    // FILE is accepted here without EXPORT because a picture was asked for; after a plain CONTOUR
    // the same qualifier is refused.
    EXPECT_STREQ(plot(5).file_name.c_str(), "a.png");
}

TEST_F(PlotQualifiers, StoredNumbersSaturate) {
    // The values lie outside the signed 16-bit range on purpose and must stop at its ends. Plain
    // wrapping would turn 70000 into 4464 and -40000 into 25536.
    accept(
        two_regions("  CONTOUR(u) PNG(1e9, -1e9) CONTOURS = 70000 PENWIDTH = -40000\n"
                    "  CONTOUR(u) EXPORT(1e6) FONT = 3.9\n"));
    EXPECT_EQ(plot(1).picture_sizes[0], 32767);
    EXPECT_EQ(plot(1).picture_settings[0], -32768);
    EXPECT_EQ(plot(1).contours, 32767);
    EXPECT_EQ(plot(1).penwidth, -32768);
    // A single EXPORT number serves both directions, so both entries hold the saturated value.
    EXPECT_EQ(plot(2).print_points[0], 32767);
    EXPECT_EQ(plot(2).print_points[1], 32767);
    // Fractions are cut off, not rounded: 3.9 is stored as 3.
    EXPECT_EQ(plot(2).font, 3);
}

TEST_F(PlotQualifiers, ExportsAndTheirFiles) {
    accept(
        two_regions("  CONTOUR(u) EXPORT(20, 30) FILE = 'c.txt' FORMAT '#x#y' AS 'heat'\n"
                    "  TABLE(u) FILE 'u.tbl' EXPORT ONLY(2, 1, 2)\n"
                    "  CONTOUR(u) PRINTONLY MERGE\n"));
    const Plot& c = plot(1);
    EXPECT_EQ(c.print, 1);
    EXPECT_EQ(c.print_points[0], 20);
    EXPECT_EQ(c.print_points[1], 30);
    EXPECT_STREQ(c.file_name.c_str(), "c.txt");
    EXPECT_STREQ(c.format.c_str(), "#x#y");
    EXPECT_EQ(c.print_format, 1);
    // AS puts its text in the first title, where the plot's expression, "u", would otherwise
    // stand.
    EXPECT_STREQ(c.titles[1].c_str(), "heat");
    // A TABLE export takes FILE without EXPORT; the times keep their order
    // there and are merged into the problem's ascending list.
    const Plot& t = plot(2);
    EXPECT_STREQ(t.file_name.c_str(), "u.tbl");
    // The length is checked first because the entries, counted from 1, are read next. The plot
    // keeps the repeated time, so 2, 1, 2 stays three entries.
    ASSERT_EQ(t.at_times.length, 3);
    EXPECT_EQ(t.at_times[1], 2);
    EXPECT_EQ(t.at_times[2], 1);
    EXPECT_EQ(t.at_times[3], 2);
    // The problem's list drops the repetition: the times 2, 1, 2 are merged into 1, 2.
    ASSERT_EQ(pde.output_times.length, 2);
    EXPECT_EQ(pde.output_times[1], 1);
    EXPECT_EQ(pde.output_times[2], 2);
    // PRINTONLY sets two flags, the export itself and the one that limits the plot to its file.
    EXPECT_EQ(plot(3).file_only, 1);
    EXPECT_EQ(plot(3).print, 1);
    EXPECT_EQ(plot(3).merge, 1);
}

TEST_F(PlotQualifiers, WindowsStayTreesFramesAreNumbers) {
    accept(
        two_regions("  CONTOUR(u) ZOOM(0, 0, 1) FRAME(0, 0, 2, 1)\n"
                    "  CONTOUR(u) ZOOM(0, 0, 1, 2, 3, 4) FRAME(1, 2, 3, 4, 5, 6)\n"
                    "  CONTOUR(u) ZOOM\n"));
    const PlotBase& b = base(1);
    // With three arguments ZOOM takes a corner and one size, which serves as both width and
    // height. The window is compared as expression trees, which shape() turns into text.
    EXPECT_EQ(shape(b.zxtree), "0");
    EXPECT_EQ(shape(b.zdxtree), "1");
    EXPECT_EQ(shape(b.zdytree), "1");
    EXPECT_NE(b.zdxtree, b.zdytree);  // each its own tree
    EXPECT_EQ(b.zoomed, 1);
    EXPECT_EQ(b.fullgrid, 0);
    EXPECT_EQ(b.framed, 1);
    EXPECT_EQ(b.framebox.xmin, 0);
    // FRAME holds numbers: a corner followed by extents, so the stored maximum is their sum. With
    // four arguments no z is given, and the z limits stay at -1e300 and 1e300.
    EXPECT_EQ(b.framebox.zmin, -1e300);
    EXPECT_EQ(b.framebox.xmax, 2);
    EXPECT_EQ(b.framebox.ymax, 1);
    EXPECT_EQ(b.framebox.zmax, 1e300);
    EXPECT_EQ(lines(plot(1).titles), "u|ZOOM(0, 0, 1)");
    const PlotBase& b2 = base(2);
    EXPECT_EQ(shape(b2.zztree), "1");
    // Six arguments are a corner of three and then three extents: ZOOM(0, 0, 1, 2, 3, 4) has z
    // from 1 with depth 4. In the same way FRAME's z runs from 3 to 3 + 6 = 9.
    EXPECT_EQ(shape(b2.zdztree), "4");
    EXPECT_EQ(b2.framebox.zmin, 3);
    EXPECT_EQ(b2.framebox.zmax, 9);
    // ZOOM without arguments asks for a fit and, unlike a given window, leaves fullgrid set.
    EXPECT_EQ(base(3).zoomfit, 1);
    EXPECT_EQ(base(3).fullgrid, 1);
}

TEST_F(PlotQualifiers, ViewAnglesInDegreesOrMarkedRadians) {
    accept(
        two_regions("  SURFACE(u) VIEWANGLE(30, 60)\n"
                    "  SURFACE(u) VIEWANGLE(5, 0.5 RADIANS, 90)\n"
                    "  SURFACE(u) VIEWPOINT(1, 2, 30)\n"));
    // One degree in radians; the stored angles are in radians.
    constexpr double rad = 0.017453292519943295;
    const ViewPoint& a = plot(1).view;
    // Two arguments are both angles, and the distance keeps its starting value 3. With three, the
    // first is the distance.
    EXPECT_EQ(a.distance, 3);
    EXPECT_DOUBLE_EQ(a.theta, 30 * rad);
    EXPECT_DOUBLE_EQ(a.phi, 60 * rad);
    EXPECT_EQ(a.mode, 1);
    const ViewPoint& b = plot(2).view;
    EXPECT_EQ(b.distance, 5);
    // The expected value takes the marked radians to degrees and back, so it comes out at 0.5
    // apart from rounding.
    EXPECT_DOUBLE_EQ(b.theta, 0.5 * 57.29577951308232 * rad);
    EXPECT_DOUBLE_EQ(b.phi, 90 * rad);
    const ViewPoint& c = plot(3).view;
    EXPECT_EQ(c.eye_x, 1);
    EXPECT_EQ(c.eye_y, 2);
    EXPECT_DOUBLE_EQ(c.theta, 60 * rad);  // 90 degrees less the elevation
    EXPECT_EQ(c.mode, 3);
}

TEST_F(PlotQualifiers, SelectViewsSetTheProblemDefault) {
    accept(two_regions("  CONTOUR(u)\n", "SELECT\n  VIEWANGLE(2, 45, 10)\n"));
    EXPECT_EQ(pde.default_view.distance, 2);
    EXPECT_DOUBLE_EQ(pde.default_view.theta, 45 * 0.017453292519943295);
    // The plot's own view still has the distance 3: reading the plot does not copy the problem's
    // default of 2 into it.
    EXPECT_EQ(plot(1).view.distance, 3);
}

TEST_F(PlotQualifiers, WordsSetTheirFlags) {
    accept(
        two_regions("  CONTOUR(u) MESH NORM DROPOUT LABELNODES LABELCELLS NOTIPS PAINT NOLINES "
                    "STAGES NOHEADER NOMINMAX NOTAGS TRACES MONO VOL_INTEGRATE\n"
                    "  CONTOUR(u) PAINTED NOPAINT BLACK LINE_INTEGRATE PAINTREGIONS\n"
                    "  GRID(x, y) PAINTREGIONS\n  GRID(x, y) PAINTMATERIALS\n"
                    "  CONTOUR(u) FLUX_SPACING = OFF FIELDLINES = 7 LEVELS = 3, 1, 2\n"));
    const Plot& a = plot(1);
    // Twelve flags of value 1 are checked by their sum, so a failure shows how many are off but
    // not which. The other three words, NOMINMAX, MONO and VOL_INTEGRATE, are checked below.
    EXPECT_EQ(a.mesh + a.norm + a.dropout + a.labelnodes + a.labelcells + a.notips + a.painted +
                  a.nolines + a.stages + a.noheader + a.notags + a.trace,
              12);
    EXPECT_EQ(a.minmax, 0);
    EXPECT_EQ(a.style.palette_kind, 1);
    EXPECT_EQ(a.integrate, 1);
    EXPECT_EQ(a.surface_integral, 1);
    const Plot& b = plot(2);
    // NOPAINT undoes the PAINTED before it. PAINTREGIONS is written last, so painted would be 1
    // again if that word had any effect here.
    EXPECT_EQ(b.painted, 0);  // PAINTREGIONS does nothing on a CONTOUR
    EXPECT_EQ(b.paint_regions, 0);
    EXPECT_EQ(b.style.palette_kind, 2);
    EXPECT_EQ(b.surface_integral, 0);
    EXPECT_EQ(plot(3).painted, 1);
    EXPECT_EQ(plot(3).paint_regions, 1);
    EXPECT_EQ(base(3).byregion, 1);
    EXPECT_EQ(plot(4).painted, 1);
    // On a GRID both words paint, but only PAINTREGIONS marks the plot and its base as coloured by
    // region.
    EXPECT_EQ(plot(4).paint_regions, 0);
    EXPECT_EQ(base(4).byregion, 0);
    const Plot& e = plot(5);
    EXPECT_EQ(e.flux_spacing, 0);
    EXPECT_EQ(e.fieldlines, 7);
    ASSERT_EQ(e.levels.length, 3);
    // Levels stay in the order written; they are not sorted.
    EXPECT_EQ(e.levels[1], 3);
    EXPECT_EQ(e.levels[2], 1);
    EXPECT_EQ(e.levels[3], 2);
}

TEST_F(PlotQualifiers, PointsAndRanges) {
    accept(
        two_regions("  CONTOUR(u) POINTS = 30 RANGE(0, u)\n"
                    "  CONTOUR(u) POINTS = (5, 6, 7) FIXED RANGE = (1, 2)\n"));
    EXPECT_EQ(base(1).npointx, 30);
    EXPECT_EQ(shape(plot(1).range_min), "0");
    // A range limit may depend on a variable and is kept as a tree, whereas LEVELS refuses
    // anything but constants.
    EXPECT_EQ(shape(plot(1).range_max), "varble#1");
    EXPECT_EQ(plot(1).fixed_range, 0);
    EXPECT_EQ(base(2).npointx, 5);
    EXPECT_EQ(base(2).npointy, 6);
    EXPECT_EQ(base(2).npointz, 7);
    EXPECT_EQ(plot(2).fixed_range, 1);
}

TEST_F(PlotQualifiers, OnNamesAndRegions) {
    accept(
        two_regions("  CONTOUR(u) ON REGIONS 1, 2\n"
                    "  CONTOUR(u) ON REGION 'left', 2, 'right'\n"
                    "  ELEVATION(u) ON 'outer'\n"
                    "  CONTOUR(u) ON 'right'\n  CONTOUR(u) ON REGION 'right'\n"));
    const PlotBase& b = base(1);
    ASSERT_EQ(b.OnRegion.length, 2);
    EXPECT_EQ(b.OnRegion[2], 2);
    // The box of the last region named by number: region 2, widened by a
    // thousandth of its extent.
    EXPECT_NEAR(b.zoombox.xmin, 0.999, 1e-12);
    EXPECT_NEAR(b.zoombox.xmax, 2.001, 1e-12);
    EXPECT_EQ(lines(plot(1).titles), "u|ON REGIONS 1, 2");
    // By name: the region without its box.
    ASSERT_EQ(base(2).OnRegion.length, 2);  // no repeats
    EXPECT_EQ(base(2).OnRegion[2], 2);
    EXPECT_EQ(lines(plot(2).titles), "u|ON REGION left, 2, right");
    // A region named, not numbered, leaves the box alone.
    EXPECT_EQ(base(5).zoombox.xmin, 1e300);
    EXPECT_EQ(base(3).onloop, 1);
    EXPECT_EQ(lines(plot(3).titles), "u|ON outer");
    // A bare name after ON may be a boundary loop, as 'outer' is, or a region: 'right' resolves to
    // region 2.
    EXPECT_EQ(base(4).OnRegion[1], 2);
}

// Fixture for extruded domains. The scripts have no EXTRUSION section, so SetUp fills the run's
// domain before they are read. Three surfaces enclose two layers, which sets the limits for the
// numbers after SURFACE and LAYER.
class ThreeD : public PlotQualifiers {
protected:
    /// Three extrusion surfaces, as the EXTRUSION section leaves them.
    static void extrude(DomainSpec& d) {
        // One function per surface; the count set below must agree with the number pushed. Static,
        // so that a test can prepare the domain of another run too.
        for (int k = 0; k < 3; ++k) d.sheetfuns.push(new Tree(TreeOp::realzero));
        d.surface_count = 3;
    }
    std::string script(const std::string& plots) {
        return "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nBOUNDARIES\n  REGION 1\n"
               "    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nPLOTS\n" +
               plots + "END\n";
    }
    void SetUp() override {
        // Three extrusion surfaces, the middle one named, and a named layer.
        DomainSpec& d = run.domain;
        extrude(d);
        // A name's position in the list is its number: "middle" is surface 2 and "upper" is layer
        // 2. The empty string holds the place of the unnamed third surface.
        d.sheetnames.append("bottom");
        d.sheetnames.append("middle");
        d.sheetnames.append("");
        d.layernames.append("lower");
        d.layernames.append("upper");
    }
};

TEST_F(ThreeD, CutsSurfacesAndLayersLocalize) {
    accept(
        script("  CONTOUR(u) ON 'middle'\n  CONTOUR(u) ON z = 0.5\n"
               "  CONTOUR(u) ON SURFACE 2\n  CONTOUR(u) ON SURFACE 'middle'\n"
               "  CONTOUR(u) ON z = 0 ON LAYERS 1, 'upper'\n"));
    EXPECT_EQ(base(1).onsurface, 2);
    EXPECT_EQ(base(1).pcoef[3], 1);
    EXPECT_EQ(base(1).pmatrix[5], 1);
    EXPECT_EQ(base(2).oncutplane, 1);
    EXPECT_EQ(base(2).fullgrid, 0);
    EXPECT_NE(base(2).cutplanetree, nullptr);
    EXPECT_EQ(base(3).onsurface, 2);
    EXPECT_EQ(lines(plot(4).titles), "u|ON SURFACE middle");
    // Numbers and names may be mixed in one list; 1, 'upper' gives layers 1 and 2.
    ASSERT_EQ(base(5).OnLayer.length, 2);
    EXPECT_EQ(base(5).OnLayer[1], 1);
    EXPECT_EQ(base(5).OnLayer[2], 2);
}

TEST_F(ThreeD, LayerAndSurfaceNumbersHaveTheirRanges) {
    struct Case {
        const char* plots;
        const char* message;  // empty: accepted
    };
    // With three surfaces and two layers, SURFACE 3 and LAYER 2 are the last numbers accepted, and
    // LAYER 0 is refused. The last case shows that a CONTOUR in three dimensions needs an ON
    // clause.
    const Case cases[] = {
        {"  CONTOUR(u) ON z = 0 ON LAYER 2\n", ""},
        {"  CONTOUR(u) ON z = 0 ON LAYER 3\n", "Bad LAYER number."},
        {"  CONTOUR(u) ON z = 0 ON LAYER 0\n", "Bad LAYER number."},
        {"  CONTOUR(u) ON SURFACE 3\n", ""},
        {"  CONTOUR(u) ON SURFACE 4\n", "Bad SURFACE number."},
        {"  CONTOUR(u) ON z = 0 ON LAYER 'none'\n", "Unknown LAYER name."},
        {"  CONTOUR(u)\n", "2D Localization Required"},
    };
    for (const Case& c : cases) {
        // Each case gets its own run, data and parser, so names, plots or errors of one script
        // cannot affect the next. The text must live as long as the parse that reads it.
        ScriptTestRun fresh;
        ScriptRun* fresh_slot = &fresh;
        extrude(fresh.domain);
        fresh.domain.layernames.append("lower");
        PDEParserData fresh_data{&fresh_slot};
        PDEParser fresh_parser{fresh_data};
        BStringVector text;
        script_lines(text, script(c.plots));
        ASSERT_TRUE(fresh_data.initialize("script.pde", &text));
        // Stays empty when the parse succeeds, which is why an empty message in the table means
        // accepted.
        std::string message;
        try {
            fresh_parser.parse();
        } catch (const RTException& e) {
            // Frees the parser's stacks after an error, as an exception can leave the parse before
            // its normal end.
            fresh_parser.release_stacks();
            message = message_of(e);
        }
        EXPECT_EQ(message, c.message) << c.plots;
    }
}

TEST_F(PlotQualifiers, VersusClauses) {
    accept(two_regions("  ELEVATION(u) FROM (0,0) TO (1,0) VS u\n"));
    EXPECT_EQ(plot(1).array_data, 0);
    struct Case {
        const char* plots;
        const char* message;
    };
    for (const Case& c :
         {Case{"  ELEVATION(u) FROM (0,0) TO (1,0) VS xs VS xs VS xs\n", "Too many VS clauses"},
          Case{"  CONTOUR(u) VS m\n", "Unsupported PLOT Form"}}) {
        ScriptTestRun fresh;
        // The names must be known before the script is read, because the parser treats a name
        // according to its class. They are entered in capitals, while the scripts write them in
        // small letters.
        fresh.add_name("M", MatrixName, 1);
        fresh.add_name("XS", ArrayName, 2);
        ScriptRun* fresh_slot = &fresh;
        PDEParserData fresh_data{&fresh_slot};
        PDEParser fresh_parser{fresh_data};
        BStringVector text;
        script_lines(text, two_regions(c.plots));
        ASSERT_TRUE(fresh_data.initialize("script.pde", &text));
        std::string message;
        try {
            fresh_parser.parse();
        } catch (const RTException& e) {
            fresh_parser.release_stacks();
            message = message_of(e);
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(PlotQualifiers, ReportLines) {
    run.add_parameter("A", 101, 0, 1);
    run.add_parameter("B", 102, 0, 2);
    accept(
        two_regions("  CONTOUR(u) REPORT (a+b) REPORT (a)+(b) REPORT (u, a) AS 'uv' "
                    "REPORT 'note' REPORT('paren') REPORT u AS 'value' REPORT (u, (a), b)\n"));
    const Plot& p = plot(1);
    // The line's name is its source text without a pair of parentheses enclosing the whole.
    // "(a)+(b)" keeps its own, since the first and last do not match each other, and "(u, (a), b)"
    // loses only the outer pair. AS replaces the text.
    EXPECT_EQ(lines(p.report_names), "a+b|(a)+(b)|uv|note|paren|value|u, (a), b");
    ASSERT_EQ(p.report_exprs.count, 7);
    EXPECT_EQ(p.report_exprs[1].count, 1);
    EXPECT_EQ(p.report_exprs[3].count, 2);
    // A report of text alone still has an entry, with no expressions, so names and expression
    // lists keep the same index.
    EXPECT_EQ(p.report_exprs[4].count, 0);
    EXPECT_EQ(p.report_exprs[5].count, 0);
    EXPECT_EQ(p.report_exprs[6].count, 1);
    EXPECT_EQ(p.report_exprs[7].count, 3);
}

}  // namespace
