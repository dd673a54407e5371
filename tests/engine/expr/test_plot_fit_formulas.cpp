// The analysis of fit items and plots: scalar arguments and the vector
// forms that become scalar, circular items, time items and dependency
// levels; plot trees per region with their sizes and compartment flag; and
// movable plot points tied to the nodes of the joints they lie on.

#include "FormulasTestSupport.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"

using namespace formulas_testing;

namespace {

using FitFormulas = FormulasFixture;

// A row sets either tree or error; the test branches on error alone, so a row with both null would
// compare a region tree with a null pointer.
struct ArgumentCase {
    int dimension;
    TreeOp op;
    const char* argument;
    const char* tree;   // region tree, or null when refused
    const char* error;  // null when accepted
};

class ItemArguments : public FormulasFixture, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ItemArguments, BecomeScalarOrAreRefused) {
    const ArgumentCase& c = GetParam();
    problem_.dimension = c.dimension;
    FitItem& it = item(c.op, build(c.argument));
    if (c.error) {
        EXPECT_EQ(analysis_error(), c.error) << c.argument;
        // The refused volint rows must also leave a "Vector : " line in the listing; the bxposop
        // row is checked by its message only.
        if (c.op == TreeOp::volint) {
            EXPECT_NE(listing().find("Vector : "), std::string::npos) << listing();
        }
        return;
    }
    analyze();
    for (int r = 1; r <= 2; ++r) {
        std::string got = infix(it.region_trees[r]);
        // Blanks are stripped from the result but not from the table, so expected trees have to be
        // written without any.
        std::erase(got, ' ');
        EXPECT_EQ(got, c.tree) << c.argument;
    }
}

// The dimension decides whether a third component may stand for a scalar: vector(0, 0, f) becomes
// f's definition x in dimension 2 and is refused in dimension 3. A nonzero component before it, as
// in vector(1, 0, f), is refused even in dimension 2.
INSTANTIATE_TEST_SUITE_P(Items, ItemArguments,
                         testing::Values(ArgumentCase{2, TreeOp::volint, "vector(0, 0, f)", "x",
                                                      nullptr},
                                         ArgumentCase{2, TreeOp::volint, "vector(1, 0, f)", nullptr,
                                                      "Argument must be scalar"},
                                         ArgumentCase{3, TreeOp::volint, "vector(0, 0, f)", nullptr,
                                                      "Argument must be scalar"},
                                         ArgumentCase{2, TreeOp::bxposop, "vector(x, y)", nullptr,
                                                      "Argument must be a coordinate"}));

TEST_F(FitFormulas, AnItemReachingItselfIsCircular) {
    // The leaf is built only to learn the number that the name p receives. The table is then
    // padded up to that number, so that define has an entry to fill.
    Tree* leaf = P("p");
    const int number = leaf->index;
    Free_Tree(&leaf);
    while (table_.count < number) table_.add(nullptr);
    FitItem& it = item(TreeOp::fitfun, build("p"));
    // This closes the loop: the item's argument is p, and p is defined as the item plus 1. The
    // item has to exist first, because the definition refers to it.
    Tree* definition = binary(TreeOp::addop, use(it), new Tree(1.0));
    table_.define(number, 0, 0, definition);
    EXPECT_EQ(analysis_error(), "Circular Reference\nA Definition Refers to Itself");
}

TEST_F(FitFormulas, TimeItemsLevelsAndDependencies) {
    FitItem& low = item(TreeOp::timemin, build("x"));
    FitItem& high = item(TreeOp::timemax, build("x"));
    // Coordinate 6 makes an ordinary volume integral always_invalidate, which the integrals of u
    // and x below are not.
    FitItem& timed = item(TreeOp::volint, new Tree(TreeOp::coordop, 6));
    FitItem& field = item(TreeOp::volint, build("u"));
    FitItem& place = item(TreeOp::volint, build("x"));
    Tree* both = binary(TreeOp::mulop, use(field), build("2"));
    FitItem& outer = item(TreeOp::globalmax, both);
    analyze();
    // The analysis leaves the two extremes at opposite ends, so an ordinary sample lies below the
    // first and above the second.
    EXPECT_EQ(low.value, 1e300);
    EXPECT_EQ(high.value, -1e300);
    EXPECT_TRUE(low.always_invalidate && high.always_invalidate && timed.always_invalidate);
    EXPECT_FALSE(field.always_invalidate || place.always_invalidate);
    EXPECT_EQ(field.dependency_level, static_cast<int>(RHSClass::Varex));
    ASSERT_EQ(field.variables.length, 1);
    EXPECT_EQ(field.variables[1], 1);
    EXPECT_EQ(place.dependency_level, static_cast<int>(RHSClass::Coordex));
    // The outer item records the item it uses by number; the constant factor 2 adds no entry.
    ASSERT_EQ(outer.dependencies.length, 1);
    EXPECT_EQ(outer.dependencies[1], field.number);
    // The item's selection and its node count before the CSE pass.
    EXPECT_EQ(place.region_set.count(), 2);
    EXPECT_EQ(place.nodes_before(), 1);
}

using PlotFormulas = FormulasFixture;

// Parameter g has a definition under 0 and one for each of the two regions. Both regions have
// their own, so the 1 stored under 0 appears in neither region tree.
TEST_F(PlotFormulas, RegionalParametersMakeACompartmentPlot) {
    Tree* leaf = P("g");
    const int g = leaf->index;
    Free_Tree(&leaf);
    while (table_.count < g) table_.add(nullptr);
    table_.define(g, 0, 0, build("1"));
    table_.define(g, 1, 0, build("2"));
    table_.define(g, 2, 0, build("3"));
    Plot& regional = plot(PlotKinds::contour, {build("g*u")});
    Plot& plain = plot(PlotKinds::contour, {build("k*u")});
    analyze();
    EXPECT_EQ(regional.compartment, 1);
    EXPECT_EQ(plain.compartment, 0);
    // The first index picks the plotted expression and the second the region. The leading blank
    // comes from infix and is part of the comparison here, unlike in ItemArguments.
    EXPECT_EQ(infix(regional.region_exprs[1][1]), " 2*u");
    EXPECT_EQ(infix(regional.region_exprs[1][2]), " 3*u");
    EXPECT_NE(regional.plot_param_refs.find(g), 0);
    // The summary lists each region of the compartment plot, one line else.
    const std::string text = listing();
    // Searching from the heading keeps earlier listing text from satisfying the checks. The column
    // spacing in the searched strings is significant.
    const size_t start = text.find("SUMMARIZE PLOTS");
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(text.find("     1     CONTOUR          1", start), std::string::npos) << text;
    EXPECT_NE(text.find("                            2", start), std::string::npos) << text;
    EXPECT_NE(text.find("     2     CONTOUR          0", start), std::string::npos) << text;
}

TEST_F(PlotFormulas, ARegionOfAnotherKindKeepsTheParsedCopy) {
    // Changing the kind before the analysis makes it pass over region 2: f stays unexpanded there
    // and the size is -1, while region 1 gets x with size 1.
    domain_.regions[2]->kind = excludereg;
    Plot& p = plot(PlotKinds::contour, {build("f")});
    analyze();
    EXPECT_EQ(infix(p.region_exprs[1][1]), "x");
    EXPECT_EQ(infix(p.region_exprs[1][2]), "f");
    EXPECT_EQ(p.plot_sizes[1][1], 1);
    EXPECT_EQ(p.plot_sizes[1][2], -1);
}

TEST_F(PlotFormulas, ReportsAndPointsBringTheirItems) {
    FitItem& a = item(TreeOp::volint, build("u"));
    FitItem& b = item(TreeOp::volint, build("x"));
    // The item sits below an addition, so it is found only if the point expression is searched
    // through its whole tree and not just at its root.
    Tree* use_b = binary(TreeOp::addop, use(b), build("1"));
    Plot& p = plot(PlotKinds::contour, {build("u")});
    // The empty push creates the row for the first report; the expression then goes into that row.
    p.report_exprs.push();
    p.report_exprs[1].push(use(a));
    // The downcast is valid only because the plot was requested with the history kind.
    HistoryPlot& h = static_cast<HistoryPlot&>(plot(PlotKinds::history, {build("u")}));
    h.at_exprs.push(use_b);
    h.at_nodes.push(0);
    analyze();
    ASSERT_EQ(p.report_values.count, 1);
    EXPECT_EQ(p.fits.find(a.number) > 0, true);
    EXPECT_EQ(h.fits.find(b.number) > 0, true);
}

/// A mesh whose joints 1 and 2 carry the node lists {4, 9} and {}.
class JointMesh final : public EvaluationMesh {
public:
    // There is no mesh object to return a reference to, so a call that unexpectedly gets here ends
    // the test program.
    const ElementMesh& element_mesh() const override { std::abort(); }
    int cell_count() const override { return 0; }
    int find_cell(Locator&, const DPoint3&, bool, int, int, double) override { return 0; }
    int cell_region(int) const override { return 0; }
    DPoint3 node_position(int) const override { return {0, 0, 0}; }
    double node_scale(int) const override { return 0; }
    int walk_cell(Locator&, const DPoint3&, int, double) override { return 0; }
    void load_cell(ElementContext&, int) override {}
    const char* basis_name() const override { return "tri3"; }
    int boundary_id(int, int, int) const override { return 0; }
    bool local_ends(int, int, int&, int&) const override { return false; }
    bool cell_live(int) const override { return false; }
    int node_count() const override { return 9; }
    int coefficient_count() const override { return 9; }
    int basis_id() const override { return 1; }
    const LocalPoint& dof_point(int, int, int&) const override { std::abort(); }
    // First and last node differ, 4 and 9, so the test below can tell which of the two was taken.
    // Joint 2 answers 0 for both.
    int joint_node(int joint) const override { return joint == 1 ? 4 : 0; }
    int joint_last_node(int joint) const override { return joint == 1 ? 9 : 0; }
};

// The tags are input and output at once: a nonzero tag asks for a node and is overwritten with the
// node number, or with 0 when none is found. The fourth point lies on joint 1 like the first, yet
// its 0 tag keeps it out.
TEST_F(PlotFormulas, MovablePointsTakeTheLastNodeOfTheirJoint) {
    JointMesh mesh;
    Evaluator own;
    own.attach(&slot_);
    problem_.mesh = &mesh;
    problem_.evaluator = &own;
    domain_.tolerance.xtol = domain_.tolerance.ytol = domain_.tolerance.ztol = 1e-6;
    treeVECTOR points;
    points.push(new Tree(DPoint3{0, 0, 0}));        // joint 1
    points.push(new Tree(DPoint3{0.5, 0, 0}));      // joint 2: no nodes
    points.push(new Tree(DPoint3{0.25, 0.25, 0}));  // no joint
    points.push(new Tree(DPoint3{0, 0, 0}));        // not movable
    IVector tags;
    for (int t : {1, 1, 1, 0}) tags.push(static_cast<int16_t>(t));
    formulas_.tag_movable_atpoints(problem_, points, tags);
    EXPECT_EQ(tags[1], 9);
    EXPECT_EQ(tags[2], 0);
    EXPECT_EQ(tags[3], 0);
    EXPECT_EQ(tags[4], 0);
    // The mesh and the evaluator are locals of this test while problem_ belongs to the fixture, so
    // both pointers are cleared before their targets are destroyed.
    problem_.mesh = nullptr;
    problem_.evaluator = nullptr;
}

}  // namespace
