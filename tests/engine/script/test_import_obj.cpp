// BOUNDARIES IMPORT OBJ and IMPORT FILE: the run's OBJ record, the second
// try beside the script, and the warning of a file that cannot be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptReading.h"
#include "control/Dialog.h"
#include "domain/Domain.h"
#include "domain/ReadOBJ.h"
#include "mesh/CompMesh.h"
#include "script/Parameter.h"

namespace {

/// Records the boxes the actions show.
class Boxes : public DialogFront {
public:
    std::vector<std::string> shown, asked;
    bool answer = true;
    Boxes() { set_dialog_front(this); }
    ~Boxes() override { set_dialog_front(nullptr); }
    void askok(void*, const char* title, const char* message, int, bool) override {
        shown.push_back(std::string(title) + "|" + message);
    }
    bool askyesno(void*, const char* title, const char* message, bool, int, bool) override {
        asked.push_back(std::string(title) + "|" + message);
        return answer;
    }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 0;
    }
    bool get_double(void*, double*, const char*, const char*) override { return false; }
};

class ImportObj : public ScriptReading {
protected:
    Boxes boxes;
    std::filesystem::path folder;
    ImportObj() {
        char pattern[] = "/tmp/vantrel_import_obj_XXXXXX";
        folder = mkdtemp(pattern);
        run.directory = folder.string() + "/";
        boundaries = false;
        run.pde.AUTOMESH = 1;
    }
    ~ImportObj() override { std::filesystem::remove_all(folder); }
    std::string script(const char* file) {
        return std::string("BOUNDARIES\n  IMPORT OBJ '") + file + "'\nEND\n";
    }
};

TEST_F(ImportObj, FileBesideTheScriptBecomesTheRunsRecord) {
    std::ofstream(folder / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\ng lid\nf 1 2 3\n";
    accept(script("tri.obj"));
    ASSERT_NE(run.pde.obj_reader, nullptr);
    const ReadOBJ& obj = *run.pde.obj_reader;
    EXPECT_EQ(obj.vertices.length, 3);
    ASSERT_EQ(obj.groupnames.count, 1);
    EXPECT_STREQ(obj.groupnames[1].c_str(), "lid");
    EXPECT_EQ(obj.importloc.line, 2);
    EXPECT_EQ(obj.pde, run.problem_handle());
    EXPECT_TRUE(data.boundaries_given);
    EXPECT_EQ(run.pde.AUTOMESH, 0);
    EXPECT_EQ(run.pde.REJECT_FACELINK, 0);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ImportObj, UnreadableFileWarnsAndLeavesNoBoundaries) {
    std::ofstream(folder / "bad.obj") << "v 1 2\n";
    for (const char* file : {"bad.obj", "missing.obj"}) {
        boxes.shown.clear();
        RTException e = refuse(script(file));
        EXPECT_NE(message_of(e).find("No BOUNDARIES Specified"), std::string::npos)
            << message_of(e);
        EXPECT_EQ(run.pde.obj_reader, nullptr);
        EXPECT_EQ(run.pde.REJECT_FACELINK, 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0], std::string("Read Error|Error reading OBJ file : ") + file);
    }
}

TEST_F(ImportObj, ImportFileSaysItIsNotThere) {
    global_data().silent = false;
    boundaries = true;
    accept("BOUNDARIES\n  IMPORT FILE 'x.dat'\nEND\n");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], "PDEParser|ImportFile not implemented");
}

/// The unit cube: object Block, all sides in group walls.
const char* const block_cube =
    "o Block\ng walls\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

class ObjRegions : public ImportObj {
protected:
    Domain domain;
    /// Reads the script around the cube and builds the regions of its record.
    bool regions(const std::string& sets, const char* obj_text = block_cube) {
        std::ofstream(folder / "cube.obj") << obj_text;
        accept("VARIABLES\n  u\n" + sets + "BOUNDARIES\n  IMPORT OBJ 'cube.obj'\nEND\n");
        EXPECT_NE(run.pde.obj_reader, nullptr);
        if (!run.pde.obj_reader) return false;
        ReadOBJ& obj = *run.pde.obj_reader;
        obj.domain = &domain;
        obj.parser = &data;
        run.pde.bc_table = &run.bcs;
        const bool built = obj.build_regions();
        run.pde.bc_table = nullptr;
        return built;
    }
};

TEST_F(ObjRegions, ObjectTakesItsMaterialAndGroupItsConditions) {
    ASSERT_TRUE(
        regions("MATERIALS\n  'block': k = 3\nBOUNDARY CONDITIONS\n  'WALLS': VALUE(u) = 2\n"));
    ASSERT_EQ(domain.regions.count, 1);
    EXPECT_STREQ(domain.regions[1]->name.c_str(), "Block");
    EXPECT_EQ(domain.regions[1]->mat, 1);
    EXPECT_EQ(shape(run.table.lookup(name("K")->index, 1, 0)), "3");
    ASSERT_EQ(domain.faces.count, 1);
    EXPECT_STREQ(domain.faces[1]->name.c_str(), "walls");
    EXPECT_EQ(domain.faces[1]->kind, 3);
    ASSERT_GE(domain.faces[1]->bcset, 1);
    EXPECT_NE(run.bcs.tags[domain.faces[1]->bcset][1], 0);  // u has its value condition
    EXPECT_FALSE(data.importing_obj);
    EXPECT_EQ(run.pde.obj_reader->region_count, 1);
    EXPECT_EQ(run.pde.obj_reader->vertexnode.length, 14);
    EXPECT_DOUBLE_EQ(domain.tolerance.bounds.size.x, 1);
    EXPECT_TRUE(boxes.asked.empty());
}

struct QuestionCase {
    const char* what;
    const char* sets;
    bool answer;
    bool built;
    size_t questions;
};

class ObjQuestions : public ObjRegions, public testing::WithParamInterface<QuestionCase> {};

TEST_P(ObjQuestions, NameWithoutASetIsQuestioned) {
    const QuestionCase& c = GetParam();
    boxes.answer = c.answer;
    EXPECT_EQ(regions(c.sets), c.built);
    EXPECT_EQ(boxes.asked.size(), c.questions);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjQuestions,
                         testing::Values(QuestionCase{"no material, go on", "", true, true, 2},
                                         QuestionCase{"no material, stop", "", false, false, 1},
                                         QuestionCase{"a default material covers the object",
                                                      "MATERIALS\n  'default': k = 1\n", true, true,
                                                      1}));

TEST_F(ObjRegions, QuestionsNameTheObjectAndTheGroup) {
    ASSERT_TRUE(regions(""));
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[0],
              "Error|OBJ mesh contains an object name \"Block\"\nthat does not correspond to a "
              "defined Material Set name.\n\nContinue anyway?");
    EXPECT_EQ(boxes.asked[1],
              "Error|OBJ mesh contains a group name \"walls\"\nthat does not correspond to a "
              "defined BC Set name.\n\nContinue anyway?");
    EXPECT_EQ(domain.faces[1]->bcset, 0);
}

TEST_F(ObjRegions, RegionalParameterMissingInTheObjectsMaterialEndsTheImport) {
    const bool built = regions("MATERIALS\n  'other': c = 2\n  'default': k = 1\n");
    EXPECT_FALSE(built);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0],
              "Error|C is undefined in material \"Block\"\nProvide a definition in that material "
              "or a default material");
}

/// The unit cube with one group per side, quads turned outward.
const char* const sided_cube =
    "o Block\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "g bottom\nf 1 4 3 2\ng top\nf 5 6 7 8\ng front\nf 1 2 6 5\ng right\nf 2 3 7 6\n"
    "g back\nf 3 4 8 7\ng left\nf 4 1 5 8\n";

/// The volume mesh steps on the regions of a file, REFINEOBJ off.
class ObjVolume : public ObjRegions {
protected:
    std::unique_ptr<CompMesh> owned = std::make_unique<CompMesh>(nullptr, 0, 0);
    CompMesh& mesh = *owned;
    ObjVolume() {
        mesh.set_basis(3, 1, 1);
        mesh.usetags = 1;
    }
    void build(const char* obj_text, const std::string& sets = "") {
        ASSERT_TRUE(regions("MATERIALS\n  'default': k = 1\n" + sets, obj_text));
        ReadOBJ& obj = *run.pde.obj_reader;
        obj.mesh = &mesh;
        ASSERT_TRUE(obj.validate_import());
        obj.init_nodefronts();
        obj.build_frontmeshes();
        obj.build_compmeshes();
        obj.build_shared_edges();
    }
    /// Whether mesh node n lies on a face.
    int obj_nodes(int n) const { return run.pde.obj_reader->nodefaces[n].length > 0; }
};

TEST_F(ObjVolume, UnitCubeOfSixQuadsFillsWithPositiveTetrahedra) {
    build(sided_cube);
    ReadOBJ& obj = *run.pde.obj_reader;
    ASSERT_EQ(obj.nfronts, 1);
    int surface = 0;
    for (int n = 1; n <= mesh.nnodes; ++n) surface += obj.nodefaces[n].length > 0;
    EXPECT_EQ(surface, 14);  // 8 corners and 6 quad centres
    double volume = 0, smallest = 1e300;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        const double v = mesh.cell_volume3(c);
        volume += v;
        smallest = std::min(smallest, v);
    }
    EXPECT_GT(smallest, 0);
    // A few dozen terms of size 1e-2: rounding stays far below 1e-12.
    EXPECT_NEAR(volume, 1, 1e-12);
    // Each corner lies on its own three sides; the centres on one.
    EXPECT_EQ(domain.edges.count, 8);
    for (int e = 1; e <= domain.edges.count; ++e) {
        EXPECT_EQ(domain.edges[e]->faces.length, 3);
        EXPECT_EQ(domain.edges[e]->regions.length, 1);
    }
    for (int f = 1; f <= domain.faces.count; ++f) EXPECT_EQ(domain.faces[f]->lreg, 1);
    // Every outer face of the tetrahedra carries the side it lies on.
    int outer = 0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 4; ++k) {
            if (mesh.nabor(c, k) != 0) continue;
            ++outer;
            const int tag = mesh.sbdid_tags(c, k);
            EXPECT_TRUE(tag >= 1 && tag <= 6) << "cell " << c << " face " << k;
        }
    }
    EXPECT_EQ(outer, 24);  // four triangles per quadrilateral side
}

TEST_F(ObjVolume, OpenSurfaceIsRefusedAtTheImportStatement) {
    // The cube without its top.
    const char* open_box =
        "o Block\ng walls\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\n"
        "v 0 1 1\nf 1 4 3 2\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    try {
        build(open_box);
        ADD_FAILURE() << "an open surface was meshed";
    } catch (const RTException& e) {
        EXPECT_NE(message_of(e).find("OBJ object \"Block\" is not a closed surface"),
                  std::string::npos)
            << message_of(e);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 6);  // the IMPORT statement
    }
}

TEST_F(ObjVolume, TwoCubesShareTheirWallFace) {
    // A is [0,1]^3, B is [1,2]x[0,1]^2; group wall is x = 1, written by each
    // object turned out of it.
    const char* pair =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
        "v 2 0 0\nv 2 1 0\nv 2 1 1\nv 2 0 1\n"
        "o A\ng skin\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 4 1 5 8\n"
        "g wall\nf 2 3 7 6\n"
        "o B\ng skin\nf 2 3 10 9\nf 6 12 11 7\nf 2 9 12 6\nf 3 7 11 10\nf 9 10 11 12\n"
        "g wall\nf 2 6 7 3\n";
    build(pair);
    double volume = 0, smallest = 1e300;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        volume += mesh.cell_volume3(c);
        smallest = std::min(smallest, mesh.cell_volume3(c));
    }
    EXPECT_GT(smallest, 0);
    EXPECT_NEAR(volume, 2, 1e-12);
    ASSERT_EQ(domain.faces.count, 2);
    const Face& wall = *domain.faces[2];
    EXPECT_STREQ(wall.name.c_str(), "wall");
    EXPECT_EQ(std::min(wall.lreg, wall.rreg), 1);
    EXPECT_EQ(std::max(wall.lreg, wall.rreg), 2);
    // The wall's nodes are made once: 12 corners and 11 quad centres.
    int surface = 0;
    for (int n = 1; n <= mesh.nnodes; ++n) surface += obj_nodes(n);
    EXPECT_EQ(surface, 23);
}

/// Cube A and B's skin, for the walls between them.
const std::string two_cubes =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "v 2 0 0\nv 2 1 0\nv 2 1 1\nv 2 0 1\n"
    "o A\ng skin\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 4 1 5 8\n";
const std::string b_skin =
    "g skin\nf 2 3 10 9\nf 6 12 11 7\nf 2 9 12 6\nf 3 7 11 10\nf 9 10 11 12\n";

/// Runs the steps and answers the message they stop with.
std::string stop_message(const std::function<void()>& steps) {
    try {
        steps();
    } catch (const RTException& e) {
        return message_of(e);
    }
    return "no stop";
}

TEST_F(ObjVolume, ThirdObjectOnAWallStopsTheRun) {
    const std::string obj = two_cubes + "g wall\nf 2 3 7 6\no B\n" + b_skin +
                            "g wall\nf 2 6 7 3\no C\n" + b_skin + "g wall\nf 2 6 7 3\n";
    EXPECT_NE(stop_message([&] { build(obj.c_str()); }).find("\nToo many regions on face!\n"),
              std::string::npos);
}

TEST_F(ObjVolume, WallWithTwoConditionsStopsTheRun) {
    const std::string obj =
        two_cubes + "g wallA\nf 2 3 7 6\no B\n" + b_skin + "g wallB\nf 2 6 7 3\n";
    const std::string sets =
        "BOUNDARY CONDITIONS\n  'wallA': VALUE(u) = 1\n  'wallB': VALUE(u) = 2\n  'skin': "
        "NATURAL(u) = 0\n";
    const std::string message = stop_message([&] { build(obj.c_str(), sets); });
    EXPECT_NE(message.find("\nConflicting boundary conditions!\n"), std::string::npos) << message;
}

}  // namespace
