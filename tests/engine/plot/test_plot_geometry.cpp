// The plot geometry record: staleness, the ZOOM window, axis labels, the
// debug listings and the plot mesh a base owns.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PlotTesting.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "plot/PlotMesh.h"
#include "runtime/RTException.h"

using eval_testing::place;
using eval_testing::Reader;
using eval_testing::script_file;
using plot_testing::PlotFixture;

namespace {

// Record 2 gets an x expression tree and record 4 a z one, while 1 and 3 have none. The solve-time
// call therefore clears only 2 and 4, and the regrid call then clears the two still marked valid.
TEST(PlotBaseStaleness, RegridsClearEveryBaseSolvesOnlyOnGridOnes) {
    PlotBaseList list;
    for (int k = 1; k <= 4; ++k) PlotBase::push(list, nullptr)->pvalid = 1;
    list[2]->gonxtree = new Tree(1.0);
    list[4]->gonztree = new Tree(2.0);
    PlotBase::invalidate_ongrids(list);
    // This array counts from 0 while the list counts from 1, hence the k - 1 in the loop below.
    const int after_solve[] = {1, 0, 1, 0};
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(list[k]->pvalid, after_solve[k - 1]) << k;
    PlotBase::invalidate_plotmeshes(list);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(list[k]->pvalid, 0) << k;
}

TEST(PlotBaseStaleness, ABaseOwnsItsPlotMesh) {
    PlotBaseList list;
    PlotBase* pb = PlotBase::push(list, nullptr);
    pb->pmesh = new PlotMesh(nullptr);
    pb->pvalid = 1;
    // Staleness keeps the mesh for the rebuild; deleting the base frees it.
    PlotBase::invalidate_plotmeshes(list);
    EXPECT_NE(pb->pmesh, nullptr);
    // Reading a member through the pointer asks more than the null check does: the mesh object
    // itself has to be there still.
    EXPECT_EQ(pb->pmesh->meshclass, 2);
    // The base goes here and takes its mesh with it, so the test has no delete of its own and pb
    // must not be used afterwards.
    list.release();
}

// ---- get_zoombox

struct ZoomCase {
    // Becomes the suffix of the generated test name, so it has to be unique in the suite and hold
    // only letters, digits and underscores.
    const char* label;
    int dimension;
    // The four window values are expression source, parsed by Reader. dx and dy are extents, not
    // far corners: x "0.25" with dx "0.5" gives an xmax of 0.75.
    const char* x;
    const char* y;
    const char* dx;
    const char* dy;
    bool zoomfit;
    const char* error;  ///< "" none
    // Initializers run xmin, ymin, xmax, ymax, so {0.25, 0.5, 0.75, 0.75} spans x 0.25 to 0.75 and
    // y 0.5 to 0.75.
    DRect2 want;        ///< x and y of the window when no error
};

class ZoomBox : public PlotFixture, public testing::WithParamInterface<ZoomCase> {
protected:
    std::unique_ptr<DomainSpec> domain = std::make_unique<DomainSpec>();
    void SetUp() override {
        PlotFixture::SetUp();
        // The domain is the unit cube, so a window counts as outside when it lies wholly below 0
        // or above 1 on a checked axis.
        domain->tolerance.bounds.add_box(DPoint3{0, 0, 0}, DPoint3{1, 1, 1});
        problem_->spec_domain = domain.get();
    }
    void TearDown() override {
        // The fixture owns the domain through its unique_ptr and the problem has only a raw
        // pointer. Clearing that first means the base teardown finds no domain to touch.
        problem_->spec_domain = nullptr;
        PlotFixture::TearDown();
    }
};

TEST_P(ZoomBox, EvaluatesAndChecksTheWindow) {
    const ZoomCase& c = GetParam();
    problem_->dimension = c.dimension;
    PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
    PlotBase::pbinit(pb, 101, 1, TextLoc());
    // Without this flag get_zoombox leaves the window alone and evaluates none of the trees set
    // below.
    pb->zoomed = 1;
    pb->zoomfit = c.zoomfit;
    pb->zxtree = Reader(c.x).read();
    pb->zytree = Reader(c.y).read();
    pb->zdxtree = Reader(c.dx).read();
    pb->zdytree = Reader(c.dy).read();
    // The z window is 5 to 6 in every case, which is outside the cube. The accepted 3D case thus
    // also shows that z is not checked against the domain.
    pb->zztree = Reader("5").read();
    pb->zdztree = Reader("1").read();
    pb->zoomloc = TextLoc(&script_file(), 9, 3, 9, 20);
    BorrowedEvaluator e(ctx_->index);
    if (*c.error) {
        try {
            PlotBase::get_zoombox(pb, *e);
            // FAIL returns from the test body and throws nothing by default, so the handler below
            // does not swallow it.
            FAIL() << "accepted the window";
        } catch (const RTException& error) {
            EXPECT_STREQ(error.message.get(), c.error);
            EXPECT_EQ(error.category, 100);
            // Fatal on purpose, because the next line dereferences the location.
            ASSERT_TRUE(error.location);
            EXPECT_EQ(error.location->line, 9);
        }
        return;
    }
    PlotBase::get_zoombox(pb, *e);
    const DRect3& z = pb->zoombox;
    // Exact comparison works because the case values and their sums are multiples of a quarter,
    // which binary floating point holds without rounding.
    EXPECT_EQ(z.xmin, c.want.xmin);
    EXPECT_EQ(z.xmax, c.want.xmax);
    EXPECT_EQ(z.ymin, c.want.ymin);
    EXPECT_EQ(z.ymax, c.want.ymax);
    // Below three dimensions z holds an inverted range, minimum 1e300 above maximum -1e300,
    // instead of the 5 to 6 the trees would give.
    EXPECT_EQ(z.zmin, c.dimension == 3 ? 5 : 1e300);
    EXPECT_EQ(z.zmax, c.dimension == 3 ? 6 : -1e300);
}

// Marks an axis that was not evaluated: none as the minimum and -none as the maximum, as for y in
// one dimension.
constexpr double none = 1e300;

// A window that only overlaps the domain is kept unclipped: -1 plus 1.5 stays -1 to 0.5. One
// wholly outside is refused in 2D, as with x from -3 to -2, and in 1D for x alone. In 3D the same
// x window is accepted, yet sizes must still be positive there.
INSTANTIATE_TEST_SUITE_P(
    Bases, ZoomBox,
    testing::Values(
        ZoomCase{"inside", 2, "0.25", "0.5", "0.5", "0.25", false, "", {0.25, 0.5, 0.75, 0.75}},
        ZoomCase{
            "overlapping_the_edge", 2, "-1", "-1", "1.5", "1.5", false, "", {-1, -1, 0.5, 0.5}},
        ZoomCase{"wholly_left", 2, "-3", "0", "1", "1", false, "Empty ZOOM Box(X)", {}},
        ZoomCase{"wholly_right", 2, "1.5", "0", "1", "1", false, "Empty ZOOM Box(X)", {}},
        ZoomCase{"wholly_above", 2, "0", "2", "1", "1", false, "Empty ZOOM Box(Y)", {}},
        ZoomCase{"left_in_three_d", 3, "-3", "2", "1", "1", false, "", {-3, 2, -2, 3}},
        ZoomCase{"one_d_checks_x_only", 1, "0", "7", "1", "1", false, "", {0, none, 1, -none}},
        ZoomCase{"one_d_left", 1, "-3", "0", "1", "1", false, "Empty ZOOM Box(X)", {}},
        // A window of no extent split the plot mesh without end.
        ZoomCase{"zero_width", 2, "0", "0", "0", "1", false, "ZOOM sizes must be positive", {}},
        ZoomCase{"negative_height_in_three_d", 3, "0", "0", "1", "-1", false,
                 "ZOOM sizes must be positive", {}},
        // The fitted window is not evaluated at all, not even a faulty tree.
        ZoomCase{"fitted", 2, "LN(-1)", "0", "1", "1", true, "", {none, none, -none, -none}}),
    [](const testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.label); });

// Here zoomed is never set, and the x tree takes the logarithm of -1, so evaluating it would be an
// error. The window coming back unchanged shows that the flag is tested before the trees are used.
TEST_F(PlotFixture, AnUnzoomedBaseKeepsItsWindow) {
    PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
    pb->zoombox = DRect3{1, 2, 3, 4, 5, 6};
    pb->zxtree = Reader("LN(-1)").read();
    BorrowedEvaluator e(ctx_->index);
    PlotBase::get_zoombox(pb, *e);
    EXPECT_EQ(pb->zoombox.xmin, 1);
}

// ---- fix_labels

struct LabelCase {
    const char* label;
    int dimension;
    bool cut, fromto;
    int onloop;
    // Entries 1 to 3 weight x, y and z in the horizontal axis, and 4 to 6 do so for the vertical
    // one. Entry 0 is 0 in these cases.
    double pmatrix[7];
    const char* want_x;
    const char* want_y;
};

class AxisLabels : public PlotFixture, public testing::WithParamInterface<LabelCase> {};

TEST_P(AxisLabels, FollowTheGeometry) {
    const LabelCase& c = GetParam();
    problem_->dimension = c.dimension;
    problem_->coordinate_list.release_all();
    for (const char* n : {"x", "y", "z"}) problem_->coordinate_list.append(n);
    PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
    pb->oncutplane = c.cut;
    pb->fromto = c.fromto;
    pb->onloop = c.onloop;
    for (int i = 0; i < 7; ++i) pb->pmatrix[i] = c.pmatrix[i];
    // Recognizable starting labels tell a case where fix_labels writes nothing from one where it
    // writes the coordinate names.
    pb->axlabel.assign("kept x");
    pb->aylabel.assign("kept y");
    PlotBase::fix_labels(pb);
    EXPECT_STREQ(pb->axlabel.c_str(), c.want_x);
    EXPECT_STREQ(pb->aylabel.c_str(), c.want_y);
}

// A weight of 1 prints the bare name, 0 drops the term and others print as a factor: 0.5, 0, 1
// gives "0.5*x+z". A weight of 1e-6 is dropped as well, leaving "y". A negative weight keeps the
// plus sign, as in "0.8*x+-0.6*y". In 2D the cut flag has no effect: the matrix there would give y
// and x, but x and y are wanted.
INSTANTIATE_TEST_SUITE_P(
    Bases, AxisLabels,
    testing::Values(
        LabelCase{"plane", 2, false, false, 0, {}, "x", "y"},
        LabelCase{"cut_in_two_d_is_a_plane", 2, true, false, 0, {0, 0, 1, 0, 1}, "x", "y"},
        LabelCase{"cut_unit_axes", 3, true, false, 0, {0, 1, 0, 0, 0, 0, 1}, "x", "z"},
        LabelCase{"cut_mixed_axes", 3, true, false, 0, {0, 0.5, 0, 1, 0, 1, 1e-6}, "0.5*x+z", "y"},
        LabelCase{
            "cut_slanted", 3, true, false, 0, {0, 0.8, -0.6, 0, 0, 0, 1}, "0.8*x+-0.6*y", "z"},
        LabelCase{"from_to_keeps_its_labels", 3, true, true, 0, {}, "kept x", "kept y"},
        LabelCase{"a_path_keeps_its_labels", 2, false, false, 3, {}, "kept x", "kept y"}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.label); });

// ---- listings

std::string listing(PlotBase* pb) {
    MemoryFile file;
    PlotBase::print(pb, file.get(), "CONTOUR(u)");
    return file.text();
}

TEST_F(PlotFixture, TheListingWritesTheRecordInOrder) {
    PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
    PlotBase::pbinit(pb, 101, 1, TextLoc());
    // Values that differ from their neighbours in the listing show that each is printed from its
    // own field and index.
    pb->npointy = 7;
    pb->OnRegion.push(3);
    pb->pmatrix[6] = 0.5;
    pb->ccorners[4] = 12;
    const std::string text = listing(pb);
    const char* const lines[] = {
        " CONTOUR(u)\n",
        "pbasenum=1 npointx=101 ,npointy=7 ,npointz=0 ,onloop=0 ,onsurface=0 ,numgroup=0\n",
        "OnRegion",
        "pvalid=0 oncutplane=0 zoomed=0 zoomfit=0 framed=0 fromto=0 vectors=0 splittable=1 "
        "fullgrid=1\n",
        "closed=0 byregion=0 arraygrid=0 matrixgrid=0 rightnormal=0\n",
        "normaltag=0 axistag=0\n",
        "cbasis=0 pbasis=0\n",
        "zoombox",
        "vxspace=0 vyspace=0\n",
        "pcoef[0]=0    qcoef[0]=0\n",
        "pcoef[4]=0    qcoef[4]=0\n",
        "pmatrix[0]=0    bmatrix[i][0]=0\n",
        "pmatrix[6]=0.5    bmatrix[i][6]=0\n",
        "ccorners[0]=0    pcorners[0]=0\n",
        "ccorners[4]=12    pcorners[4]=0\n",
        "eleng=0    emin=0    emax=0    edist=0\n",
        "fromtree=(nil)   totree=(nil)\n"};
    // The search resumes where the last match began, so a line that appears only earlier in the
    // text counts as missing. Text between the expected lines is allowed.
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found;
    }
    // The listing has to stop at the last index of each array: 6 for pmatrix and 4 for pcoef.
    EXPECT_EQ(text.find("pmatrix[7]"), std::string::npos);
    EXPECT_EQ(text.find("pcoef[5]"), std::string::npos);
}

TEST_F(PlotFixture, ThePlotMapListsMarkedCellsTenToALine) {
    // The mesh stays with this test and is passed by reference. It is not hung on pb->pmesh, so
    // the base does not free it.
    auto mesh = std::make_unique<PlotMesh>(&slot_);
    mesh->ncells = 30;
    mesh->nnodes = 4;
    PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
    pb->cellmarks.create(30, 30);
    // Marks the even cells 2 to 24, twelve in all, which fills one line of ten and leaves two for
    // the next.
    for (int k = 2; k <= 24; k += 2) pb->cellmarks.set(k);
    pb->nodemarks.create(4, 4);
    pb->nodemarks.set(3);
    PlotBase::print_plot_map(pb, *mesh);
    EXPECT_EQ(out_.text(),
              "12 MARKED CELLS\n"
              " 2 4 6 8 10 12 14 16 18 20\n"
              " 22 24\n"
              "1 MARKED NODES\n"
              " 3\n");
}

}  // namespace
