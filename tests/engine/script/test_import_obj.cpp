// BOUNDARIES IMPORT OBJ and IMPORT FILE: the run's OBJ record, the second
// try beside the script, and the warning of a file that cannot be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptReading.h"
#include "host/Dialog.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "domain/ReadOBJ.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/NodeFront3d.h"
#include "expr/Parameter.h"
#include "toolkit/PointAlgebra.h"

namespace {

using namespace point_algebra;

/// Records the boxes the actions show.
class Boxes : public DialogFront {
public:
    std::vector<std::string> shown, asked, paused;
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
    void pause_quit(void*, const char*, const char* message, bool) override {
        paused.emplace_back(message);
    }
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
    EXPECT_TRUE(boxes.paused.empty());  // no domain review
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

/// The status pictures asked for, with the size of the mesh each shows.
class ReviewViews : public MeshStatusViews {
public:
    std::vector<std::string> calls;
    ReviewViews() { set_mesh_status_views(this); }
    ~ReviewViews() override { set_mesh_status_views(nullptr); }
    int traces() const override { return 0; }
    double last_x(int) const override { return 0; }
    void reset(int) override {}
    void push_xy(int, double, double) override {}
    void sync() override {}
    void status_mesh(const CoreMesh& m, int kind, const char* title) override {
        calls.push_back(std::to_string(kind) + " " + title + " " + std::to_string(m.nnodes) +
                        " nodes " + std::to_string(m.ncells) + " cells");
    }
    void explode(int pane) override { calls.push_back("explode " + std::to_string(pane)); }
    void clear() override {}
};

TEST_F(ObjRegions, DomainReviewShowsEveryGroupOfANameAndPauses) {
    // Group "walls" is written twice (four quads in all), "lid" once, the
    // bottom comes before any group; each name is one picture of all its
    // triangles, merged at shared corners.
    const char* cube =
        "o Block\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
        "f 1 4 3 2\ng walls\nf 1 2 6 5\nf 2 3 7 6\ng lid\nf 5 6 7 8\ng walls\nf 3 4 8 7\n"
        "f 4 1 5 8\n";
    ReviewViews views;
    run.pde.domain_review = 1;
    ASSERT_TRUE(regions("MATERIALS\n  'default': k = 1\n", cube));
    EXPECT_EQ(views.calls,
              (std::vector<std::string>{"explode 0", "3 OBJ Group Mesh 5 nodes 4 cells",
                                        "explode 0", "3 OBJ Group Mesh 12 nodes 16 cells",
                                        "explode 0", "3 OBJ Group Mesh 5 nodes 4 cells"}));
    EXPECT_EQ(boxes.paused, (std::vector<std::string>{"OBJ Mesh Group 1 : \"Unnamed_Group_1\"",
                                                      "OBJ Mesh Group 2 : \"walls\"",
                                                      "OBJ Mesh Group 3 : \"lid\""}));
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
        surface(obj_text, sets);
        if (!HasFatalFailure()) volume();
    }
    /// The regions and their front meshes.
    void surface(const char* obj_text, const std::string& sets = "") {
        ASSERT_TRUE(regions("MATERIALS\n  'default': k = 1\n" + sets, obj_text));
        ReadOBJ& obj = *run.pde.obj_reader;
        obj.mesh = &mesh;
        ASSERT_TRUE(obj.validate_import());
        obj.init_nodefronts();
        obj.build_frontmeshes();
    }
    /// The tetrahedra and the shared edges of the front meshes.
    void volume() {
        ReadOBJ& obj = *run.pde.obj_reader;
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

/// Two tetrahedra of one object and group sharing the leg from the origin
/// to (0,0,1).
const char* const bow_tie =
    "o T\ng s\nv 0 0 0\nv 0 0 1\nv 1 0 0\nv 1 1 0\nv -1 0 0\nv -1 -1 0\n"
    "f 1 4 3\nf 1 3 2\nf 1 2 4\nf 3 4 2\nf 1 6 5\nf 1 5 2\nf 1 2 6\nf 5 6 2\n";

/// The unit cube of `block_cube` with a further vertex 9 for a fin on its
/// leg from (0,0,0) to (1,0,0).
const std::string finned_cube = std::string(block_cube) + "v 0.5 -1 0\n";

struct SurfaceCase {
    const char* what;
    std::string obj;
    const char* message;  ///< The refusal at the IMPORT statement; null: it meshes.
};

class ObjSurfaces : public ObjVolume, public testing::WithParamInterface<SurfaceCase> {};

TEST_P(ObjSurfaces, LegOfMoreThanTwoOfARegionsTrianglesIsRefusedAtTheImport) {
    const SurfaceCase& c = GetParam();
    // Such a surface once reached the volume mesher, which stopped with an
    // internal error far from the file.
    try {
        build(c.obj.c_str());
        if (c.message) ADD_FAILURE() << "meshed";
    } catch (const RTException& e) {
        ASSERT_TRUE(c.message) << message_of(e);
        EXPECT_NE(message_of(e).find(c.message), std::string::npos) << message_of(e);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 6);  // the IMPORT statement
        return;
    }
    double volume = 0;
    for (int cell = 1; cell <= mesh.ncells; ++cell) {
        if (mesh.cellflags[cell] & CellFlags::LIVE) volume += mesh.cell_volume3(cell);
    }
    // A few dozen terms of size 1e-2: rounding stays far below 1e-12.
    EXPECT_NEAR(volume, 2, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjSurfaces,
    testing::Values(
        SurfaceCase{"two tetrahedra on one leg", bow_tie,
                    "OBJ object \"T\" has 4 faces sharing the leg from (0,0,0) to (0,0,1)"},
        SurfaceCase{"a fin", finned_cube + "f 1 2 9\n",
                    "OBJ object \"Block\" has 3 faces sharing the leg from (0,0,0) to (1,0,0)"},
        // Back to back the fin's two triangles close each other's other legs.
        SurfaceCase{"a fin of two sides", finned_cube + "f 1 2 9\nf 2 1 9\n",
                    "OBJ object \"Block\" has 4 faces sharing the leg from (0,0,0) to (1,0,0)"},
        // Each object's copy of the wall is in its own front: over all
        // regions its legs have four triangles.
        SurfaceCase{"two cubes sharing a wall",
                    two_cubes + "g wall\nf 2 3 7 6\no B\n" + b_skin + "g wall\nf 2 6 7 3\n",
                    nullptr}),
    [](const testing::TestParamInfo<SurfaceCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        }
        return name;
    });

/// A closed surface and the volume it encloses.
struct TurnedCase {
    const char* what;
    std::string obj;
    double volume;
    bool filled = true;  ///< The volume mesh is checked too.
};

class ObjTurned : public ObjVolume, public testing::WithParamInterface<TurnedCase> {};

TEST_P(ObjTurned, SurfacesWrittenInsideOutAreTurnedAndFilled) {
    // Once the cube filled its outside (1.703 of volume in 120 cells), the
    // prism stopped in the mesher, the tetrahedra in the solver.
    const TurnedCase& c = GetParam();
    surface(c.obj.c_str());
    ASSERT_FALSE(HasFatalFailure());
    // Every surface cell faces into its region: the volume the cells bound,
    // taken the other way round, is the solid's.
    const ReadOBJ& obj = *run.pde.obj_reader;
    double enclosed = 0;
    for (int k = 1; k <= obj.nfronts; ++k) {
        const FrontMesh& F = *obj.fronts[k]->mesh;
        for (int cell = 1; cell <= F.ncells; ++cell) {
            if (!(F.cellflags[cell] & CellFlags::LIVE)) continue;
            const DPoint3 &a = F.pos[F.nodix(cell, 1)], &b = F.pos[F.nodix(cell, 2)],
                          &d = F.pos[F.nodix(cell, 3)];
            enclosed -= dot(a, cross(b, d)) / 6;
        }
    }
    // A few dozen terms of size 1 or less: rounding stays far below 1e-10.
    EXPECT_NEAR(enclosed, c.volume, 1e-10);
    if (!c.filled) return;
    volume();
    double volume = 0, smallest = 1e300;
    for (int cell = 1; cell <= mesh.ncells; ++cell) {
        if (!(mesh.cellflags[cell] & CellFlags::LIVE)) continue;
        const double v = mesh.cell_volume3(cell);
        volume += v;
        smallest = std::min(smallest, v);
    }
    EXPECT_GT(smallest, 0);
    EXPECT_NEAR(volume, c.volume, 1e-10);
}

/// The cube [0,3]^3 with the cavity [1,2]^3, each side as a quad facing out
/// of the solid (the cavity's into it) unless turned.
std::string hollow_cube(bool outer_turned, bool inner_turned) {
    std::string text = "o H\ng walls\n";
    for (double o : {0.0, 1.0}) {
        const double a = o, b = o == 0 ? 3 : 2;
        const double v[8][3] = {{a, a, a}, {b, a, a}, {b, b, a}, {a, b, a},
                                {a, a, b}, {b, a, b}, {b, b, b}, {a, b, b}};
        for (const auto& q : v)
            text += "v " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " +
                    std::to_string(q[2]) + "\n";
    }
    const int sides[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5},
                             {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
    for (int shell = 0; shell < 2; ++shell) {
        // The cavity's sides face into it: the outer order reversed.
        const bool reversed = (shell == 1) != (shell == 0 ? outer_turned : inner_turned);
        for (const auto& f : sides) {
            text += "f";
            for (int k = 0; k < 4; ++k)
                text += " " + std::to_string(f[reversed ? 3 - k : k] + 8 * shell);
            text += "\n";
        }
    }
    return text;
}

const std::string corners =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
/// Two tetrahedra meeting at the origin, in each quadrant's corner.
const std::string tips = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv -1 0 0\nv 0 -1 0\nv 0 0 -1\n";
const std::string out_tip = "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
const std::string in_tip = "f 1 6 5\nf 1 5 7\nf 1 7 6\nf 5 6 7\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjTurned,
    testing::Values(
        TurnedCase{"a cube",
                   "o Block\ng walls\n" + corners +
                       "f 1 2 3 4\nf 8 7 6 5\nf 5 6 2 1\nf 6 7 3 2\nf 7 8 4 3\nf 8 5 1 4\n",
                   1},
        TurnedCase{"a prism",
                   "o P\ng walls\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
                   "f 2 3 1\nf 6 5 4\nf 4 5 2 1\nf 3 6 4 1\nf 5 6 3 2\n",
                   0.5},
        TurnedCase{"two objects meeting at a corner, one turned",
                   tips + "o A\ng walls\n" + out_tip + "o B\ng walls\n" + in_tip, 1.0 / 3},
        TurnedCase{"one object of two pieces meeting at a corner, one turned",
                   tips + "o A\ng walls\n" + out_tip + in_tip, 1.0 / 3},
        // A cavity's wall faces into the cavity: it is left so, or turned so.
        // The cavity's surface as read is too coarse for the volume mesher
        // (REFINEOBJ is off here): only the surfaces are checked.
        TurnedCase{"a cube with a cavity", hollow_cube(false, false), 26, false},
        TurnedCase{"a cube with its cavity turned", hollow_cube(false, true), 26, false},
        TurnedCase{"a cube with a cavity, both turned", hollow_cube(true, true), 26, false}),
    [](const testing::TestParamInfo<TurnedCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        }
        return name;
    });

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

// ---- surface refinement

/// Records the gauges the steps start.
class Gauges : public ProgressFront {
public:
    std::vector<std::string> started;
    Gauges() { set_progress_front(this); }
    ~Gauges() override { set_progress_front(nullptr); }
    void start(void*, const char* message, int, bool) override { started.push_back(message); }
    void update(void*, int) override {}
    void increment(void*, int) override {}
    void idle(void*) override {}
};

/// A 3 x 1 x 1 box of six quadrilateral sides, one group each.
const char* const long_box =
    "o Bar\nv 0 0 0\nv 3 0 0\nv 3 1 0\nv 0 1 0\nv 0 0 1\nv 3 0 1\nv 3 1 1\nv 0 1 1\n"
    "g bottom\nf 1 4 3 2\ng top\nf 5 6 7 8\ng front\nf 1 2 6 5\ng right\nf 2 3 7 6\n"
    "g back\nf 3 4 8 7\ng left\nf 4 1 5 8\n";

/// Boxes A = [0,3]x[0,1]x[0,1] and B = [0,3]x[1,2]x[0,1]; group wall is
/// y = 1, written by each object turned out of it.
const char* const long_pair =
    "v 0 0 0\nv 3 0 0\nv 3 1 0\nv 0 1 0\nv 0 0 1\nv 3 0 1\nv 3 1 1\nv 0 1 1\n"
    "v 0 2 0\nv 3 2 0\nv 3 2 1\nv 0 2 1\n"
    "o A\ng skin\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 4 1 5 8\ng wall\nf 3 4 8 7\n"
    "o B\ng skin\nf 4 9 10 3\nf 8 7 11 12\nf 3 10 11 7\nf 10 9 12 11\nf 9 4 8 12\n"
    "g wall\nf 4 3 7 8\n";

/// The surface steps with refinement, then the volume.
class ObjRefine : public ObjVolume {
protected:
    Gauges gauges;
    ObjRefine() { run.pde.GROW3D = 0.25; }
    ReadOBJ& obj() { return *run.pde.obj_reader; }
    FrontMesh& front(int k) { return *obj().fronts[static_cast<size_t>(k)]->mesh; }
    void refine(const char* obj_text) {
        surface(obj_text);
        if (HasFatalFailure()) return;
        obj().refine_frontmeshes();
    }
    /// Every live surface cell's tested side is within 1.5 times its mean scale.
    void expect_spacing(int k) {
        FrontMesh& F = front(k);
        for (int c = 1; c <= F.ncells; ++c) {
            if (!(F.cellflags[c] & CellFlags::LIVE)) continue;
            double length = 0;
            ReadOBJ::refine_side(F, c, length);
            const double mean = (F.nodescale[F.nodix(c, 1)] + F.nodescale[F.nodix(c, 2)] +
                                 F.nodescale[F.nodix(c, 3)]) /
                                3;
            EXPECT_LE(length, 1.5 * mean) << "front " << k << " cell " << c;
        }
    }
    /// The tetrahedra: all positive, their volumes' sum, every face either
    /// matched node for node by its neighbour or outer with a side's tag;
    /// answers the outer face count.
    int expect_solid(double expected_volume) {
        double sum = 0;
        int outer = 0;
        auto face = [&](int c, int k) {
            std::array<int, 3> nodes{};
            int n = 0;
            for (int i = 1; i <= 4; ++i) {
                if (i != k) nodes[static_cast<size_t>(n++)] = mesh.nodix(c, i);
            }
            std::sort(nodes.begin(), nodes.end());
            return nodes;
        };
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            const double v = mesh.cell_volume3(c);
            EXPECT_GT(v, 0) << "cell " << c;
            sum += v;
            for (int k = 1; k <= 4; ++k) {
                const int nb = mesh.nabor(c, k);
                if (nb == 0) {
                    ++outer;
                    const int tag = mesh.sbdid_tags(c, k);
                    EXPECT_TRUE(tag >= 1 && tag <= domain.faces.count)
                        << "cell " << c << " face " << k;
                    continue;
                }
                const int back = nb > 0 ? mesh.nabor_index(nb, c) : 0;
                EXPECT_GT(back, 0) << "cell " << c << " face " << k;
                if (back > 0) {
                    EXPECT_EQ(face(c, k), face(nb, back)) << "cell " << c << " face " << k;
                }
            }
        }
        // Some hundreds of terms of size 1e-3: rounding stays far below 1e-12.
        EXPECT_NEAR(sum, expected_volume, 1e-12);
        return outer;
    }
};

TEST_F(ObjRefine, LongBoxIsRefinedToItsScalesAndFilled) {
    refine(long_box);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(gauges.started,
              (std::vector<std::string>{"Read OBJ", "Build Front Mesh", "Induce Mesh Scales",
                                        "Refine Front Meshes"}));
    FrontMesh& F = front(1);
    // Read as it stands the surface has 14 nodes in 24 triangles; its long
    // sides are over twice the scale the end quadrilaterals grade in.
    EXPECT_GT(F.nnodes, 14);
    expect_spacing(1);
    int surface_cells = 0;
    for (int c = 1; c <= F.ncells; ++c) {
        if (!(F.cellflags[c] & CellFlags::LIVE)) continue;
        ++surface_cells;
        EXPECT_TRUE(F.facetag[c] >= 1 && F.facetag[c] <= 6) << "cell " << c;
    }
    volume();
    EXPECT_EQ(expect_solid(3), surface_cells);
    // The new nodes on the box's edges join two sides: the edges hold them.
    for (int e = 1; e <= domain.edges.count; ++e) EXPECT_GE(domain.edges[e]->faces.length, 2);
    EXPECT_GT(domain.edges.count, 8);
}

TEST_F(ObjRefine, CubeWithinItsScalesIsLeftAsRead) {
    refine(sided_cube);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(front(1).nnodes, 14);
    EXPECT_EQ(front(1).ncells, 24);
}

TEST_F(ObjRefine, SharedWallStaysOneToOne) {
    refine(long_pair);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(obj().nfronts, 2);
    const double tol = obj().point_tolerance();
    int wall_cells[3] = {0, 0, 0};
    for (int i = 1; i <= 2; ++i) {
        const int j = 3 - i;
        FrontMesh &F = front(i), &H = front(j);
        expect_spacing(i);
        const LVector& row = obj().cellmatch[i][j];
        const LVector& back = obj().cellmatch[j][i];
        ASSERT_EQ(row.length, F.ncells);
        for (int c = 1; c <= F.ncells; ++c) {
            const bool on_wall = F.facetag[c] == 2;
            wall_cells[i] += on_wall;
            if (!on_wall) {
                EXPECT_EQ(row[c], 0) << "front " << i << " cell " << c;
                continue;
            }
            const int m = row[c];
            ASSERT_GT(m, 0) << "front " << i << " cell " << c;
            EXPECT_EQ(back[m], c);
            // The partner has the same corners.
            for (int a = 1; a <= 3; ++a) {
                double nearest = 1e300;
                for (int b = 1; b <= 3; ++b)
                    nearest =
                        std::min(nearest, distance(F.pos[F.nodix(c, a)], H.pos[H.nodix(m, b)]));
                EXPECT_LT(nearest, tol);
            }
        }
    }
    EXPECT_GT(wall_cells[1], 4);  // the wall was split
    EXPECT_EQ(wall_cells[1], wall_cells[2]);
    const int surface = front(1).ncells + front(2).ncells - 2 * wall_cells[1];
    volume();
    EXPECT_EQ(expect_solid(6), surface);
    const Face& wall = *domain.faces[2];
    EXPECT_EQ(std::min(wall.lreg, wall.rreg), 1);
    EXPECT_EQ(std::max(wall.lreg, wall.rreg), 2);
}

TEST_F(ObjRefine, SideTestedIsTheLongestWithItsTies) {
    // Triangles (P1, P2, P3) and the side tested: 1 = P2P3, 2 = P1P3, 3 = P1P2.
    struct Case {
        const char* what;
        DPoint3 p[3];
        int side;
    } cases[] = {
        // The regular tetrahedron's sides are sqrt(8) exactly.
        {"equilateral", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}}, 2},
        {"P1P2 longest", {{0, 0, 0}, {4, 0, 0}, {2, 1, 0}}, 3},
        {"P2P3 longest", {{0, 0, 0}, {1, 0, 0}, {0, 3, 0}}, 1},
        {"P1P3 longest", {{0, 0, 0}, {1, 1, 0}, {3, 0, 0}}, 2},
        // Ties of the two longest: P2P3 over P1P2, P1P3 over P1P2.
        {"P2P3 = P1P2", {{0, 0, 0}, {1, 3, 0}, {2, 0, 0}}, 1},
        {"P1P3 = P1P2", {{0, 0, 0}, {3, 1, 0}, {3, -1, 0}}, 2},
    };
    for (const Case& c : cases) {
        FrontMesh F(nullptr, 0, 0, 0, 0);
        F.set_basis(2, 1, 1);
        F.maxdim = 3;
        int n[3];
        for (int i = 0; i < 3; ++i) n[i] = F.make_node(c.p[i], 0, 1e-9);
        const int cell = F.make_cell2(n[0], n[1], n[2], 1);
        double length = 0;
        EXPECT_EQ(ReadOBJ::refine_side(F, cell, length), c.side) << c.what;
        const int a = c.side % 3, b = (c.side + 1) % 3;
        EXPECT_DOUBLE_EQ(length, distance(c.p[a], c.p[b])) << c.what;
    }
}

TEST_F(ObjRefine, EquilateralCellOverItsScaleSplitsOnSide2) {
    const char* tetra =
        "o T\ng s\nv 1 1 1\nv 1 -1 -1\nv -1 1 -1\nv -1 -1 1\nf 1 2 3\nf 1 4 2\nf 1 3 4\nf 2 4 3\n";
    surface(tetra);
    ASSERT_FALSE(HasFatalFailure());
    FrontMesh& F = front(1);
    ASSERT_EQ(F.nnodes, 4);
    for (int n = 1; n <= 4; ++n) F.nodescale[n] = 1.8;  // threshold 2.7 < sqrt(8)
    const DPoint3 mid = scaled(add(F.pos[F.nodix(1, 3)], F.pos[F.nodix(1, 1)]), 0.5);
    obj().refine_frontmeshes();
    ASSERT_GT(F.nnodes, 4);
    EXPECT_LT(distance(F.pos[5], mid), 1e-15);
    EXPECT_DOUBLE_EQ(F.nodescale[5], 1.8);
    expect_spacing(1);
}

TEST_F(ObjRefine, LegOfFourCellsIsRefinedAroundWithItsLinksKept) {
    // The import refuses a surface with such a leg, so the bow-tie's second
    // tetrahedron is entered into the first one's front by hand: its four
    // cells on the leg link one way only, and a split beside it once
    // stopped on a neighbour that did not link back.
    surface("o T\ng s\nv 0 0 0\nv 0 0 1\nv 1 0 0\nv 1 1 0\nf 1 4 3\nf 1 3 2\nf 1 2 4\nf 3 4 2\n");
    ASSERT_FALSE(HasFatalFailure());
    FrontMesh& F = front(1);
    NodeFront3d& T = *obj().fronts[1];
    const DPoint3 corners[4] = {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, -1, 0}};
    const int faces[4][3] = {{0, 3, 2}, {0, 2, 1}, {0, 1, 3}, {2, 3, 1}};
    for (const auto& f : faces) {
        int n[3];
        for (int i = 0; i < 3; ++i) n[i] = F.make_node(corners[f[i]], 0, 1e-9);
        // Turned as the import turns the file's triangles.
        const int c = F.make_cell2(n[0], n[2], n[1], 1);
        F.node_resize();
        F.cell_resize();
        F.facetag[c] = 1;
        const int old = T.node_facelists.count;
        if (old < F.nnodes) {
            T.node_facelists.Resize(F.nnodes, F.nnodes);
            for (int r = old + 1; r <= F.nnodes; ++r) T.node_facelists[r].length = 0;
        }
        for (int i : n) T.node_facelists[i].push_unique(1);
    }
    ASSERT_EQ(F.nnodes, 6);
    F.resolve_nabors2();
    for (int n = 1; n <= F.nnodes; ++n) F.nodescale[n] = 0.3;
    obj().refine_frontmeshes();
    EXPECT_GT(F.ncells, 8);
    // Every split kept the links both ways.
    for (int c = 1; c <= F.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const int nb = F.nabor(c, k);
            if (nb > 0 && F.nabor_index(nb, c) > 0) {
                const int a = F.nodix(c, k % 3 + 1), b = F.nodix(c, (k + 1) % 3 + 1);
                EXPECT_GT(F.node_index(nb, a), 0) << "cell " << c;
                EXPECT_GT(F.node_index(nb, b), 0) << "cell " << c;
            }
        }
    }
}

struct GradingCase {
    double grow, used;  ///< The run's GROW3D, the growth the grading uses.
};

class ObjGrading : public ObjRefine, public testing::WithParamInterface<GradingCase> {};

TEST_P(ObjGrading, EveryScaleIsBoundedByTheOthersPlusTheGrowth) {
    const GradingCase& c = GetParam();
    surface(long_box);
    ASSERT_FALSE(HasFatalFailure());
    run.pde.GROW3D = c.grow;
    FrontMesh& F = front(1);
    const double smallest = *std::min_element(&F.nodescale[1], &F.nodescale[1] + F.nnodes);
    EXPECT_TRUE(obj().induce_scales(1));
    EXPECT_FALSE(obj().induce_scales(1));
    for (int i = 1; i <= F.nnodes; ++i) {
        EXPECT_GE(F.nodescale[i], smallest);
        for (int j = 1; j <= F.nnodes; ++j) {
            // The bound is met as computed, up to the rounding of one sum.
            EXPECT_LE(F.nodescale[i],
                      F.nodescale[j] + c.used * distance(F.pos[i], F.pos[j]) + 1e-15);
        }
    }
}

// A negative growth counts as none: grading ends, with every scale the smallest.
INSTANTIATE_TEST_SUITE_P(Growths, ObjGrading,
                         testing::Values(GradingCase{0.25, 0.25}, GradingCase{0, 0},
                                         GradingCase{-1, 0}));

/// Unit cube A and B = [1,2]x[0,1]x[0,1] beyond its wall ab at x = 1.
const std::string cubes_ab =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "v 2 0 0\nv 2 1 0\nv 2 1 1\nv 2 0 1\nv 0 2 0\nv 1 2 0\nv 1 2 1\nv 0 2 1\n"
    "v 1 2 0\nv 2 2 0\nv 2 2 1\nv 1 2 1\n";

class ObjThreeWay : public ObjRefine, public testing::WithParamInterface<const char*> {};

TEST_P(ObjThreeWay, SplitAtALegOfThreeRegionsStops) {
    const std::string text = cubes_ab + GetParam();
    surface(text.c_str());
    ASSERT_FALSE(HasFatalFailure());
    for (int k = 1; k <= 3; ++k) {
        FrontMesh& F = front(k);
        for (int n = 1; n <= F.nnodes; ++n) F.nodescale[n] = 0.1;
    }
    EXPECT_NE(stop_message([&] {
                  obj().refine_frontmeshes();
              }).find("Three-way split error in OBJ refine frontmeshes"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, ObjThreeWay,
    testing::Values(
        // C = [0,1]x[1,2]x[0,1] beyond A's wall ac at y = 1: A's two walls
        // meet at the leg x = y = 1.
        "o A\ng skinA\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 1 5 8\ng ab\nf 2 3 7 6\n"
        "g ac\nf 3 4 8 7\n"
        "o B\ng skinB\nf 2 3 10 9\nf 6 12 11 7\nf 2 9 12 6\nf 3 7 11 10\nf 9 10 11 12\n"
        "g ab\nf 2 6 7 3\n"
        "o C\ng skinC\nf 4 13 14 3\nf 8 7 15 16\nf 3 14 15 7\nf 14 13 16 15\nf 13 4 8 16\n"
        "g ac\nf 4 3 7 8\n",
        // C = [1,2]x[1,2]x[0,1] beyond B's wall bc at y = 1: the leg
        // x = y = 1 joins A's wall and skin, and B's two walls.
        "o A\ng skinA\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 1 5 8\nf 3 4 8 7\ng ab\n"
        "f 2 3 7 6\n"
        "o B\ng skinB\nf 2 3 10 9\nf 6 12 11 7\nf 2 9 12 6\nf 9 10 11 12\ng ab\nf 2 6 7 3\n"
        "g bc\nf 3 7 11 10\n"
        "o C\ng skinC\nf 3 17 18 10\nf 7 11 19 20\nf 18 17 20 19\nf 17 3 7 20\n"
        "f 10 18 19 11\ng bc\nf 3 10 11 7\n"));

}  // namespace
