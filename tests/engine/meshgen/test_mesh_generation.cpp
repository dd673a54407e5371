// The mesh generation drivers: which transfer is imported, when generation
// takes over, the steps of the 3-D construction in their order, the checks,
// reports and pauses that close each driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MeshGenTesting.h"
#include "domain/DomainSpec.h"
#include "domain/ReadOBJ.h"
#include "meshgen/MeshGeneration.h"
#include "runtime/RTException.h"

using meshgen_testing::MemoryTransfer;
using meshgen_testing::RecordingMesh;

namespace {

/// The construction steps stand in for the mesh construction code and
/// record their calls.
class DriverMesh : public RecordingMesh {
public:
    using RecordingMesh::RecordingMesh;
    // One switch sets the result of both newmesh2() and grid_surface(), so a test can fail
    // generation whichever path the driver takes.
    bool generation_succeeds = true;
    bool newmesh2(const char* name, int smoothing, int smooth_switch, int sheet,
                  Evaluator&) override {
        // An empty name leaves two spaces after the word, as in "newmesh2  3 1 0", which the tests
        // expect for a plain 2-D mesh.
        calls.push_back("newmesh2 " + std::string(name) + " " + std::to_string(smoothing) + " " +
                        std::to_string(smooth_switch) + " " + std::to_string(sheet));
        return generation_succeeds;
    }
    bool grid_surface(int sheet, Evaluator&) override {
        calls.push_back("grid_surface " + std::to_string(sheet));
        return generation_succeeds;
    }
    void oned_cells() override { calls.push_back("oned_cells"); }
    // Recording the pause instead of carrying it out lets the tests run through and shows its
    // place among the other calls.
    void pause_quit(const char* message, int code) override {
        calls.push_back("pause " + std::string(message) + " " + std::to_string(code));
    }
};

/// The "Nodes/Cells" plot and the panel, recorded.
class RecordingViews : public MeshStatusViews {
public:
    // Braces with a single 2 call the count constructor here, giving two empty traces, one for
    // nodes and one for cells.
    std::vector<std::vector<std::pair<double, double>>> points{2};
    std::vector<std::string> calls;
    int traces() const override { return 2; }
    // An empty trace answers 0. The tests' first points land at x = 1 and each later one a step
    // further.
    double last_x(int trace) const override {
        return points[static_cast<size_t>(trace)].empty()
                   ? 0
                   : points[static_cast<size_t>(trace)].back().first;
    }
    // The reset is recorded but leaves the points alone, so a test that needs empty traces
    // replaces the whole object.
    void reset(int n) override { calls.push_back("reset " + std::to_string(n)); }
    void push_xy(int trace, double x, double y) override {
        // Points go to their trace and not to calls, so the order of calls shows only resets,
        // syncs and drawings.
        points[static_cast<size_t>(trace)].push_back({x, y});
    }
    void sync() override { calls.push_back("sync"); }
    void status_mesh(const CoreMesh&, int kind, const char* title) override {
        calls.push_back("status_mesh " + std::to_string(kind) + " " + (title ? title : ""));
    }
    void explode(int pane) override { calls.push_back("explode " + std::to_string(pane)); }
    void clear() override { calls.push_back("clear"); }
};

/// The extruded domain whose construction steps record their calls; its
/// 3-D domain gets a periodic pair when asked.
class RecordingSpec : public DomainSpec {
public:
    RecordingSpec(PDEData** run, int sheets) : DomainSpec(run, nullptr), sheets_(sheets) {}
    std::vector<std::string> calls;
    bool periodic = false;
    // One sheet domain is added per requested sheet, and their number decides how often the driver
    // runs its per-sheet steps.
    void sheet_funs() override {
        calls.push_back("sheet_funs");
        for (int k = 1; k <= sheets_; ++k) sheet_domains.add();
    }
    void domain_inclusions(int32_t k, Evaluator&) override {
        calls.push_back("inclusions " + std::to_string(k));
    }
    void mix_domains(int32_t k) override { calls.push_back("mix " + std::to_string(k)); }
    void domain_surface(int32_t k, Evaluator&) override {
        calls.push_back("surface " + std::to_string(k));
    }
    void sheet_continuity(Evaluator&) override { calls.push_back("continuity"); }
    // Nothing is built in the target; at most one periodic entry is added, which is enough for the
    // driver to take its periodic path.
    void build_3d_domain(Domain& target) override {
        calls.push_back("build_3d_domain");
        if (periodic) target.periodics.one_more();
    }
    // Reports success without making nodes or cells, so the 3-D tests look at the driver's steps
    // and not at a mesh.
    bool newmesh3() override {
        calls.push_back("newmesh3");
        return true;
    }

private:
    int sheets_;
};

// A null message becomes an empty string, which can be compared and searched like any other.
std::string message_of(const RTException& e) {
    return e.message.get() ? e.message.get() : "";
}

/// The error names a place in the script.
bool located(const RTException& e) {
    return e.location && e.location->line > 0;
}

class Drivers : public meshgen_testing::SquareFixture {
protected:
    void SetUp() override {
        SquareFixture::SetUp();
        set_mesh_status_views(&views);
        mesh = std::make_unique<DriverMesh>(&slot_);
        mesh->domain = domain.get();
        // Zeroed so that expect_joints_numbered() can pass only through numbers given out after
        // this point.
        for (int j = 1; j <= domain->joints.count; ++j) domain->joints[j]->number = 0;
    }
    void TearDown() override {
        set_mesh_status_views(nullptr);
        // The mesh points at the fixture's domain, so it goes before the base class is torn down;
        // the views are unregistered before either.
        mesh.reset();
        SquareFixture::TearDown();
    }
    void expect_joints_numbered() {
        for (int j = 1; j <= domain->joints.count; ++j) EXPECT_EQ(domain->joints[j]->number, j);
    }
    static size_t count_of(const std::string& text, const std::string& part) {
        size_t n = 0;
        // Moving on by one character counts overlapping matches too; npos ends the loop, so a text
        // without the part gives 0.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    RecordingViews views;
    std::unique_ptr<DriverMesh> mesh;
};

TEST_F(Drivers, AnInitialMeshOfAnotherDomainFallsBackToGeneration) {
    struct Case {
        const char* reason;
        std::function<void(MemoryTransfer&)> change;
    } cases[] = {
        {"Different Number of Edges", [](MemoryTransfer& t) { t.edgedata.pop_back(); }},
        // A malformed border block is a mismatch too, not an internal error.
        {"Incompatible region count in '/tmp/square.xfr'",
         [](MemoryTransfer& t) { t.owned_mesh->borderlists.Resize(2, 0); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a transfer that matches the domain and spoils one thing, so the
        // logged reason can come from that change alone.
        auto t = meshgen_testing::square_transfer(*domain, *problem_);
        c.change(*t);
        problem_->AUTOMESH = 1;
        problem_->initial_mesh_transfer = t.get();
        mesh = std::make_unique<DriverMesh>(&slot_);
        mesh->domain = domain.get();
        for (int j = 1; j <= domain->joints.count; ++j) domain->joints[j]->number = 0;
        LogCapture log;
        EXPECT_EQ(MeshGeneration::grid2d(*mesh), 6);
        EXPECT_EQ(count_of(log.text(), "Mesh Import Failed"), 1u) << log.text();
        EXPECT_NE(debug_text().find(std::string("MESH IMPORT ABORTED: ") + c.reason),
                  std::string::npos)
            << c.reason;
        EXPECT_EQ(problem_->mesh_imported, 0);
        // The driver clears the problem's pointer; the transfer itself still belongs to t.
        EXPECT_EQ(problem_->initial_mesh_transfer, nullptr) << "a re-grid generates";
        // Generation runs once on the same mesh after the failed import, and the closing check
        // follows.
        EXPECT_EQ(mesh->calls,
                  (std::vector<std::string>{"newmesh2  3 1 0", "check_mesh GRID2D 319"}));
        // The joints and the edge nodes of generation are there.
        EXPECT_GE(mesh->nnodes, 4);
        expect_joints_numbered();
    }
}

TEST_F(Drivers, AMatchingInitialMeshIsImported) {
    auto t = meshgen_testing::square_transfer(*domain, *problem_);
    problem_->AUTOMESH = 1;
    problem_->initial_mesh_transfer = t.get();
    EXPECT_EQ(MeshGeneration::grid2d(*mesh), 6);
    EXPECT_EQ(problem_->mesh_imported, 1);
    EXPECT_EQ(mesh->nnodes, 5);
    EXPECT_EQ(mesh->ncells, 4);
    EXPECT_EQ(mesh->borderlists.count, 1);
    // An accepted import takes the place of newmesh2(), but the closing check still runs.
    EXPECT_EQ(mesh->calls, (std::vector<std::string>{"check_mesh GRID2D 319"}));
    // Start points at 0, then the counts.
    EXPECT_EQ(views.points[0], (std::vector<std::pair<double, double>>{{1, 0}, {2, 5}}));
    EXPECT_EQ(views.points[1], (std::vector<std::pair<double, double>>{{1, 0}, {2, 4}}));
    // The imported mesh is drawn before the plot is reset, whereas a generated mesh starts with
    // the reset.
    EXPECT_EQ(views.calls,
              (std::vector<std::string>{"status_mesh 0 ", "reset 2", "sync", "sync", "explode 0"}));
    expect_joints_numbered();
}

TEST_F(Drivers, AScriptTransferThatDoesNotImportIsAScriptError) {
    struct Case {
        const char* label;
        bool mismatch;  ///< a located mismatch rather than an empty transfer
        int dimension;
        const char* message;
    } cases[] = {
        {"no nodes, 2-D", false, 2, "Mesh Import Failed\n"},
        {"no nodes, 3-D", false, 3, "Mesh Import Failed"},
        {"moved joint", true, 2,
         "Joint Positions Don't Match\nTransferred mesh does not match local domain!\n"
         "(Boundary descriptions must match exactly.)"},
    };
    for (const Case& c : cases) {
        auto t = meshgen_testing::square_transfer(*domain, *problem_);
        if (c.mismatch) {
            // A shift of 0.01 in one node is enough to break the joint match.
            t->owned_mesh->pos[2].y += 0.01;
        } else {
            t->core_mesh = nullptr;
        }
        // This is mesh_transfer, not initial_mesh_transfer as in the tests above: a failed import
        // here raises an error instead of falling back to generation.
        problem_->mesh_transfer = t.get();
        RecordingSpec spec(&slot_, 1);
        problem_->spec_domain = &spec;
        mesh = std::make_unique<DriverMesh>(&slot_);
        mesh->domain = domain.get();
        try {
            if (c.dimension == 2) {
                MeshGeneration::grid2d(*mesh);
            } else {
                MeshGeneration::grid3d(*mesh);
            }
            // ADD_FAILURE() does not leave the test, so the cleanup after the catch still runs.
            ADD_FAILURE() << c.label;
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, stop_parse) << c.label;
            EXPECT_EQ(message_of(e), c.message) << c.label;
            EXPECT_EQ(located(e), c.mismatch) << c.label;
        }
        EXPECT_TRUE(mesh->calls.empty()) << c.label << ": no generation";
        // spec is local to this pass of the loop, so the problem must let go of it before it is
        // destroyed.
        problem_->spec_domain = nullptr;
        problem_->domain3d.reset();
    }
}

TEST_F(Drivers, GenerationThatFailsIsAScriptError) {
    mesh->generation_succeeds = false;
    try {
        MeshGeneration::grid2d(*mesh);
        FAIL();
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_EQ(message_of(e), "Mesh Generation Failed");
        EXPECT_FALSE(located(e));
    }
}

TEST_F(Drivers, ASurfaceSheetIsMeshedByItsOwnMesher) {
    // surface_problem sends grid2d() to grid_surface(), here with sheet 1, instead of newmesh2();
    // domain_review adds the closing pause.
    problem_->surface_problem = true;
    problem_->RELAX2_on = 0;
    problem_->domain_review = 1;
    EXPECT_EQ(MeshGeneration::grid2d(*mesh), 6);
    EXPECT_EQ(mesh->calls, (std::vector<std::string>{"grid_surface 1", "check_mesh GRID2D 319",
                                                     "pause Final Mesh 0"}));
    expect_joints_numbered();
}

TEST_F(Drivers, TheFrontGetsTheRelaxationNumberOnlyWhenRelaxing) {
    // The number reaches newmesh2() as its smoothing argument: 5 with the switch on, 0 with it off
    // though RELAX2 is still 5.
    struct Case {
        uint8_t on;
        int number;
        const char* call;
    } cases[] = {{1, 5, "newmesh2  5 1 0"}, {0, 5, "newmesh2  0 1 0"}};
    for (const Case& c : cases) {
        mesh = std::make_unique<DriverMesh>(&slot_);
        mesh->domain = domain.get();
        problem_->RELAX2_on = c.on;
        problem_->RELAX2 = c.number;
        MeshGeneration::grid2d(*mesh);
        ASSERT_FALSE(mesh->calls.empty());
        EXPECT_EQ(mesh->calls[0], c.call);
    }
}

TEST_F(Drivers, TheOneDimensionalDriverStartsItsPointsAtOne) {
    // The domain needs no edges because oned_cells() is only recorded; the mesh stays empty, hence
    // the zeros at x = 2 and x = 4.
    Domain line(&slot_, nullptr);
    line.dimension = 1;
    mesh->domain = &line;
    mesh->set_basis(1, 1, 1);
    EXPECT_EQ(MeshGeneration::grid1d(*mesh), 6);
    EXPECT_EQ(mesh->calls, (std::vector<std::string>{"oned_cells"}));
    EXPECT_EQ(views.points[0],
              (std::vector<std::pair<double, double>>{{1, 1}, {2, 0}, {3, 1}, {4, 0}}));
}

TEST_F(Drivers, ANewMeshStartsTheNodesPlotAndEndsItWithItsCounts) {
    for (int dim : {2, 3}) {
        SCOPED_TRACE(dim);
        RecordingSpec spec(&slot_, 1);
        // Assigning into the existing object empties it but keeps its address, which is the one
        // registered with set_mesh_status_views().
        views = RecordingViews{};
        mesh = std::make_unique<DriverMesh>(&slot_);
        if (dim == 3) {
            problem_->spec_domain = &spec;
            mesh->domain = &spec;
        } else {
            mesh->domain = domain.get();
        }
        EXPECT_EQ(dim == 2 ? MeshGeneration::grid2d(*mesh) : MeshGeneration::grid3d(*mesh), 6);
        ASSERT_FALSE(views.calls.empty());
        EXPECT_EQ(views.calls[0], "reset 2");
        EXPECT_EQ(std::count(views.calls.begin(), views.calls.end(), "sync"), 2);
        using Points = std::vector<std::pair<double, double>>;
        // Read after the driver has run, since grid2d() adds nodes of its own even though
        // newmesh2() is only recorded.
        const double nodes = mesh->nnodes, cells = mesh->ncells;
        EXPECT_EQ(views.points[0], (Points{{1, 0}, {2, nodes}}));
        EXPECT_EQ(views.points[1], (Points{{1, 0}, {2, cells}}));
        problem_->spec_domain = nullptr;
        // After grid3d() the mesh points at domain3d, so it is destroyed before that domain.
        mesh.reset();
        problem_->domain3d.reset();
    }
}

TEST_F(Drivers, TheThreeDimensionalStepsRunInTheirOrder) {
    // Mixing runs up the sheets and back down, one call fewer than sheets each way: three sheets
    // give 1, 2, 2, 1 and a single sheet gives none. A periodic pair adds check_periodics and
    // raises the check's number from 319 to 831, that is by 512.
    struct Case {
        int sheets;
        bool periodic;
        std::vector<std::string> steps;
        std::vector<std::string> mesh_calls;
    } cases[] = {
        {3,
         false,
         {"sheet_funs", "inclusions 1", "inclusions 2", "inclusions 3", "mix 1", "mix 2", "mix 2",
          "mix 1", "surface 1", "surface 2", "surface 3", "continuity", "build_3d_domain",
          "newmesh3"},
         {"check_mesh GRID_3D 319", "pause Completed 3D Mesh 1"}},
        {1,
         true,
         {"sheet_funs", "inclusions 1", "surface 1", "continuity", "build_3d_domain", "newmesh3"},
         {"check_periodics", "check_mesh GRID_3D 831", "pause Completed 3D Mesh 1"}},
    };
    for (const Case& c : cases) {
        RecordingSpec spec(&slot_, c.sheets);
        spec.periodic = c.periodic;
        problem_->spec_domain = &spec;
        problem_->domain_review = 1;
        mesh = std::make_unique<DriverMesh>(&slot_);
        mesh->domain = &spec;
        // The debug text keeps growing over the cases, so the search below starts at its present
        // end and finds only this run's time line.
        const size_t before = debug_text().size();
        EXPECT_EQ(MeshGeneration::grid3d(*mesh), 6);
        EXPECT_EQ(spec.calls, c.steps) << c.sheets;
        EXPECT_EQ(mesh->calls, c.mesh_calls) << c.sheets;
        EXPECT_EQ(mesh->domain, problem_->domain3d.get()) << "the mesh lives on the 3-D domain";
        EXPECT_EQ(mesh->dim, 3);
        EXPECT_NE(debug_text().find("\n3D MESH GENERATION TIME ", before), std::string::npos);
        problem_->spec_domain = nullptr;
        mesh.reset();
        problem_->domain3d.reset();
    }
}

TEST_F(Drivers, ContactBoundariesSplitTheNewThreeDimensionalMesh) {
    RecordingSpec spec(&slot_, 2);
    problem_->spec_domain = &spec;
    // With contact given, split_jumps comes ahead of check_mesh, so it is the split mesh that gets
    // checked. No pause is expected, as this test does not set domain_review.
    problem_->contact_given = true;
    problem_->CURVEGRID = 1;
    problem_->CURVEALL = 1;
    // Element order 2 with CURVEGRID and CURVEALL both at 1 is what the geometric order of 2 below
    // comes from.
    problem_->element_order = 2;
    MeshGeneration::grid3d(*mesh);
    EXPECT_EQ(mesh->calls, (std::vector<std::string>{"split_jumps", "check_mesh GRID_3D 319"}));
    EXPECT_EQ(problem_->geometric_order, 2) << "CURVEALL curves every cell";
    EXPECT_EQ(mesh->gorder, 2);
    problem_->spec_domain = nullptr;
    mesh.reset();
    problem_->domain3d.reset();
}

/// The OBJ importer's steps, recorded; the two checks answer as told.
class RecordingOBJ : public ReadOBJ {
public:
    // Both checks pass unless a test says otherwise, so a test turns off just the one it wants to
    // fail.
    bool regions_ok = true, connectivity_ok = true;
    std::vector<std::string> calls;
    bool build_regions() override {
        calls.push_back("build_regions");
        return regions_ok;
    }
    bool validate_import() override {
        calls.push_back("validate_import");
        return connectivity_ok;
    }
    void init_nodefronts() override { calls.push_back("init_nodefronts"); }
    void build_frontmeshes() override { calls.push_back("build_frontmeshes"); }
    void refine_frontmeshes() override { calls.push_back("refine_frontmeshes"); }
    void build_compmeshes() override { calls.push_back("build_compmeshes"); }
    void build_shared_edges() override { calls.push_back("build_shared_edges"); }
};

TEST_F(Drivers, TheObjMeshStopsOnBadData) {
    struct Case {
        bool regions, connectivity;
        const char* message;
    } cases[] = {{false, true, "\nFailed to construct regions from OBJ file data\n"},
                 {true, false, "\nFatal error in OBJ data connectivity\n"}};
    for (const Case& c : cases) {
        RecordingOBJ obj;
        obj.regions_ok = c.regions;
        obj.connectivity_ok = c.connectivity;
        problem_->obj_reader = &obj;
        try {
            MeshGeneration::obj_mesh(*mesh);
            ADD_FAILURE() << c.message;
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, stop_exec);
            // A search rather than an exact match, since the message may carry more text around
            // this part.
            EXPECT_NE(message_of(e).find(c.message), std::string::npos) << message_of(e);
        }
        // Failed regions stop the driver after one call and failed connectivity after two, so none
        // of the later building steps runs on bad data.
        EXPECT_EQ(obj.calls.size(), c.regions ? 2u : 1u);
    }
    problem_->obj_reader = nullptr;
}

TEST_F(Drivers, TheObjMeshMakesEveryVariableActiveInEveryRegion) {
    for (int refine : {0, 1}) {
        SCOPED_TRACE(refine);
        RecordingOBJ obj;
        obj.region_count = 3;
        problem_->obj_reader = &obj;
        problem_->REFINEOBJ = refine;
        problem_->variable_count = 2;
        views.calls.clear();
        mesh->set_basis(3, 1, 1);
        EXPECT_EQ(MeshGeneration::obj_mesh(*mesh), 6);
        std::vector<std::string> steps = {"build_regions",    "validate_import",
                                          "init_nodefronts",  "build_frontmeshes",
                                          "build_compmeshes", "build_shared_edges"};
        // Index 4 is the place of build_compmeshes, so refinement goes in between building the
        // front meshes and the computational ones.
        if (refine) steps.insert(steps.begin() + 4, "refine_frontmeshes");
        EXPECT_EQ(obj.calls, steps);
        EXPECT_EQ(views.calls, (std::vector<std::string>{"status_mesh 3 OBJ Build Mesh"}));
        EXPECT_EQ(mesh->usetags, 1);
        // Both levels count from 1: two variables give 3 outer entries, and three regions give 4
        // flags per variable. The loop leaves outer entry 0 out.
        ASSERT_EQ(problem_->varactive.size(), 3u);
        for (size_t v = 1; v <= 2; ++v) {
            EXPECT_EQ(problem_->varactive[v], (std::vector<uint8_t>{1, 1, 1, 1}));
        }
        problem_->obj_reader = nullptr;
    }
}

}  // namespace
