// The extrusion of the script's domain: the sheet and layer domains and
// their surface functions, which joints, edges and loops of the script's
// domain each takes, the copy into them, the continuity check and the matching of entities.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../control/ControlTesting.h"
#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "expr/Parameter.h"

using namespace eval_testing;
using domain_testing::error_of;
using domain_testing::joint;
using domain_testing::RecordingDrawing;
using domain_testing::rectangle_region;

namespace {

// Builds small plans of rectangles in a two-dimensional script domain and checks the extrusion
// made from them. A typical test adds regions, gives the surface expressions bottom to top and
// calls sheet_funs, which creates the sheet and layer domains. Where tested, domain_inclusions
// then collects the regions, edges, loops and joints of a sheet, and domain_copy turns that
// collection into entities of the sheet. The order matters, since each step reads what the one
// before it left in spec. Sheets, layers, regions and surfaces count from 1, and problem_ holds
// only a raw pointer to the domain owned here.
class Extrusion : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        spec->dimension = 2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->spec_domain = spec.get();
    }
    // The raw pointer in problem_ is cleared before spec is freed, and the evaluator and the
    // domain go before the base fixture, from whose ctx_ and slot_ they were made.
    void TearDown() override {
        problem_->spec_domain = nullptr;
        evaluator.reset();
        spec.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    /// The extrusion surfaces, bottom to top.
    void surfaces(std::initializer_list<const char*> texts) {
        // The position in the list is the surface number: the first text becomes surface 1, the
        // one used by sheet 1.
        for (const char* t : texts) spec->sheetfuns.push(Reader(t).read());
    }
    /// Region r's declaration names layers and surfaces.
    void declare(int r, std::initializer_list<int> layers, std::initializer_list<int> sheets = {}) {
        // Index 0 stays unused, so region r needs r + 1 entries. Declare regions in ascending
        // order: a lower r after a higher one would cut off the higher one's entry.
        spec->layermap.resize(r + 1);
        spec->sheetmap.resize(r + 1);
        // Eight flags per region limit the layer and surface numbers given here to 7.
        spec->layermap[r].assign(8, false);
        spec->sheetmap[r].assign(8, false);
        for (int l : layers) spec->layermap[r][l] = true;
        for (int s : sheets) spec->sheetmap[r][s] = true;
    }
    Domain& sheet(int k) { return *spec->sheet_domains[k]; }
    Domain& layer(int l) { return *spec->layer_domains[l]; }
    // Surfaces are written as z minus a height, and evaluating them at z = 0 gives the negated
    // height. For "z - x^2" at x = 3 the value is -9, so this returns 9. The region matters
    // because a sheet can follow different surfaces over different regions.
    double height(Domain& D, int r, double x, double y) {
        return -D.surface_value(r, {x, y, 0}, ev());
    }
    std::unique_ptr<DomainSpec> spec;
    std::unique_ptr<BorrowedEvaluator> evaluator;
};

}  // namespace

TEST_F(Extrusion, TwoSurfacesGiveTwoSheetsAndTheLayerBetweenThem) {
    rectangle_region(*spec, 0, 0, 1, 1);
    surfaces({"z", "z - (1 + 0.5*x)"});
    spec->sheetnames.append("bottom");
    spec->sheetnames.append("top");
    spec->layernames.append("slab");
    spec->sheet_funs();
    ASSERT_EQ(spec->sheet_domains.count, 2);
    ASSERT_EQ(spec->layer_domains.count, 1);
    // Surface "z" has the value 0 at z = 0, so the bottom sheet lies at height 0. The top one at x
    // = 0.4 has the value -(1 + 0.2) = -1.2.
    EXPECT_EQ(height(sheet(1), 1, 0.4, 0.3), 0);
    EXPECT_DOUBLE_EQ(sheet(2).surface_value(1, {0.4, 0.3, 0}, ev()), -(1 + 0.5 * 0.4));
    EXPECT_EQ(sheet(2).sheet_number, 2);
    EXPECT_STREQ(sheet(2).surface_name.c_str(), "top");
    // A sheet carries the name of the layer that starts at it, so two sheets around one layer
    // leave the upper one without a layer name.
    EXPECT_STREQ(sheet(1).layer_name.c_str(), "slab");
    EXPECT_STREQ(sheet(2).layer_name.c_str(), "") << "no layer above the top";
    // The top surface is tilted, but it is linear in x, and a tilt alone does not count as curved.
    EXPECT_EQ(spec->curved_surface, 0);

    // A fresh domain is needed because surfaces() appends: on the old one the new texts would
    // become surfaces 3 and 4.
    spec = std::make_unique<DomainSpec>(&slot_, nullptr);
    rectangle_region(*spec, 0, 0, 1, 1);
    surfaces({"z", "z - x^2"});
    spec->sheet_funs();
    EXPECT_EQ(spec->curved_surface, 1) << "a bent surface bends the extrusion";
    EXPECT_DOUBLE_EQ(height(sheet(2), 1, 3, 0), 9);
}

TEST_F(Extrusion, ARegionMergedInALayerKeepsThatLayersBottomAsItsTop) {
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    surfaces({"z", "z - 1", "z - 2"});
    spec->merged_regions.resize(3);
    // The outer index is the layer and the inner list holds regions: region 1 is merged in layer
    // 2, between sheets 2 and 3. Sheet 3 therefore has height 1 over region 1, as sheet 2 does,
    // and its own height 2 over region 2.
    spec->merged_regions[2] = {1};
    spec->sheet_funs();
    EXPECT_EQ(height(sheet(3), 1, 0.5, 0.5), 1) << "sheets 2 and 3 coincide over region 1";
    EXPECT_EQ(height(sheet(3), 2, 1.5, 0.5), 2);
    EXPECT_EQ(height(sheet(2), 1, 0.5, 0.5), 1);
}

TEST_F(Extrusion, TableSurfacesEverywhereTakeTheRegularMeshSetting) {
    Parameter table;
    table.add_table_reference(TableReference{});
    // The table lives on this test's stack, so the pointer is taken back at the end of the test.
    problem_->definitions = &table;
    problem_->REGULAR_MESH = 1;
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    surfaces({"z - LEAF(27, 1)", "z - 1 - LEAF(27, 1)"});
    spec->merged_regions.resize(2);
    // Sheet 2 uses surface 1 over region 1 and surface 2 over region 2. Both expressions refer to
    // the table here.
    spec->merged_regions[1] = {1};  // region 1 on sheet 2 keeps surface 1
    spec->sheet_funs();
    EXPECT_EQ(sheet(1).tablesurfaces[1], 1);
    EXPECT_EQ(sheet(1).regular_mesh, 1);
    spec = std::make_unique<DomainSpec>(&slot_, nullptr);
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    // Only surface 1 refers to the table now. Sheet 2 still counts as a table surface over region
    // 1, where the merge gives it surface 1, but not over region 2, so the sheet as a whole does
    // not get the regular mesh.
    surfaces({"z - LEAF(27, 1)", "z - 1"});
    spec->merged_regions.resize(2);
    spec->merged_regions[1] = {1};
    spec->sheet_funs();
    EXPECT_EQ(sheet(2).tablesurfaces[1], 1);
    EXPECT_EQ(sheet(2).tablesurfaces[2], 0);
    EXPECT_EQ(sheet(2).regular_mesh, 0) << "one region without a table";
    problem_->definitions = nullptr;
}

TEST_F(Extrusion, SheetsAndLayersTakeTheRegionsTheirDeclarationsName) {
    rectangle_region(*spec, 0, 0, 1, 1);  // in layer 1
    rectangle_region(*spec, 2, 0, 3, 1);  // on surface 2 only
    rectangle_region(*spec, 4, 0, 5, 1);  // in no layer and on no surface
    // The three rectangles own edges 1 to 4, 5 to 8 and 9 to 12. Region 1 reaches both sheets
    // through layer 1, which lies above sheet 1 and below sheet 2, while region 2 reaches sheet 2
    // by its surface flag alone.
    declare(1, {1});
    declare(2, {}, {2});
    declare(3, {});
    surfaces({"z", "z - 1"});
    spec->sheet_funs();
    spec->domain_inclusions(1, ev());
    spec->domain_inclusions(2, ev());
    ASSERT_EQ(sheet(1).regions.count, 1);
    EXPECT_EQ(sheet(1).regions[1]->base, 1);
    ASSERT_EQ(sheet(2).regions.count, 2);
    EXPECT_EQ(sheet(2).regions[1]->base, 1) << "below: layer 1";
    EXPECT_EQ(sheet(2).regions[2]->base, 2) << "on the sheet";
    ASSERT_EQ(layer(1).regions.count, 1);
    EXPECT_EQ(layer(1).regions[1]->base, 1);
    EXPECT_EQ(sheet(1).included_edges.length, 4);
    EXPECT_EQ(sheet(1).included_joints.length, 4);
    EXPECT_EQ(sheet(2).included_loops.length, 2);
    for (int k = 1; k <= 2; ++k) {
        for (int e = 1; e <= sheet(k).included_edges.length; ++e) {
            EXPECT_LE(sheet(k).included_edges[e], 8) << "region 3's edges are copied nowhere";
        }
    }

    spec->layerspaces.resize(2);
    // The layer's spacing control 3 applies to the edges of its region, whereas control 5 is set
    // for edge 1 on sheet 2 only. The sizes 3 and 13 leave room for two sheets and twelve edges
    // counted from 1.
    spec->layerspaces[1] = {3};
    spec->sheetedgespaces.assign(3, std::vector<std::vector<int32_t>>(13));
    spec->sheetedgespaces[2][1] = {5};
    Domain& Q = sheet(2);
    spec->domain_copy(Q, 1, 2);
    // Two separate rectangles give 8 joints, 8 edges and 2 loops; region 3 adds nothing.
    ASSERT_EQ(Q.joints.count, 8);
    ASSERT_EQ(Q.edges.count, 8);
    ASSERT_EQ(Q.loops.count, 2);
    for (int j = 1; j <= 8; ++j) {
        const Joint& J = *Q.joints[j];
        EXPECT_EQ(J.position.x, spec->joints[J.base]->position.x);
        EXPECT_EQ(J.position.y, spec->joints[J.base]->position.y);
    }
    const Edge& first = *Q.edges[1];
    // Joint numbers in a copied edge refer to the copy's own joints. The base of such a joint
    // leads back to the joint of the script's domain.
    EXPECT_EQ(Q.joints[first.j1]->base, spec->edges[1]->j1);
    EXPECT_EQ(Q.joints[first.j2]->base, spec->edges[1]->j2);
    std::vector<int> spaces;
    for (int k = 1; k <= first.spaces.length; ++k) spaces.push_back(first.spaces[k]);
    EXPECT_EQ(spaces, (std::vector<int>{3, 5})) << "the layer's, then the surface edge's";
    // Edge 2 has no control of its own on the surface, so only the layer's remains.
    EXPECT_EQ(Q.edges[2]->spaces.length, 1);
    EXPECT_EQ(Q.loops[1]->sheet, 2);
    EXPECT_EQ(Q.loops[2]->base, 2);
    EXPECT_EQ(Q.regions[2]->loops[1], 2) << "loop numbers of the copy";
    EXPECT_EQ(Q.edges[5]->bloops[1], 2);
    EXPECT_EQ(Q.loops[2]->edges[1], 5);
}

TEST_F(Extrusion, AFixedPointWithAHeightJoinsTheLowestSheetItLiesOn) {
    rectangle_region(*spec, 0, 0, 1, 1);
    // Being in layers 1 and 2 puts the region on all three sheets, so the region itself would
    // allow the point on either of the coinciding ones.
    declare(1, {1, 2});
    const int on = joint(*spec, 0.5, 0.5, 1);
    // Its height fits surfaces 2 and 3, whose expressions hold over the whole plane, but no region
    // lies at (7,7), so no sheet takes it.
    const int outside = joint(*spec, 7, 7, 1);
    const int plain = joint(*spec, 0.2, 0.2, 0);
    spec->joints[on]->flags |= joint_fixpoint3;
    spec->joints[outside]->flags |= joint_fixpoint3;
    spec->joints[plain]->flags |= joint_fixpoint;
    surfaces({"z", "z - 1", "z - 1"});  // sheets 2 and 3 coincide
    spec->sheet_funs();
    // The ascending order makes the lowest sheet win: sheet 2 takes the joint and clears its
    // joint_fixpoint3 flag, so sheet 3 passes it over.
    for (int k = 1; k <= 3; ++k) spec->domain_inclusions(k, ev());
    EXPECT_GT(sheet(2).included_joints.find(on), 0);
    EXPECT_LE(sheet(3).included_joints.find(on), 0) << "only the lower one";
    EXPECT_LE(sheet(1).included_joints.find(on), 0);
    EXPECT_EQ(spec->joints[on]->flags & joint_fixpoint3, 0u);
    for (int k = 1; k <= 3; ++k) EXPECT_LE(sheet(k).included_joints.find(outside), 0);
    EXPECT_NE(spec->joints[outside]->flags & joint_fixpoint3, 0u) << "keeps its mark";
    // A point marked joint_fixpoint, without a height, goes to every sheet and is not used up by
    // the first one.
    for (int k = 1; k <= 3; ++k) EXPECT_GT(sheet(k).included_joints.find(plain), 0);
    EXPECT_GT(layer(2).included_joints.find(plain), 0);
}

namespace {

// Receives the call that marks a point of the domain. The hook is a static function without a
// context argument, so what it was given is kept in static members. These outlive a test, which is
// why the counter is reset before use.
struct MarkView {
    static inline std::string caption;
    static inline DPoint3 point{};
    static inline int shown = 0;
    static void show(PDEData&, const char* text, int, int, const DPoint3* p) {
        caption = text;
        point = *p;
        ++shown;
    }
};

}  // namespace

TEST_F(Extrusion, AJointOffItsSurfaceIsReportedAndAsked) {
    DialogRecorder dialogs;
    rectangle_region(*spec, 0, 0, 1, 1);
    spec->tolerance.bounds.add_dpoint3({0, 0, 0});
    // The z extent sets the scale of the allowed error. With extent 2, the first joint below is
    // off by 0.004 and must be reported, while the second is off by 0.001 and must pass.
    spec->tolerance.bounds.add_dpoint3({0, 0, 2});  // z extent 2
    surfaces({"z", "z - 2"});
    spec->sheet_funs();
    problem_->show_domain_mark = &MarkView::show;
    MarkView::shown = 0;
    Domain& Q = sheet(2);
    const int off = Q.joints.add({0.5, 0, 2 + 0.002 * 2}, 0);
    const int near = Q.joints.add({0.7, 0, 2 + 0.0005 * 2}, 0);
    Q.joints[off]->regions.push(1);
    Q.joints[near]->regions.push(1);
    spec->sheet_continuity(ev());
    // The text gives the joint's own height first, then the surface's height at the same place:
    // 2.004 against 2.
    const std::string text = "Surface 2 is discontinuous at (0.5,0) Z=2.004 <> 2, Err=0.004\n";
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u) << "the joint within the tolerance is not reported";
    EXPECT_EQ(calls[0].op, "pause_quit");
    EXPECT_EQ(calls[0].message, text);
    EXPECT_NE(out_.text().find(text), std::string::npos);
    EXPECT_NE(out_.text().find("<-DomainSpec::discontinuous"), std::string::npos)
        << "the trace chain follows";
    EXPECT_EQ(MarkView::shown, 1);
    EXPECT_EQ(MarkView::caption, "Domain");
    EXPECT_EQ(MarkView::point.x, 0.5);
    problem_->show_domain_mark = nullptr;
}

TEST_F(Extrusion, TheDebugViewOfASheetOrLayerIsCaptioned) {
    DialogRecorder dialogs;
    RecordingDrawing drawing;
    problem_->status_drawing = &drawing;
    rectangle_region(*spec, 0, 0, 1, 1);
    struct Case {
        const char* name;
        const char* caption;
    } cases[] = {{"top", "Sheet 2 'top' Domain"}, {"", "Sheet 2 Domain"}};
    for (const Case& c : cases) {
        // Clearing the recorder for each case keeps the count of one dialog valid in the second
        // round.
        dialogs.clear();
        spec->show_dbdomain(*spec, "Sheet", 2, c.name, true);
        ASSERT_FALSE(drawing.labels.empty());
        EXPECT_EQ(drawing.labels.back().text, c.caption);
        EXPECT_EQ(drawing.labels.back().h, 0);
        EXPECT_EQ(drawing.labels.back().v, 1);
        EXPECT_EQ(drawing.labels.back().at.x, 0);
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].message, c.caption);
    }
    EXPECT_FALSE(drawing.plane_lines.empty()) << "the domain is drawn";
    problem_->status_drawing = nullptr;
}

TEST_F(Extrusion, EntitiesOfOtherDomainsMatchByPositionAndBase) {
    rectangle_region(*spec, 0, 0, 1, 1);
    Domain other(&slot_, nullptr);
    rectangle_region(other, 0, 0, 1, 1);
    other.regions[1]->base = 1;
    // Half of fuzz moves the joint without breaking the match, so positions are not compared
    // exactly.
    const double off = 0.5 * spec->tolerance.fuzz;
    other.joints[2]->position.x += off;  // within the tolerance
    EXPECT_EQ(spec->match_joint(other.joints, *spec->joints[2]), 2);
    EXPECT_EQ(spec->match_joint(other.joints, *spec->joints[3]), 3);
    const int far = spec->joints.add({0.5, 0.5, 0}, 0);
    // No corner of the rectangle lies at the centre, and 0 stands for no match, which is possible
    // because entities count from 1.
    EXPECT_EQ(spec->match_joint(other.joints, *spec->joints[far]), 0);
    EXPECT_EQ(spec->match_edge(other.edges, other.joints, *spec->edges[1], spec->joints), 1);
    // An edge whose joints match in reverse order is not the same edge.
    std::swap(spec->edges[1]->j1, spec->edges[1]->j2);
    EXPECT_EQ(spec->match_edge(other.edges, other.joints, *spec->edges[1], spec->joints), 0);
    EXPECT_EQ(spec->match_region(other.regions, *spec->regions[1]), 1);
    // Only base changes between the two calls and the shape stays the same, so base alone decides
    // whether regions match.
    other.regions[1]->base = 2;
    EXPECT_EQ(spec->match_region(other.regions, *spec->regions[1]), 0);

    // Axial extrusions compare the joints' own plane positions.
    spec->axial = 1;
    // The positions of the two third joints still coincide, yet the match is lost. Giving joint 1
    // of the other domain the same own position then makes it the match, although it sits at
    // another corner.
    spec->joints[3]->own = {9, 9, 0};
    EXPECT_EQ(spec->match_joint(other.joints, *spec->joints[3]), 0);
    other.joints[1]->own = {9, 9, 0};
    EXPECT_EQ(spec->match_joint(other.joints, *spec->joints[3]), 1);
}
