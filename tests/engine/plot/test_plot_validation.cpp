// Plot-mesh data of a plot base, the validation entries that rebuild stale
// plot meshes (also on the worker pool) and the 2-D plot-mesh build.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "PlotMeshTesting.h"
#include "PlotTesting.h"
#include "expr/Tree.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DoPlot.h"
#include "runtime/ServiceThread.h"

namespace {

using namespace mesh_testing;
using namespace plot_mesh_testing;
using eval_testing::Reader;
using eval_testing::TreePtr;
using plot_testing::PlotFixture;

/// A computation mesh served by the fixture's problem.
class PlotMeshBuild : public PlotFixture {
public:
    // Leaves the mesh without nodes and the problem without a mesh; a test that evaluates on the
    // domain calls grid first.
    void SetUp() override {
        PlotFixture::SetUp();
        cmesh_ = std::make_unique<FieldMesh>();
        cmesh_->pdedata = &slot_;
    }
    // The problem lets go of the view before the view is destroyed, and the base class comes last
    // because it tears down the problem used here.
    void TearDown() override {
        problem_->mesh = nullptr;
        view_.reset();
        PlotFixture::TearDown();
    }
    /// The n x n unit grid scaled to [0, side]^2, served to evaluation.
    void grid(int n, double side, bool sides = true) {
        square_grid(*cmesh_, n, sides);
        for (int k = 1; k <= cmesh_->nnodes; ++k) {
            // The grid comes with coordinates 0 to n - 1. For n = 3 and side 1 the factor is 0.5
            // and the nodes lie at 0, 0.5 and 1.
            cmesh_->pos[k].x *= side / (n - 1);
            cmesh_->pos[k].y *= side / (n - 1);
        }
        // Has to follow the scaling, or the bounds would still describe the unscaled grid.
        cmesh_->node_bounds();
        view_ = std::make_unique<MeshEvaluation>(*cmesh_);
        problem_->mesh = view_.get();
    }
    // The base is entered in the problem's plot_bases, so tests hold a plain pointer and do not
    // delete it.
    PlotBase* base() {
        PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
        PlotBase::pbinit(pb, 0, 1, TextLoc());
        return pb;
    }
    /// n new bases entered in the problem's list of plot meshes to build.
    std::vector<PlotBase*> listed_bases(int n) {
        std::vector<PlotBase*> bases;
        // These lists count from 1, which is why mesh_list_plots gets n + 1 places. The returned
        // vector counts from 0, so bases[0] is list entry 1.
        problem_->mesh_list_bases.create(n, n);
        problem_->mesh_list_kinds.create(n, n);
        problem_->mesh_list_plots.assign(static_cast<size_t>(n + 1), {});
        for (int i = 1; i <= n; ++i) {
            bases.push_back(base());
            problem_->mesh_list_bases[i] = bases.back()->pbasenum;
            problem_->mesh_list_kinds[i] = 2;
        }
        return bases;
    }
    std::unique_ptr<FieldMesh> cmesh_;
    std::unique_ptr<MeshEvaluation> view_;
};

// Gives 0 for a mesh without cells. The refinement test compares the result with its area limit.
double max_area(const PlotMesh& m) {
    double a = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        a = std::max(a, DPoint3::triangle_area(m.pos[m.nodix(c, 1)], m.pos[m.nodix(c, 2)],
                                               m.pos[m.nodix(c, 3)]));
    }
    return a;
}

// ---- copies, arrow grids and 1-D grid data

TEST_F(PlotMeshBuild, CopyOfEverythingKeepsConnectivity) {
    grid(3, 2);
    PlotBase* pb = base();
    std::unique_ptr<PlotMesh> m(PlotBase::copy_pmesh(pb, *cmesh_, true));
    ASSERT_EQ(m->nnodes, cmesh_->nnodes);
    ASSERT_EQ(m->ncells, cmesh_->ncells);
    EXPECT_EQ(m->nsides, cmesh_->nsides);
    EXPECT_TRUE(in_step(*m));
    for (int c = 1; c <= m->ncells; ++c) {
        // A full copy keeps the numbering, so a cell refers to the cell of the same number and the
        // connectivity tables can be compared index by index.
        EXPECT_EQ(m->REFCELL[c], c);
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(m->nodix(c, k), cmesh_->nodix(c, k));
            EXPECT_EQ(m->nabor(c, k), cmesh_->nabor(c, k));
            EXPECT_EQ(m->sidix(c, k), cmesh_->sidix(c, k));
        }
    }
    for (int n = 1; n <= m->nnodes; ++n) EXPECT_EQ(m->REFPOS[n].x, cmesh_->pos[n].x);
}

TEST_F(PlotMeshBuild, MarkedCopyCutsLinksToUnmarkedCells) {
    grid(3, 2);
    cmesh_->nabor(1, 1) = -8;  // a periodic link does not survive in 2-D
    PlotBase* pb = base();
    // The mark sets need the size of the mesh before include_cell can mark anything in them.
    pb->cellmarks.create(cmesh_->ncells, cmesh_->ncells);
    pb->nodemarks.create(cmesh_->nnodes, cmesh_->nnodes);
    pb->sidemarks.create(cmesh_->nsides, cmesh_->nsides);
    PlotBase::include_cell(pb, *cmesh_, 1);
    PlotBase::include_cell(pb, *cmesh_, 2);
    std::unique_ptr<PlotMesh> m(PlotBase::copy_pmesh(pb, *cmesh_, false));
    ASSERT_EQ(m->ncells, 2);
    // Two triangles with a common side have 6 - 2 = 4 nodes.
    EXPECT_EQ(m->nnodes, 4);
    for (int c = 1; c <= 2; ++c) {
        // Rules out the -8 set above: in a 2-D copy a link is 0 or the number of a cell.
        for (int k = 1; k <= 3; ++k) EXPECT_GE(m->nabor(c, k), 0);
    }
    // Both cells were marked, so the link between them has to survive the cutting.
    EXPECT_EQ(m->nabor_index(1, 2) > 0, true);

    // The contrast to the 2-D case: a line mesh keeps its negative links when it is copied.
    PlotMesh line(&slot_, 1);
    line_mesh(line, 3);
    line.nabor(3, 1) = -1;  // periodic: the far end links to the first cell
    line.nabor(1, 2) = -3;
    std::unique_ptr<PlotMesh> l(PlotBase::copy_pmesh(pb, line, true));
    EXPECT_EQ(l->nabor(3, 1), -1);
    EXPECT_EQ(l->nabor(1, 2), -3);
}

TEST_F(PlotMeshBuild, ArrowGridSpacingAndCount) {
    // A 2 x 1 mesh: the grid of POINTS 11 spaces 0.2 both ways.
    square_grid(*cmesh_, 3, true);
    for (int k = 1; k <= cmesh_->nnodes; ++k) cmesh_->pos[k].y *= 0.5;
    PlotBase* pb = base();
    pb->pmesh = PlotBase::copy_pmesh(pb, *cmesh_, true);
    pb->fitbox = DRect2{0, 0, 2, 1};
    // 11 points make 10 intervals over a width of 2, hence 0.2. The test sets no npointy; y takes
    // the same spacing, and a height of 1 gives 5 intervals.
    pb->npointx = 11;
    BorrowedEvaluator e(ctx_->index);
    PlotBase::vector_plot_mesh(pb, *e);
    EXPECT_DOUBLE_EQ(pb->vxspace, 0.2);
    EXPECT_DOUBLE_EQ(pb->vyspace, 0.2);
    EXPECT_EQ(pb->arrowpoints.length, 66);  // (10 + 1) x (5 + 1), all inside
    EXPECT_EQ(pb->cellmarks.count(), pb->pmesh->ncells);

    // Every grid point outside: no arrows and nothing marked.
    pb->fitbox = DRect2{10, 10, 12, 11};
    // The second call must also clear what the first one stored: 66 arrows and the marks on all
    // cells.
    PlotBase::vector_plot_mesh(pb, *e);
    EXPECT_EQ(pb->arrowpoints.length, 0);
    EXPECT_EQ(pb->cellmarks.count(), 0);
    EXPECT_EQ(pb->nodemarks.count(), 0);

    // One point or a box of no width has no finite spacing: no arrows.
    for (const DRect2& box : {DRect2{0, 0, 2, 1}, DRect2{1, 0.5, 1, 0.5}}) {
        // The first box has width 2 but a single point, so 0 intervals to divide by; the second
        // has 11 points but no width.
        pb->npointx = box.xmax > box.xmin ? 1 : 11;
        pb->npointy = 0;
        pb->fitbox = box;
        PlotBase::vector_plot_mesh(pb, *e);
        EXPECT_EQ(pb->arrowpoints.length, 0);
    }
}

TEST_F(PlotMeshBuild, GridDataOfALineMesh) {
    PlotMesh* m = new PlotMesh(&slot_, 1);
    line_mesh(*m, 4);  // 5 nodes over [0, 1]
    PlotBase* pb = base();
    pb->pmesh = m;
    PlotMesh comp(&slot_, 1);
    // build_meshplot1 overwrites the positions of m, so the expected values are taken from a
    // second, equal mesh that it leaves alone.
    line_mesh(comp, 4);
    TreePtr twice("2*x");
    // Expressions count from 1, so place 0 is a null filler.
    std::vector<Tree*> exprs{nullptr, twice.get()};
    DVector ordinates;
    DRect2 box{-1, 0, 3, 0};
    BorrowedEvaluator e(ctx_->index);
    PlotBase::build_meshplot1(pb, comp, ordinates, box, exprs, *e);
    ASSERT_EQ(ordinates.length, 5);
    for (int j = 1; j <= 5; ++j) {
        // With a single expression the node number serves as the second coordinate, 1 to 5.
        EXPECT_EQ(ordinates[j], j);
        EXPECT_NEAR(m->pos[j].x, 2 * comp.pos[j].x, 1e-12);
    }
    // The box comes back square, -1 to 5 both ways: -1 is the lower x limit passed in and 5 the
    // highest ordinate.
    EXPECT_EQ(box.xmin, -1);
    EXPECT_EQ(box.ymin, -1);
    EXPECT_EQ(box.xmax, 5);
    EXPECT_EQ(box.ymax, 5);
}

// ---- validation

TEST_F(PlotMeshBuild, ValidBaseIsNotRebuiltAndMatrixGridNeedsNoMesh) {
    grid(3, 1);
    PlotBase* pb = base();
    BorrowedEvaluator e(ctx_->index);
    ASSERT_TRUE(PlotBase::validate_plotmesh(pb, *cmesh_, *e));
    // Kept for comparison: the same address after the second call shows that a valid base keeps
    // its mesh.
    PlotMesh* first = pb->pmesh;
    EXPECT_EQ(first->ncells, cmesh_->ncells);
    EXPECT_EQ(pb->fitbox.xmax, 1.0);
    EXPECT_TRUE(PlotBase::validate_plotmesh(pb, *cmesh_, *e));
    EXPECT_EQ(pb->pmesh, first);

    PlotBase* matrix = base();
    matrix->matrixgrid = 1;
    // True does not promise a mesh: for a matrix grid pmesh stays null.
    EXPECT_TRUE(PlotBase::validate_plotmesh(matrix, *cmesh_, *e));
    EXPECT_EQ(matrix->pmesh, nullptr);
}

TEST_F(PlotMeshBuild, FrameSmallerThanTheDomainTrims) {
    // Spacing 1 over [0, 4]^2, 32 cells. The first frame covers one unit square and must drop
    // cells; the second surrounds the domain and must keep them all.
    grid(5, 4);
    BorrowedEvaluator e(ctx_->index);
    struct Case {
        DRect3 frame;
        bool zoom;
    } cases[] = {{{0, 0, 0, 1, 1, 0}, true}, {{-1, -1, 0, 6, 6, 0}, false}};
    for (const Case& c : cases) {
        PlotBase* pb = base();
        pb->framed = 1;
        pb->framebox = c.frame;
        ASSERT_TRUE(PlotBase::validate_plotmesh(pb, *cmesh_, *e));
        EXPECT_EQ(pb->framezoom != 0, c.zoom);
        EXPECT_EQ(pb->pmesh->ncells < cmesh_->ncells, c.zoom);
    }
}

TEST_F(PlotMeshBuild, DimensionsWithoutATwoDimensionalForm) {
    BorrowedEvaluator e(ctx_->index);
    PlotMesh line(&slot_, 1);
    line_mesh(line, 2);
    PlotBase* pb = base();
    EXPECT_PRED2(contains, error_of([&] { PlotBase::validate_plotmesh(pb, line, *e); }),
                 "This Plot Form is not supported in 1D");
    FieldMesh solid;
    solid.pdedata = &slot_;
    // A solid needs a cut plane or surface to plot on, and this base has neither, so the build
    // stops with another message than for the line.
    two_tets(solid);
    EXPECT_PRED2(contains, error_of([&] { PlotBase::validate_plotmesh(pb, solid, *e); }),
                 "no plot surface selector");
    // A failed build must not mark the base valid, or the next validation would accept it without
    // building a mesh.
    EXPECT_FALSE(pb->pvalid);
}

TEST_F(PlotMeshBuild, CylindricalAxisNodesAreEvaluatedOffTheAxis) {
    PlotBase* pb = base();
    pb->pmesh = new PlotMesh(&slot_);
    two_triangles(*pb->pmesh);
    PlotMesh& m = *pb->pmesh;
    for (int n = 1; n <= 4; ++n) m.pos[n].x -= 0.5;  // x from -0.5 to 0.5
    // off_axis2 shifts the evaluation positions in REFPOS, so these must first equal the drawn
    // ones.
    identity_refs(m);
    pb->refmesh = &m;
    // XCYLINDER: y = 0 is the axis; drawn there, evaluated at r0.
    PlotBase::off_axis2(pb, 5);
    for (int n = 1; n <= 4; ++n) {
        // Nodes on the axis move to a small positive y, and none may end up more than 1e-3 above
        // its drawn place.
        EXPECT_GT(m.REFPOS[n].y, 0);
        EXPECT_LT(m.REFPOS[n].y, m.pos[n].y + 1e-3);
    }
    EXPECT_EQ(m.pos[1].y, 0.0);
    // YCYLINDER3: |x| < r0 becomes r0 even for negative x.
    identity_refs(m);
    // Closer to the axis than r0 and on the negative side, so the node has to cross over to
    // positive x.
    m.REFPOS[1].x = -1e-9;
    PlotBase::off_axis2(pb, 8);
    EXPECT_GT(m.REFPOS[1].x, 0);
    // Nodes at a distance of 0.5 keep their x, the one at -0.5 included; being negative is no
    // reason to move.
    EXPECT_EQ(m.REFPOS[2].x, 0.5);
    EXPECT_EQ(m.REFPOS[4].x, -0.5);
}

/// Counts the plot-mesh builds of a base through the worker-pool entry.
TEST_F(PlotMeshBuild, WorkerPoolBuildsEachBaseOnce) {
    grid(3, 1);
    const std::vector<PlotBase*> bases = listed_bases(8);
    // Calls the pool's entry function directly on the test's own thread, once per list entry.
    for (int i = 1; i <= 8; ++i) DoPlot::plotbasethread(problem_.get(), i, i, 0, ctx_->index);
    std::vector<PlotMesh*> built;
    for (PlotBase* pb : bases) {
        EXPECT_TRUE(pb->pvalid);
        built.push_back(pb->pmesh);
    }
    // A second round finds every base valid and keeps its mesh.
    for (int i = 1; i <= 8; ++i) DoPlot::plotbasethread(problem_.get(), i, i, 0, ctx_->index);
    // An equal address means that the second round did not rebuild the mesh.
    for (size_t k = 0; k < bases.size(); ++k) EXPECT_EQ(bases[k]->pmesh, built[k]);
}

/// Run control's worker start-up and shut-down: each worker's own
/// evaluator pool, attached to the problem.
int start_pools(void* slot, int32_t, int32_t, int32_t, ThreadIndex thread) {
    // The argument must be the address of the problem pointer, as with &slot_ below;
    // plotbasethread is given the problem itself.
    EvaluatorPool::of_thread(*current_context(thread)).attach(static_cast<PDEData**>(slot));
    return 0;
}
// Takes no data, so the caller passes null. It has to run while the workers and their contexts
// still exist.
int stop_pools(void*, int32_t, int32_t, int32_t, ThreadIndex thread) {
    EvaluatorPool::free_of_thread(*current_context(thread));
    return 0;
}

TEST_F(PlotMeshBuild, FourWorkersShareEightBases) {
    grid(3, 1);
    const std::vector<PlotBase*> bases = listed_bases(8);
    // Built on this thread before the workers start, since they all search the same computation
    // mesh.
    cmesh_->finder.build_finder(*cmesh_, "workers");
    {
        // The block ends the pool before the bases are inspected on this thread.
        ServiceThreadVector pool(4, stdout, stdout);
        // The order matters: the evaluator pools must be attached before a base is built, and may
        // be freed only once all eight are done.
        pool.parallel_service(&start_pools, &slot_, 0, "start");
        pool.sequential_service(&DoPlot::plotbasethread, problem_.get(), 8, "plotbasethread");
        pool.parallel_service(&stop_pools, nullptr, 0, "stop");
    }
    std::set<PlotMesh*> meshes;
    for (PlotBase* pb : bases) {
        EXPECT_TRUE(pb->pvalid);
        ASSERT_NE(pb->pmesh, nullptr);
        EXPECT_EQ(pb->pmesh->ncells, cmesh_->ncells);
        EXPECT_NE(pb->thread_index, ctx_->index);  // built by a worker
        meshes.insert(pb->pmesh);
    }
    // A set drops duplicates, so eight entries mean that no two bases share a mesh.
    EXPECT_EQ(meshes.size(), 8u);
}

// ---- the 2-D build

TEST_F(PlotMeshBuild, RegionListDropsOtherRegionsInsideTheWindow) {
    grid(3, 2);
    // Of the 8 cells, 1 to 4 go to region 1 and 5 to 8 to region 2, the one the list asks for.
    for (int c = 1; c <= cmesh_->ncells; ++c) cmesh_->cellreg[c] = c <= 4 ? 1 : 2;
    PlotBase* pb = base();
    pb->OnRegion.create(1, 1);
    pb->OnRegion[1] = 2;
    pb->zoomed = 1;
    pb->zoomfit = 1;
    BorrowedEvaluator e(ctx_->index);
    // The window surrounds the whole [0, 2]^2 domain, so the region list alone decides which cells
    // drop out.
    pb->keepbox = DRect2{-1, -1, 3, 3};
    PlotBase::map_2dplot_cells(pb, *cmesh_, *e);
    EXPECT_EQ(pb->cellmarks.count(), 4);
    for (int c = 1; c <= 4; ++c) EXPECT_FALSE(pb->cellmarks.test(c));
}

TEST_F(PlotMeshBuild, WindowInsideOneCellKeepsTheCellsUnderItsCorners) {
    grid(3, 2);
    PlotBase* pb = base();
    pb->zoomed = 1;
    BorrowedEvaluator e(ctx_->index);
    // The window holds no mesh node and no whole cell, so cell 1 has to be found through the
    // corners.
    pb->keepbox = DRect2{0.6, 0.1, 0.7, 0.2};  // inside cell 1 (0,0)-(1,0)-(1,1)
    PlotBase::map_2dplot_cells(pb, *cmesh_, *e);
    EXPECT_EQ(pb->cellmarks.count(), 1);
    EXPECT_TRUE(pb->cellmarks.test(1));
    // ccorners stores the cell found under each corner, counted from 1; here all four lie in cell
    // 1.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(pb->ccorners[k], 1);
    // A corner outside the domain marks nothing and stores 0 or less.
    pb->keepbox = DRect2{1.9, 1.9, 2.5, 2.5};
    PlotBase::map_2dplot_cells(pb, *cmesh_, *e);
    // Of the four corners just (1.9, 1.9) is inside the domain, so corner 1 must be that one;
    // corner 3 lies beyond 2.
    EXPECT_GT(pb->ccorners[1], 0);
    EXPECT_LE(pb->ccorners[3], 0);
}

TEST_F(PlotMeshBuild, PointDensityBoundsEveryTriangle) {
    grid(3, 1);
    BorrowedEvaluator e(ctx_->index);
    PlotBase* none = base();
    // Zero points switch the refinement off, and the plot mesh keeps the cell count of the
    // computation mesh.
    none->npointx = 0;
    ASSERT_TRUE(PlotBase::validate_plotmesh(none, *cmesh_, *e));
    EXPECT_EQ(none->pmesh->ncells, cmesh_->ncells);

    PlotBase* pb = base();
    pb->npointx = 50;
    pb->fullgrid = 0;
    pb->zoombox = DRect3{0, 0, 0, 1, 1, 0};
    pb->keepbox = DRect2{0, 0, 1, 1};
    PlotMesh* m = PlotBase::copy_pmesh(pb, *cmesh_, true);
    // The last argument is a point spacing h; the area limit that goes with it is h * h / 2, half
    // a square of that side. For 1/50 this is 2e-4.
    PlotBase::refine_2d_plotmesh(pb, *m, 1.0 / 50);
    // Ten passes of bisection from area 1/8 reach 1/8 / 2^10 only; the bound
    // holds where they sufficed, and no pass made an area larger.
    const double limit = (1.0 / 50) * (1.0 / 50) / 2;
    EXPECT_LE(max_area(*m), std::max(limit, 0.125 / 1024) * (1 + 1e-12));
    EXPECT_TRUE(in_step(*m));
    // This copy was not stored in pb->pmesh, so the test has to delete it.
    delete m;
    // Three passes of a coarse limit are enough: then every triangle obeys it.
    PlotMesh* coarse = PlotBase::copy_pmesh(pb, *cmesh_, true);
    // A spacing of 0.25 limits the area to 0.03125, a quarter of the starting 0.125, which two
    // halvings reach.
    PlotBase::refine_2d_plotmesh(pb, *coarse, 0.25);
    EXPECT_LE(max_area(*coarse), 0.25 * 0.25 / 2);
    // Triangles made by bisection must also name a computation cell; 0 is no valid cell number.
    for (int c = 1; c <= coarse->ncells; ++c) EXPECT_GE(coarse->REFCELL[c], 1);
    delete coarse;
}

TEST_F(PlotMeshBuild, IdentifiedSidesInsideOneMaterialAreFeatures) {
    grid(3, 2);
    // The diagonal of the first square carries an id; one of the two
    // diagonals of the second square lies between materials.
    const int inside = cmesh_->sidix(1, 2);
    cmesh_->sbdid[inside] = 7;
    // Cells 3 and 4 share the side that gets id 8, and different materials make it a material
    // boundary.
    cmesh_->cellmat[3] = 1;
    cmesh_->cellmat[4] = 2;
    const int between = cmesh_->sidix(3, 2);
    cmesh_->sbdid[between] = 8;
    PlotBase* pb = base();
    BorrowedEvaluator e(ctx_->index);
    ASSERT_TRUE(PlotBase::validate_plotmesh(pb, *cmesh_, *e));
    const PlotMesh& m = *pb->pmesh;
    int features = 0, plain = 0;
    // Sides are looked up by id, so the test does not depend on the plot mesh numbering them as
    // the computation mesh does.
    for (int s = 1; s <= m.nsides; ++s) {
        if (m.sbdid[s] == 7) features += (m.sideflags[s] & SideFlags::FEATURE) != 0;
        // The opposite test to the one above: a side between two materials must not carry the
        // FEATURE flag.
        if (m.sbdid[s] == 8) plain += (m.sideflags[s] & SideFlags::FEATURE) == 0;
    }
    EXPECT_EQ(features, 1);
    EXPECT_EQ(plain, 1);
}

TEST_F(PlotMeshBuild, DeformedWindowFollowsOnlyNodesThatStartedInIt) {
    grid(3, 2);
    PlotBase* pb = base();
    pb->pmesh = PlotBase::copy_pmesh(pb, *cmesh_, true);
    // The window before the deformation. It decides which nodes count for the new window: (1, 1)
    // does and goes to (3, 2).
    pb->zoombox = DRect3{0, 0, 0, 1, 1, 0};
    pb->gonxtree = Reader("3*x").read();
    pb->gonytree = Reader("y+1").read();
    BorrowedEvaluator e(ctx_->index);
    PlotBase::deform_plot_mesh(pb, *cmesh_, *e);
    // Nodes in [0,1]^2 move into [0,3] x [1,2]; the others do not widen it.
    EXPECT_NEAR(pb->zoombox.xmin, 0, 1e-12);
    EXPECT_NEAR(pb->zoombox.xmax, 3, 1e-12);
    EXPECT_NEAR(pb->zoombox.ymin, 1, 1e-12);
    EXPECT_NEAR(pb->zoombox.ymax, 2, 1e-12);
    // Node 9 at (2, 2) started outside the window, yet it is moved like the rest, to x = 6; it
    // just does not widen the window.
    EXPECT_NEAR(pb->pmesh->pos[9].x, 6, 1e-12);

    // Cell numbers start at 1, so a 0 in the map must raise an error instead of being used as an
    // index.
    pb->pmesh->REFCELL[2] = 0;
    EXPECT_PRED2(contains, error_of([&] { PlotBase::deform_plot_mesh(pb, *cmesh_, *e); }),
                 "Invalid Plot Cell Map");
}

TEST_F(PlotMeshBuild, MappedCoordinatesMustBeScalar) {
    grid(3, 2);
    PlotBase* pb = base();
    pb->refmesh = cmesh_.get();
    treeVECTOR2D exprs;
    // Counted from 1: the first list holds the tree for the new x, the second the one for the new
    // y.
    exprs.allocate(2, 2);
    exprs[1].resize(1, 1);
    exprs[2].resize(1, 1);
    exprs[1].items[1] = Reader("x+y").read();
    exprs[2].items[1] = Reader("x*y").read();
    BorrowedEvaluator e(ctx_->index);
    // The point lies in cell 1. There x+y is 0.75 and x*y is 0.125, returned as x and y of the
    // result.
    const DPoint3 q = PlotBase::gridmap(pb, DPoint2{0.5, 0.25}, 1, exprs, *e);
    EXPECT_NEAR(q.x, 0.75, 1e-12);
    EXPECT_NEAR(q.y, 0.125, 1e-12);
    // The tree is otherwise unchanged and the first expression is still scalar: one expression
    // with another value class is enough to refuse the mapping.
    exprs[2].items[1]->valclass = ValueClass::Vector;
    EXPECT_PRED2(contains, error_of([&] {
                     PlotBase::gridmap(pb, DPoint2{0.5, 0.25}, 1, exprs, *e);
                 }),
                 "Invalid Plot Data");
}

}  // namespace
