// The EXTRUSION and ROTATION sections read from whole scripts: surfaces and
// layers with their names, the rotation surfaces inserted for wide steps,
// the periodic extrusion, the surface functions PLANE, SPHERE and CYLINDER
// checked by value, the lone SURFACE of a surface problem, and the LAYER
// and SURFACE headers of the BOUNDARIES section with their conditions,
// spacings, VOID, MERGE and ALIGN_MESH.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ScriptReading.h"

namespace {

/// The value of a surface-function tree at (x, y, z): the operators the
/// section builds, evaluated independently of the system's evaluator.
double value_at(const Tree* t, double x, double y, double z = 0) {
    // Works down the tree and computes both operands before joining them. It expects a node that
    // is not null and has the operands its operator needs.
    switch (t->op) {
        case TreeOp::realzero:
            return 0;
        case TreeOp::realval:
            return t->val;
        case TreeOp::coordop:
            // Coordinates 1 and 2 are x and y; any other index is read as z.
            return t->index == 1 ? x : t->index == 2 ? y : z;
        case TreeOp::addop:
            return value_at(t->left, x, y, z) + value_at(t->right, x, y, z);
        case TreeOp::subop:
            return value_at(t->left, x, y, z) - value_at(t->right, x, y, z);
        case TreeOp::mulop:
            return value_at(t->left, x, y, z) * value_at(t->right, x, y, z);
        case TreeOp::square: {
            const double a = value_at(t->left, x, y, z);
            return a * a;
        }
        case TreeOp::sqrt:
            return std::sqrt(value_at(t->left, x, y, z));
        case TreeOp::maxop:
            return std::max(value_at(t->left, x, y, z), value_at(t->right, x, y, z));
        default:
            // An operator outside the list fails the test by name. The NAN returned with it
            // spreads through the arithmetic, so the comparison of values fails as well.
            ADD_FAILURE() << "unexpected operator " << t->op_name();
            return NAN;
    }
}

/// A cartesian 3-D script: the extrusion given, then BOUNDARIES with `regions`.
std::string extruded(const char* extrusion, const std::string& regions,
                     const char* head = "VARIABLES\n  u\n") {
    return std::string("COORDINATES\n  CARTESIAN3\n") + head + "EXTRUSION\n  " + extrusion +
           "\nBOUNDARIES\n" + regions + "END\n";
}

// The unit square as a path of four edges, the last drawn by CLOSE. It ends its own line, so
// further script text can be added after it.
const char* const square_path = "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

class Refused : public RefusedScripts {};

// The fields of a case are its name, the script, the message, and the line and column where the
// error must stand.
TEST_P(Refused, AtTheirPlace) {
    refused_at_place();
}

// Several cases sit just past a limit. "Z = 0, 1, 2" makes three surfaces with two layers between
// them, so LAYER 3 and SURFACE 4 are the first numbers refused; 360.4 degrees is refused where
// 360.3 is still accepted below. Both bad planes have a normal without a z part: (1,0,0) x (0,0,1)
// is (0,-1,0), and collinear points give zero. In the last case layer 2 is VOID, so the missing K
// is reported for layer 1, at the region's header.
INSTANTIATE_TEST_SUITE_P(
    Extrusion, Refused,
    testing::Values(
        ErrorCase{"extrusion_in_a_rotational_system",
                  "COORDINATES\n  XCYLINDER3\nEXTRUSION\n  Z = 0, 1\nEND\n",
                  "XCYLINDER3 or YCYLINDER3 require ROTATION", 3, 1},
        ErrorCase{"extrusion_in_2d", "EXTRUSION\n  Z = 0, 1\nEND\n", "Illegal in 2D Geometry", 1,
                  1},
        ErrorCase{"rotation_in_cartesian3",
                  "COORDINATES\n  CARTESIAN3\nROTATION\n  Z = 0, 1\nEND\n",
                  "Rotation allowed only in XCYLINDER3 or YCYLINDER3", 3, 1},
        ErrorCase{"angle_past_the_limit",
                  "COORDINATES\n  XCYLINDER3\nROTATION\n  Z = 0, 360.4\nEND\n",
                  "Angle too large.\nProvide angle in radians or use a RADIANS conversion.", 4, 10},
        ErrorCase{"layer_past_the_last",
                  "COORDINATES\n  CARTESIAN3\nEXTRUSION\n  Z = 0, 1, 2\nBOUNDARIES\n  REGION 1\n  "
                  "  LAYER 3\nEND\n",
                  "Bad Layer Number", 7, 11},
        ErrorCase{"surface_past_the_last",
                  "COORDINATES\n  CARTESIAN3\nEXTRUSION\n  Z = 0, 1, 2\nBOUNDARIES\n  REGION 1\n  "
                  "  SURFACE 4\nEND\n",
                  "Bad Layer Number", 7, 13},
        ErrorCase{"layer_in_2d", "BOUNDARIES\n  REGION 1\n    LAYER 1\nEND\n", "Bad Layer Number",
                  3, 11},
        ErrorCase{"surface_in_2d", "BOUNDARIES\n  SURFACE 1\nEND\n", "Bad Layer Number", 2, 11},
        ErrorCase{"unknown_layer_name",
                  "COORDINATES\n  CARTESIAN3\nEXTRUSION\n  Z = 0 'a' 1\nBOUNDARIES\n  LAYER "
                  "'b'\nEND\n",
                  "Unknown Layer Name", 6, 9},
        ErrorCase{"unknown_surface_name",
                  "COORDINATES\n  CARTESIAN3\nEXTRUSION\n  Z = 0 'a' 1\nBOUNDARIES\n  SURFACE "
                  "'b'\nEND\n",
                  "Unknown Surface Name", 6, 11},
        ErrorCase{"layer_named_like_a_surface",
                  "COORDINATES\n  CARTESIAN3\nEXTRUSION\n  SURFACE 'a' Z = 0 LAYER 'a' SURFACE Z = "
                  "1\nEND\n",
                  "Duplicated Domain component Name: a\nComponent names must be unique.", 4, 27},
        ErrorCase{"vertical_plane", "DEFINITIONS\n  f = PLANE((0,0,0), (1,0,0), (0,0,1))\nEND\n",
                  "PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear.", 2,
                  7},
        ErrorCase{"collinear_plane", "DEFINITIONS\n  f = PLANE((0,0,0), (1,1,1), (2,2,2))\nEND\n",
                  "PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear.", 2,
                  7},
        ErrorCase{"sphere_of_no_radius", "DEFINITIONS\n  f = SPHERE((0,0,0), 0)\nEND\n",
                  "SPHERE declaration is Invalid.\nRadius is zero.", 2, 23},
        ErrorCase{"cylinder_of_no_radius",
                  "DEFINITIONS\n  f = CYLINDER((0,0,0), (1,0,0), 0)\nEND\n",
                  "CYLINDER declaration is Invalid.\nRadius is zero.", 2, 34},
        ErrorCase{"cylinder_on_a_vertical_axis",
                  "DEFINITIONS\n  f = CYLINDER((1,1,0), (1,1,2), 1)\nEND\n",
                  "CYLINDER declaration is Invalid.\nAxis is vertical.", 2, 16},
        ErrorCase{"map_without_a_periodic_extrusion",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nEXTRUSION MAP(u) = u\n  Z = 0, 1\n"
                  "END\n",
                  "MAP needs a PERIODIC or ANTIPERIODIC map", 5, 11},
        ErrorCase{"missing_definition_in_an_occupied_layer",
                  "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nDEFINITIONS\n  k\nEXTRUSION\n  Z = "
                  "0, 1, 2\nBOUNDARIES\n  REGION 3\n    LAYER 2 VOID\n    START(0,0) LINE TO "
                  "(1,0) TO (1,1) TO CLOSE\nEND\n",
                  "K is undefined in Layer 1   Region 3\nProvide a definition in that "
                  "region/layer,or declare a default value in Definitions",
                  10, 3}),
    error_case_name);

/// A second run of its own, for a script the fixture's run cannot share.
struct SeparateRun {
    // Declared in the order of use: `slot` takes the address of `run`, `data` that of `slot`, and
    // `parser` works on `data`. The object cannot be copied or moved without leaving these
    // addresses behind.
    ScriptTestRun run;
    ScriptRun* slot = &run;
    PDEParserData data{&slot};
    PDEParser parser{data};
    BStringVector lines;

    // For scripts that must be accepted. A parse error is not caught here, so it leaves the
    // function as an exception and gtest reports the test as failed.
    void read(const std::string& text) {
        script_lines(lines, text);
        ASSERT_TRUE(data.initialize("script.pde", &lines));
        // Scripts without a BOUNDARIES section would otherwise be refused at END.
        data.boundaries_given = true;
        parser.parse();
    }
};

class Extruded : public ScriptReading {
protected:
    // A short name for the domain of the fixture's own run. The base class is built first, so
    // `run` exists when the reference is bound.
    DomainSpec& d = run.domain;
    // Copies a list that counts from 1 into a vector that counts from 0, so that names can be
    // compared as a whole: entry 1 of the list is element 0 of the result.
    std::vector<std::string> names(const BStringVector& list) {
        std::vector<std::string> out;
        for (int k = 1; k <= list.count; ++k) out.emplace_back(list[k].c_str());
        return out;
    }
    using Names = std::vector<std::string>;
};

TEST_F(Extruded, TheCompactFormGivesUnnamedSurfacesAndOneNamePerSurface) {
    // Surface 3 and layer 2 are the highest numbers that three values allow, the counterpart of
    // the refused LAYER 3 and SURFACE 4.
    accept(extruded("Z = 0, 1, 2", "  REGION 1\n    SURFACE 3\n    LAYER 2\n"));
    ASSERT_EQ(d.sheetfuns.count, 3);
    // A surface is stored as z minus its height, so the second value 1 becomes "z - 1", which is
    // zero on the surface.
    EXPECT_EQ(shape(d.sheetfuns[2]), "subop(coordop#3,1)");
    EXPECT_EQ(names(d.sheetnames), (Names{"", "", ""}));
    // The compact form keeps one layer name for each surface, three here, although only two layers
    // lie between them. The long form keeps one fewer than the surfaces.
    EXPECT_EQ(names(d.layernames), (Names{"", "", ""}));
    EXPECT_EQ(data.surface_count, 3);
    EXPECT_EQ(data.current_layer, 2);
    EXPECT_TRUE(d.surfaces_given);
    EXPECT_EQ(d.dimension, 3);
    ASSERT_EQ(d.sheetlocs.size(), 4u);  // surface s at entry s
    EXPECT_EQ(d.sheetlocs[3].line, 6);  // the value 2 of "Z = 0, 1, 2"
    EXPECT_EQ(d.sheetlocs[3].column, 13);
    // Entry 0 is unused, so the rows for 1 to 3 make four entries.
    EXPECT_EQ(d.void_regions.size(), 4u);
}

TEST_F(Extruded, NamesOfTheLongAndTheCompactForm) {
    accept(extruded("SURFACE 'bottom' Z = 0 LAYER 'core' SURFACE 'top' Z = 1",
                    "  REGION 1\n    LAYER 'CORE'\n"));
    // The names keep the spelling of the script, while the search for them ignores case: LAYER
    // 'CORE' finds "core" and makes layer 1 current.
    EXPECT_EQ(names(d.sheetnames), (Names{"bottom", "top"}));
    EXPECT_EQ(names(d.layernames), (Names{"core"}));
    EXPECT_EQ(data.current_layer, 1);
}

TEST_F(Extruded, ACompactNameNamesTheSurfaceAndTheLayerAbove) {
    // A name stands before the value it belongs to. 'a' precedes the 1 and so names surface 2 and
    // the layer above it; the first surface and the first layer stay unnamed. 'B' then finds
    // surface 3.
    accept(extruded("Z = 0 'a' 1 'b' 2", "  SURFACE 'B'\n"));
    EXPECT_EQ(names(d.sheetnames), (Names{"", "a", "b"}));
    EXPECT_EQ(names(d.layernames), (Names{"", "a", "b"}));
    EXPECT_EQ(data.current_surface, 3);
    EXPECT_EQ(data.bc_side, 1);
}

TEST_F(Extruded, ASurfaceOnAStagedValueStagesTheGeometry) {
    accept(extruded("Z = 0, 1", ""));
    EXPECT_FALSE(run.pde.staged_geometry);
    // The second script needs a run of its own, because the fixture's run already holds the names
    // and surfaces of the first.
    SeparateRun staged;
    staged.read(
        "COORDINATES\n  CARTESIAN3\nDEFINITIONS\n  h = STAGED(1, 2)\nEXTRUSION\n  Z = 0, h\n"
        "END\n");
    EXPECT_TRUE(staged.run.pde.staged_geometry);
}

TEST_F(Extruded, LongFormLayersBetweenSurfacesAreNamedInOrder) {
    // The last two surfaces follow each other without a LAYER, and the layer between them still
    // gets its entry, with an empty name.
    accept(extruded("SURFACE Z = 0 LAYER 'a' SURFACE Z = 1 SURFACE Z = 2", ""));
    EXPECT_EQ(names(d.layernames), (Names{"a", ""}));
    EXPECT_EQ(d.sheetfuns.count, 3);
}

TEST_F(Extruded, RotationInsertsSurfacesForWideStepsAndClosesTheTurn) {
    // One rotation and what it must become. `full_turn` is the number of the surface that closes
    // the circle, or 0 when the rotation stays open.
    struct Case {
        const char* values;
        std::vector<double> angles;  ///< In units of pi.
        Names surfaces;
        int full_turn;
    };
    // The step of 360 degrees is cut into three of 120, with surfaces added at 120 and 240. The
    // step from 90 to 360.3 is cut in half at 225.15, while 170 degrees is left whole. The end at
    // 360.3 still counts as a full turn. In the last case RADIANS applies to the 3 alone, about
    // 171.9 degrees, and 170 stays in degrees.
    const Case cases[] = {
        {"Z = 0, 360", {0, 2.0 / 3, 4.0 / 3, 2}, {"", "fake1", "fake2", ""}, 4},
        {"Z = 0, 90, 360.3",
         {0, 0.5, (0.5 + 360.3 / 180) / 2, 360.3 / 180},
         {"", "", "fake1", ""},
         4},
        {"Z = 0, 170 'a' 3 RADIANS", {0, 170.0 / 180, 3 / std::numbers::pi}, {"", "", "a"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        // Each rotation gets a new run, so its surfaces, angles and added names start from
        // nothing.
        SeparateRun fresh;
        fresh.read(std::string("COORDINATES\n  XCYLINDER3\nROTATION\n  ") + c.values + "\nEND\n");
        const DomainSpec& r = fresh.run.domain;
        // The sizes must agree before the loop reads both lists by one index. The angles count
        // from 0, unlike the surface names, which count from 1.
        ASSERT_EQ(r.axiangle.size(), c.angles.size());
        for (size_t k = 0; k < c.angles.size(); ++k) {
            // Degrees become radians by one product; the inserted angles
            // take a few more roundings.
            EXPECT_NEAR(r.axiangle[k], c.angles[k] * std::numbers::pi, 1e-12) << k;
        }
        EXPECT_EQ(names(r.sheetnames), c.surfaces);
        // The added surfaces bring layer names with them, so the two lists stay equally long.
        EXPECT_EQ(r.layernames.count, r.sheetnames.count);
        EXPECT_EQ(fresh.run.pde.full_revolution_surface, c.full_turn);
        EXPECT_TRUE(r.rotation_domain);
        EXPECT_TRUE(r.curved_boundary);
    }
}

TEST_F(Extruded, APeriodicExtrusionMapsTheBottomOntoTheTop) {
    accept(
        "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u w\nPERIODIC EXTRUSION MAP(u) = -u\n  Z = "
        "0, 1\nEND\n");
    const DomainSpec& r = d;
    // Must hold before entry 1 is read through its pointer below.
    ASSERT_EQ(r.periodics.count, 1);
    const Periodic& p = *r.periodics[1];
    // x and y are carried over unchanged. The third part is z - 0, the same form in which the
    // bottom surface of "Z = 0" is stored.
    EXPECT_EQ(shape(p.map), "vector(coordop#1,coordop#2,subop(coordop#3,0))");
    EXPECT_EQ(p.extrusion_periodic, 1);
    EXPECT_EQ(r.zperiodic, 1);
    // The weights are kept by variable number: U is 1 and W is 2. MAP(u) = -u changes the sign for
    // U alone, and W, which has no MAP, keeps the 1 of a plain PERIODIC.
    EXPECT_EQ(p.weights[1], -1);  // u = -u: antiperiodic
    EXPECT_EQ(p.weights[2], 1);   // the map's own sign
    // No map may stay current once the section has been read.
    EXPECT_EQ(data.current_map, 0);
    EXPECT_EQ(r.sheetfuns.count, 2);
}

TEST_F(Extruded, SurfaceFunctionsHaveTheirValues) {
    accept(
        "DEFINITIONS\n  flat = PLANE((0,0,0), (1,0,0), (0,1,0))\n  tilted = PLANE((0,0,1), "
        "(1,0,2), (0,1,3))\n  ball = SPHERE((1,0,2), 1)\nEND\n");
    // Fetches the stored definition of a name. The names are looked up in capitals, although the
    // script writes them in small letters.
    auto tree = [&](const char* n) { return run.table.get(name(n)->index, 0); };
    // At (1.6, 0) the tilted plane gives 1 + 1.6 = 2.6, and the ball gives 2 + sqrt(1 - 0.36) =
    // 2.8. At (3, -1) the plane gives 1 + 3 - 2 = 2, and the point lies outside the ball's shadow,
    // where the height stays at 2. The point (0, 0) is on the rim and also gives 2.
    struct Point {
        double x, y, flat, tilted, ball;
    };
    // tilted: z = 1 + x + 2y; ball: the upper half of radius 1 about (1,0,2),
    // 2 outside its shadow.
    const Point points[] = {
        {0, 0, 0, 1, 2}, {1, 0, 0, 2, 3}, {1.6, 0, 0, 2.6, 2.8}, {3, -1, 0, 2, 2}};
    for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << "(" << p.x << "," << p.y << ")");
        EXPECT_NEAR(value_at(tree("FLAT"), p.x, p.y), p.flat, 1e-12);
        EXPECT_NEAR(value_at(tree("TILTED"), p.x, p.y), p.tilted, 1e-12);
        EXPECT_NEAR(value_at(tree("BALL"), p.x, p.y), p.ball, 1e-12);
    }
    // The sphere is what makes the boundary curved here; the two planes are flat.
    EXPECT_TRUE(run.domain.curved_boundary);
}

TEST_F(Extruded, ACylinderRecordsItsAxisAndSlope) {
    accept(
        "DEFINITIONS\n  up = CYLINDER((0,0,0), (3,4,5), 2)\n  down = CYLINDER((0,0,5), (0,2,0), "
        "-1)\nEND\n");
    // The last triple is radius, slope and length ratio. UP runs (3,4,5): horizontal length 5,
    // direction (0.6, 0.8), slope 5/5 = 1, ratio sqrt(50)/5 = 1.41421. DOWN runs (0,2,-5):
    // horizontal length 2, slope -5/2 = -2.5, ratio sqrt(29)/2 = 2.69258, made negative by the
    // radius -1.
    auto tree = [&](const char* n) { return run.table.get(name(n)->index, 0); };
    // Horizontal length 5, slope |dz|/h, length over h.
    EXPECT_EQ(shape(tree("UP")),
              "cylspec(pointval(0,0,0),pointval(0.6,0.8,0),pointval(2,1,1.41421))");
    // Falling from p1 to p2 negates the slope; a negative radius the length ratio.
    EXPECT_EQ(shape(tree("DOWN")),
              "cylspec(pointval(0,0,5),pointval(0,1,0),pointval(-1,-2.5,-2.69258))");
}

TEST_F(Extruded, ALoneSurfaceMakesASurfaceProblem) {
    // There is no EXTRUSION and no 3-D coordinate system. The one SURFACE statement is what makes
    // "SURFACE 1" valid in BOUNDARIES, where a plain 2-D script is refused.
    accept("VARIABLES\n  u\nDEFINITIONS\nSURFACE Z = 1 + x\nBOUNDARIES\n  SURFACE 1\n  REGION 1\n" +
           std::string(square_path) + "END\n");
    EXPECT_TRUE(run.pde.surface_problem);
    EXPECT_EQ(run.pde.CURVEGRID, 1);
    EXPECT_EQ(run.pde.CURVEALL, 1);
    EXPECT_EQ(data.surface_count, 1);
    // Stored like the surfaces of an extrusion, as z minus the height, here z - (1 + x).
    EXPECT_EQ(shape(d.sheetfuns[1]), "subop(coordop#3,addop(1,coordop#1))");
}

TEST_F(Extruded, LayerAndSurfaceConditionsGoToTheirRows) {
    // SURFACE 1 before the regions is every region's default; region 2
    // overrides it. Inside the path: LAYER 2 and SURFACE 2 conditions.
    accept(extruded("Z = 0, 1, 2",
                    "  SURFACE 1 VALUE(u) = 7\n  REGION 1\n    START(0,0) VALUE(u) = 1 LINE TO "
                    "(1,0) LAYER 2 VALUE(u) = 2 SURFACE 2 NATURAL(u) = 3 LAYER 1 MESH_SPACING = "
                    "0.1 MERGE LINE TO (1,1) MERGE LINE TO CLOSE\n  REGION 2\n    SURFACE 1 "
                    "VALUE(u) = 8\n" +
                        std::string(square_path)));
    BCSetList& bcs = run.bcs;
    // Writes a condition as "kind/level:expression", where kind 2 comes from VALUE and 1 from
    // NATURAL. `set` picks a row of tags, and column 1 of that row holds the condition for U, the
    // only variable.
    auto record = [&](int set) -> std::string {
        // Set 0 stands for no set at all; further down, a 0 in the row means that the set says
        // nothing about U.
        if (set == 0) return "none";
        const int k = bcs.tags[set][1];
        if (k == 0) return "none";
        return std::to_string(bcs[k].kind) + "/" + std::to_string(bcs[k].level) + ":" +
               shape(bcs[k].expression);
    };
    // The first edge: the path BC on every layer, nothing on the surfaces.
    EXPECT_EQ(record(d.layeredgebc[1][1]), "2/0:1");
    EXPECT_EQ(record(d.layeredgebc[2][1]), "2/0:1");
    // Edge tables are read as [layer or surface][edge]. In region 1 the first LINE draws edge 1,
    // the line to (1,1) is edge 2 and CLOSE draws edge 3. Conditions written between two lines
    // start with the next edge.
    EXPECT_EQ(record(d.sheetedgebc[2][1]), "none");
    // The second: LAYER 2 replaced its row only; the path's SURFACE 2 condition.
    EXPECT_EQ(record(d.layeredgebc[1][2]), "2/0:1");
    EXPECT_EQ(record(d.layeredgebc[2][2]), "2/1:2");
    EXPECT_EQ(record(d.sheetedgebc[2][2]), "1/2:3");
    EXPECT_EQ(record(d.sheetedgebc[1][2]), "none");
    // LAYER 1's spacing and MERGE hold for the rest of the path; a MERGE
    // without a LAYER marks no layer.
    EXPECT_EQ(d.layeredgespaces[1][2], (std::vector<int32_t>{1}));
    // The spacing was given under LAYER 1, so layer 2 has none on the same edge.
    EXPECT_TRUE(d.layeredgespaces[2][2].empty());
    EXPECT_EQ(d.bmerge[1][2], 1);
    EXPECT_EQ(d.layeredgespaces[1][3], (std::vector<int32_t>{1}));
    EXPECT_EQ(d.bmerge[1][3], 1);
    EXPECT_EQ(d.bmerge[2][3], 0);
    EXPECT_TRUE(d.bmerge[0].empty());
    EXPECT_TRUE(d.merge_given);
    // The regions' surface sets: the global default, and region 2's own.
    EXPECT_EQ(record(d.sheetregbc[1][1]), "2/1:7");
    EXPECT_EQ(record(d.sheetregbc[1][2]), "2/1:8");
    // The NATURAL on surface 2 was written inside the path. It belongs to the edges from there on
    // and must not appear in the region's own set.
    EXPECT_EQ(record(d.sheetregbc[2][1]), "none");
}

TEST_F(Extruded, SpacingsOutsidePathsGoToTheirLayerOrSurface) {
    accept(extruded("Z = 0, 1, 2",
                    "  LAYER 1 MESH_SPACING = 0.1\n  SURFACE 2 MESH_DENSITY = 2\n  REGION 1\n    "
                    "LAYER 2 MESH_SPACING = 0.3\n    SURFACE 3 MESH_SPACING = 0.4\n" +
                        std::string(square_path)));
    // Entry 0 is unused, and the four spacings follow in the order of the script. The tables below
    // store these numbers, not the sizes.
    ASSERT_EQ(run.pde.spacing_list.size(), 5u);
    // A density is kept as its inverse, a spacing: MESH_DENSITY = 2 gives 1/2 = 0.5.
    EXPECT_EQ(run.pde.spacing_list[2].value, 0.5);
    EXPECT_EQ(run.pde.spacing_list[2].surface, 2);
    // Spacings given before the first region are stored by layer or surface alone. Those inside a
    // region block are stored by layer or surface and then by region, as in layerregspaces[2][1].
    EXPECT_EQ(d.layerspaces[1], (std::vector<int32_t>{1}));
    EXPECT_EQ(d.sheetspaces[2], (std::vector<int32_t>{2}));
    EXPECT_EQ(d.layerregspaces[2][1], (std::vector<int32_t>{3}));
    EXPECT_EQ(d.sheetregspaces[3][1], (std::vector<int32_t>{4}));
    // A spacing under a LAYER or SURFACE header must not also count as one for the whole region or
    // the whole domain.
    EXPECT_TRUE(d.regspaces[1].empty());
    EXPECT_EQ(d.global_spacing, 0);
}

TEST_F(Extruded, VoidMergeAndAlignListTheRegionInTheLayer) {
    // The first line applies to all regions in layer 1, but region 2 is LIMITED to layer 2 and so
    // is absent from that layer's lists. Region 1 asks for ALIGN_MESH a second time in its own
    // block and is still listed once.
    accept(extruded("Z = 0, 1, 2",
                    "  LAYER 1 VOID ALIGN_MESH\n  REGION 1\n    LAYER 2 VOID\n    LAYER 1 MERGE "
                    "ALIGN_MESH\n" +
                        std::string(square_path) + "  LIMITED REGION 2\n    LAYER 2\n" +
                        square_path));
    EXPECT_EQ(d.void_regions[1], (std::vector<int32_t>{1}));
    // Only region 1 is void in layer 2. Region 2 names the same layer without VOID and stays out
    // of the list.
    EXPECT_EQ(d.void_regions[2], (std::vector<int32_t>{1}));
    EXPECT_EQ(d.merged_regions[1], (std::vector<int32_t>{1}));
    EXPECT_EQ(d.align_regions[1], (std::vector<int32_t>{1}));
    EXPECT_TRUE(d.merge_given);
    // A LIMITED region lives in the layers its block names.
    EXPECT_EQ(d.layermap[2], (std::vector<bool>{false, false, true, false}));
}

TEST_F(Extruded, AVoidLayerNeedsNoDefinition) {
    // The accepted counterpart of missing_definition_in_an_occupied_layer. K has no default; layer
    // 1 gives it a value and layer 2 is VOID, so no occupied layer lacks it. The third argument
    // replaces the default head in order to declare K.
    accept(extruded("Z = 0, 1, 2",
                    "  REGION 3\n    LAYER 1 k = 1\n    LAYER 2 VOID\n" + std::string(square_path),
                    "VARIABLES\n  u\nDEFINITIONS\n  k\n"));
}

}  // namespace
