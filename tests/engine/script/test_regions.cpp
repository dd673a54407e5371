// The BOUNDARIES section's frame and its regions, read from whole scripts:
// surfaces, region kinds, numbers and names, the completeness check of
// parameters declared without a value, materials, INACTIVE and EXPLICIT,
// and the mesh-control words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptReading.h"

namespace {

/// A script with the variables and definitions given, and the BOUNDARIES
/// section `regions`.
std::string script(const char* variables, const char* definitions, const char* regions,
                   const char* system = "CARTESIAN2") {
    // The pieces are joined without separators, so each non-empty one must end with its own
    // newline.
    return std::string("COORDINATES\n  ") + system + "\nVARIABLES\n" + variables + "DEFINITIONS\n" +
           definitions + "BOUNDARIES\n" + regions + "END\n";
}

/// A closed unit square path.
const char* const square = "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

// The body goes between header and path, because a region's definitions and material come before
// its START. It needs its own closing newline; the header gets one here.
std::string region(const char* header, const char* body = "") {
    return std::string("  ") + header + "\n" + body + square;
}

class Refused : public RefusedScripts {};

TEST_P(Refused, AtTheirPlace) {
    refused_at_place();
}

// Every message of the region level, at the record it names.
INSTANTIATE_TEST_SUITE_P(
    Regions, Refused,
    testing::Values(
        ErrorCase{"three_d_without_extrusion",
                  "COORDINATES\n  CARTESIAN3\nBOUNDARIES\n  REGION 1\nEND\n",
                  "3D Requires at least two surfaces\nin the EXTRUSION section", 3, 1},
        ErrorCase{"undefined_parameter_at_the_region_header",
                  "VARIABLES\n  u\nDEFINITIONS\n  k\nBOUNDARIES\n  REGION 1\n    START(0,0) "
                  "LINE TO (1,0) TO (1,1) TO CLOSE\n  REGION 2\n    k = 1\n    START(0,0) LINE "
                  "TO (1,1) TO (0,1) TO CLOSE\nEND\n",
                  "K is undefined in region 1\nProvide a definition in that region,or declare a "
                  "default value in Definitions",
                  6, 3},
        ErrorCase{"unknown_material",
                  "VARIABLES\n  u\nMATERIALS\n  'steel': k = 3\nBOUNDARIES\n  REGION 1\n    "
                  "USE MATERIAL 'iron'\nEND\n",
                  "Undefined Material Name", 7, 18},
        ErrorCase{"inactive_parameter",
                  "VARIABLES\n  u\nDEFINITIONS\n  p = 1\nBOUNDARIES\n  REGION 1\n    "
                  "INACTIVE(p)\nEND\n",
                  "The name of a VARIABLE is required", 7, 14},
        ErrorCase{"explicit_complex_variable",
                  "VARIABLES\n  z = COMPLEX(zr, zi)\nBOUNDARIES\n  REGION 1\n    EXPLICIT(z) = "
                  "1\nEND\n",
                  "Illegal EXPLICIT variable", 5, 14},
        ErrorCase{"explicit_of_a_parameter",
                  "VARIABLES\n  u\nDEFINITIONS\n  p = 1\nBOUNDARIES\n  REGION 1\n    "
                  "EXPLICIT(p) = 1\nEND\n",
                  "The name of a VARIABLE is required", 7, 14},
        ErrorCase{"material_name_repeats_its_parameter",
                  "VARIABLES\n  u\nMATERIALS\n  'steel': k = 3 k = 4\nEND\n",
                  "Name has already been defined", 4, 18},
        ErrorCase{"global_explicit_of_a_field_variable",
                  "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n  EXPLICIT(u) = 1\nEND\n",
                  "Illegal EXPLICIT variable", 5, 12}),
    error_case_name);

// Regions are numbered from 1 in the order they are read, whatever their kind. The number written
// in the script is only a tag, so the two must not be confused when indexing.
TEST_F(ScriptReading, TwoDimensionalScriptHasOneSurfaceAndRegionKinds) {
    accept(
        script("  u\n", "",
               (region("REGION 1 'outer'") + region("EXCLUDE 'hole'") + region("FEATURE 5 'line'") +
                region("REGION 1 'again'") + region("LIMITED REGION 7"))
                   .c_str()));
    // A plane problem still gets one surface, a zero function at index 1, so code that walks
    // surfaces and layers works for it as well.
    EXPECT_EQ(data.surface_count, 1);
    EXPECT_TRUE(data.boundaries_given);
    EXPECT_EQ(data.section, ScriptSection::boundaries);
    const DomainSpec& d = run.domain;
    // The loop below dereferences regions 1 to 5, so a wrong count must stop the test here.
    ASSERT_EQ(d.regions.count, 5);
    EXPECT_EQ(d.sheetfuns.count, 1);
    ASSERT_TRUE(d.sheetfuns[1]);
    EXPECT_EQ(d.sheetfuns[1]->op, TreeOp::realzero);
    // LIMITED is not a kind of its own: region 7 is an ordinary included region, and only its
    // layer and surface maps differ.
    const int kinds[] = {includereg, excludereg, featurereg, includereg, includereg};
    // A header without a number, like the EXCLUDE one, leaves the tag at 0.
    const int tags[] = {1, 0, 5, 1, 7};
    const char* names[] = {"outer", "hole", "line", "again", ""};
    for (int r = 1; r <= 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.regions[r]->kind, kinds[r - 1]);
        EXPECT_EQ(d.regions[r]->tag, tags[r - 1]);  // a tag number may repeat
        EXPECT_STREQ(d.regions[r]->name.c_str(), names[r - 1]);
        EXPECT_STREQ(d.regionnames[r].c_str(), names[r - 1]);
        EXPECT_EQ(d.regions[r]->varactive.length, 1);
        EXPECT_EQ(d.regions[r]->varactive[1], region_active);
    }
    EXPECT_EQ(d.excluded.length, 1);
    // The list holds region numbers, not tags: the hole has tag 0 but is the second region read.
    EXPECT_EQ(d.excluded[1], 2);
    EXPECT_EQ(run.pde.region_limit, 5);
    // The first index is the region and the second the layer, both counted from 1.
    EXPECT_TRUE(d.layermap[1][1]);
    EXPECT_FALSE(d.layermap[5][1]);  // LIMITED: only what its block names
    EXPECT_FALSE(d.sheetmap[5][1]);
}

// Only given names must differ. Several regions without a name are accepted in the other tests,
// although each stores an empty string.
TEST_F(ScriptReading, RegionNamesMustBeUnique) {
    RTException e =
        refuse(script("  u\n", "", (region("REGION 'a'") + region("REGION 'a'")).c_str()));
    EXPECT_EQ(message_of(e),
              "Duplicated Domain component Name: a\nComponent names must be unique.");
}

// The parameter k has no default and only region 1 sets it. The script still passes, since the
// completeness check skips the regions of the other two kinds.
TEST_F(ScriptReading, FeatureAndExcludeRegionsNeedNoDefinitions) {
    accept(script(
        "  u\n", "  k\n",
        (region("REGION 1", "    k = 2\n") + region("FEATURE 2") + region("EXCLUDE 3")).c_str()));
    EXPECT_EQ(run.domain.regions.count, 3);
}

// Material names match without regard to case, both in a repeated header and in USE MATERIAL.
// Since rho has no global value and glass does not give one, region 2 has to define it itself.
TEST_F(ScriptReading, MaterialsDefineParametersForTheRegionsThatUseThem) {
    accept(
        "VARIABLES\n  u\nDEFINITIONS\n  k\nMATERIALS\n  'STEEL': k = 3 c = 2\n  'glass': k = "
        "1\n  'Default': c = 7\n  'STEEL': rho = 8\nBOUNDARIES\n" +
        region("REGION 1", "    USE MATERIAL 'steel'\n") +
        region("REGION 2", "    USE MATERIAL 'GLASS'\n    rho = 1\n") + "END\n");
    // STEEL and glass are counted; the Default header is noted by a flag and makes no material.
    ASSERT_EQ(data.material_names.count, 2);
    EXPECT_TRUE(data.defaults_given);
    EXPECT_FALSE(data.material_mode);  // ended with the section
    // The second STEEL header appended to the same material.
    EXPECT_EQ(data.material_params[0].size(), 3u);
    const IDRecord* k = name("K");
    const IDRecord* c = name("C");
    const IDRecord* rho = name("RHO");
    ASSERT_TRUE(k && c && rho);
    const class Parameter& table = run.table;
    // The arguments are parameter, region and layer. A lookup prefers the region's own definition
    // and falls back to the global one, as c shows: 2 in region 1, but 7 in region 2.
    EXPECT_EQ(shape(table.lookup(k->index, 1, 0)), "3");
    EXPECT_EQ(shape(table.lookup(k->index, 2, 0)), "1");
    EXPECT_EQ(shape(table.lookup(rho->index, 1, 0)), "8");
    EXPECT_EQ(shape(table.lookup(rho->index, 2, 0)), "1");
    // The DEFAULT header gives the global definition; STEEL's c is regional.
    EXPECT_EQ(shape(table.get(c->index, 0)), "7");
    EXPECT_EQ(shape(table.lookup(c->index, 1, 0)), "2");
    EXPECT_EQ(shape(table.lookup(c->index, 2, 0)), "7");
}

// An assignment in a material creates the name without a global value. Region 2 uses no material,
// so nothing defines RHO there and the script is refused.
TEST_F(ScriptReading, ANameFirstSeenInAMaterialMustBeDefinedInEveryRegion) {
    RTException e =
        refuse("VARIABLES\n  u\nMATERIALS\n  'steel': rho = 8\nBOUNDARIES\n" +
               region("REGION 1", "    USE MATERIAL 'steel'\n") + region("REGION 2") + "END\n");
    EXPECT_EQ(message_of(e),
              "RHO is undefined in region 2\nProvide a definition in that region,or declare a "
              "default value in Definitions");
}

// A complex variable and a two-component vector take two variable numbers each: u is 1, zr and zi
// are 2 and 3, vx and vy are 4 and 5. INACTIVE accepts the compound names and marks every
// component, whereas EXPLICIT refuses a complex one.
TEST_F(ScriptReading, InactiveAndExplicitVariablesOfARegion) {
    accept(script("  u\n  z = COMPLEX(zr, zi)\n  v = VECTOR(vx, vy)\n", "",
                  region("REGION 1", "    INACTIVE(z, v)\n    EXPLICIT(u) = 2 + 3\n").c_str()));
    const Region& r = *run.domain.regions[1];
    ASSERT_EQ(r.varactive.length, 5);
    const int wanted[] = {region_explicit, region_inactive, region_inactive, region_inactive,
                          region_inactive};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(r.varactive[i], wanted[i - 1]) << i;
    EXPECT_EQ(run.domain.reginactive[1], (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(run.domain.regexplicit[1], (std::vector<int32_t>{1}));
    // The expression is stored under the variable's number as it was written, not folded to 5.
    EXPECT_EQ(shape(r.explicit_trees[1]), "addop(2,3)");
    EXPECT_TRUE(run.pde.inactive_given);
    EXPECT_TRUE(run.pde.explicit_given);
}

// In the EQUATIONS section EXPLICIT takes global variables only; the same statement for a field
// variable is among the refused cases above.
TEST_F(ScriptReading, ExplicitGlobalVariableInTheEquations) {
    accept(
        "VARIABLES\n  u\nGLOBAL VARIABLES\n  g h\nEQUATIONS\n  u: div(grad(u)) = 0\n  "
        "g: g = 1\n  h: h = 2\n  EXPLICIT(h) = 4\nEND\n");
    // Global variables are numbered from 1 apart from the field variables, so g and h need three
    // entries with index 0 unused.
    ASSERT_EQ(run.pde.gvaractive.size(), 3u);
    EXPECT_EQ(run.pde.gvaractive[1], 0);
    EXPECT_EQ(run.pde.gvaractive[2], region_explicit);
    EXPECT_EQ(shape(run.pde.gexpliciteq[2]), "4");
    EXPECT_TRUE(run.pde.explicit_given);
}

/// Three extrusion surfaces, as the EXTRUSION section would leave them.
class ExtrudedRegions : public ScriptReading {
protected:
    // The surfaces must be in place before a script is read. Three of them bound two layers.
    void SetUp() override {
        for (int k = 0; k < 3; ++k) run.domain.sheetfuns.push(new Tree(TreeOp::realzero));
    }
};

// With several layers the message names the layer as well as the region, and the first layer
// lacking a value is the one reported.
TEST_F(ExtrudedRegions, EveryOccupiedLayerNeedsTheDefinition) {
    const RTException e =
        refuse(script("  u\n", "  k\n", region("REGION 1").c_str(), "CARTESIAN3"));
    EXPECT_EQ(message_of(e),
              "K is undefined in Layer 1   Region 1\nProvide a definition in that region/layer,or "
              "declare a default value in Definitions");
    EXPECT_EQ(data.surface_count, 3);
}

// A LIMITED region occupies only the layers its block names. This one names none, so the missing k
// is not an error, unlike in the test before.
TEST_F(ExtrudedRegions, ALimitedRegionWithoutLayersAsksNothing) {
    accept(script("  u\n", "  k\n", region("LIMITED REGION 1").c_str(), "CARTESIAN3"));
    EXPECT_EQ(run.domain.layermap[1].size(), 4u);
}

/// The mesh-control words, called directly as RECONNECT's actions call them.
class MeshControl : public ScriptReading {
protected:
    void words(std::initializer_list<const char*> list) {
        for (const char* w : list) data.mesh_control(BString(w));
    }
    // This is the live list, so clearing it through the reference resets the order of operations
    // for the whole problem.
    std::vector<int32_t>& ops() { return run.pde.mesh_control_ops; }
};

// Each word adds its code to the order of operations: SWAP 1, SPLIT 2, INSERT 3, PURGE 4, RECENTER
// 5. Case does not matter, and outside a region a repeated word is added again. A script is read
// first because ON depends on the dimension.
TEST_F(MeshControl, WordsOutsideRegionsAppendEveryTime) {
    accept("COORDINATES\n  CARTESIAN2\nEND\n");
    words({"swap", "SWAP", "Recenter"});
    EXPECT_EQ(ops(), (std::vector<int32_t>{1, 1, 5}));
    EXPECT_EQ(run.pde.SWAP, 1);
    EXPECT_EQ(run.pde.RECENTER, 1);
    // OFF clears the switches, and an unknown word is passed over without an error or a new code.
    words({"OFF", "bogus"});
    EXPECT_EQ(ops().size(), 3u);  // OFF leaves the order alone
    EXPECT_EQ(run.pde.SWAP + run.pde.RECENTER, 0);
    ops().clear();
    // In two dimensions ON stands for purge, swap and insert, in that order.
    words({"on"});
    EXPECT_EQ(ops(), (std::vector<int32_t>{4, 1, 3}));
    EXPECT_EQ(run.pde.PURGE + run.pde.SWAP + run.pde.INSERT, 3);
    EXPECT_EQ(run.pde.SPLIT + run.pde.RECENTER, 0);
}

// ON and ALL choose between inserting and splitting by dimension, so before COORDINATES is read
// the request is only remembered. The steps of reading are spelled out here because the word has
// to arrive between initialize and parse.
TEST_F(MeshControl, OnBeforeTheCoordinatesWaitsForThem) {
    script_lines(lines, "COORDINATES\n  CARTESIAN3\nDEFINITIONS\nEND\n");
    ASSERT_TRUE(data.initialize("script.pde", &lines));
    // The script has no BOUNDARIES section, which END would otherwise ask for.
    data.boundaries_given = boundaries;
    words({"ALL"});
    EXPECT_TRUE(data.mesh_control_deferred);
    EXPECT_TRUE(ops().empty());
    parser.parse();
    EXPECT_FALSE(data.mesh_control_deferred);
    EXPECT_EQ(ops(), (std::vector<int32_t>{4, 1, 2}));  // 3-D splits instead of inserting
}

// Region 1 adds 1 and 4, the second swap adding nothing. In region 2 ON adds only the missing 3;
// "off" then clears that region's marks but not the list, and "insert" sets its mark again without
// a new code.
TEST_F(MeshControl, WordsInsideRegionsMarkTheRegionAndAddEachCodeOnce) {
    accept(script("  u\n", "", (region("REGION 1") + region("REGION 2")).c_str()));
    data.current_region = 1;
    words({"SWAP", "swap", "PURGE"});
    data.current_region = 2;
    words({"ON", "off", "insert"});
    EXPECT_EQ(ops(), (std::vector<int32_t>{1, 4, 3}));
    const Region& a = *run.domain.regions[1];
    const Region& b = *run.domain.regions[2];
    EXPECT_EQ(a.swap + a.purge, 2);
    EXPECT_EQ(a.insert + a.split + a.recenter, 0);
    EXPECT_EQ(b.insert, 1);
    EXPECT_EQ(b.swap + b.purge + b.split + b.recenter, 0);
    // The per-layer vectors exist from the first mark inside a region on.
    ASSERT_EQ(run.domain.layerregswap.size(), 2u);
    // The first index is the layer and the second the region. One layer and two regions, each with
    // an unused index 0, give sizes 2 and 3.
    EXPECT_EQ(run.domain.layerregswap[1].size(), 3u);
    // Later regions start from the problem's switches.
    run.pde.region_mesh_control = true;
    ParseValue header;
    // Opens a third region directly, as a region header would, with an empty header value. The
    // per-layer vectors have to grow with it, or the index 3 read below would lie outside them.
    data.nextregion(includereg, header);
    const Region& c = *run.domain.regions[3];
    EXPECT_EQ(c.swap + c.purge + c.insert, 3);
    EXPECT_EQ(run.domain.layerreginsert[1][3], 1);
}

}  // namespace
