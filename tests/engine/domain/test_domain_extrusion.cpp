// The extrusion of the script's domain: the sheet and layer domains and
// their surface functions, what each takes of the specification, the copy
// into them, the continuity check and the matching of entities.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../control/ControlTesting.h"
#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "script/Parameter.h"

using namespace eval_testing;
using domain_testing::error_of;
using domain_testing::joint;
using domain_testing::RecordingDrawing;
using domain_testing::rectangle_region;

namespace {

class Extrusion : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        spec->dimension = 2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->spec_domain = spec.get();
    }
    void TearDown() override {
        problem_->spec_domain = nullptr;
        evaluator.reset();
        spec.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    /// The extrusion surfaces, bottom to top.
    void surfaces(std::initializer_list<const char*> texts) {
        for (const char* t : texts) spec->sheetfuns.push(Reader(t).read());
    }
    /// Region r's declaration names layers and surfaces.
    void declare(int r, std::initializer_list<int> layers, std::initializer_list<int> sheets = {}) {
        spec->layermap.resize(r + 1);
        spec->sheetmap.resize(r + 1);
        spec->layermap[r].assign(8, false);
        spec->sheetmap[r].assign(8, false);
        for (int l : layers) spec->layermap[r][l] = true;
        for (int s : sheets) spec->sheetmap[r][s] = true;
    }
    Domain& sheet(int k) { return *spec->sheet_domains[k]; }
    Domain& layer(int l) { return *spec->layer_domains[l]; }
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
    EXPECT_EQ(height(sheet(1), 1, 0.4, 0.3), 0);
    EXPECT_DOUBLE_EQ(sheet(2).surface_value(1, {0.4, 0.3, 0}, ev()), -(1 + 0.5 * 0.4));
    EXPECT_EQ(sheet(2).sheet_number, 2);
    EXPECT_STREQ(sheet(2).surface_name.c_str(), "top");
    EXPECT_STREQ(sheet(1).layer_name.c_str(), "slab");
    EXPECT_STREQ(sheet(2).layer_name.c_str(), "") << "no layer above the top";
    EXPECT_EQ(spec->curved_surface, 0);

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
    spec->merged_regions[2] = {1};
    spec->sheet_funs();
    EXPECT_EQ(height(sheet(3), 1, 0.5, 0.5), 1) << "sheets 2 and 3 coincide over region 1";
    EXPECT_EQ(height(sheet(3), 2, 1.5, 0.5), 2);
    EXPECT_EQ(height(sheet(2), 1, 0.5, 0.5), 1);
}

TEST_F(Extrusion, TableSurfacesEverywhereTakeTheRegularMeshSetting) {
    Parameter table;
    table.add_table_reference(TableReference{});
    problem_->definitions = &table;
    problem_->REGULAR_MESH = 1;
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    surfaces({"z - LEAF(27, 1)", "z - 1 - LEAF(27, 1)"});
    spec->merged_regions.resize(2);
    spec->merged_regions[1] = {1};  // region 1 on sheet 2 keeps surface 1
    spec->sheet_funs();
    EXPECT_EQ(sheet(1).tablesurfaces[1], 1);
    EXPECT_EQ(sheet(1).regular_mesh, 1);
    spec = std::make_unique<DomainSpec>(&slot_, nullptr);
    rectangle_region(*spec, 0, 0, 1, 1);
    rectangle_region(*spec, 1, 0, 2, 1);
    surfaces({"z - LEAF(27, 1)", "z - 1"});
    spec->merged_regions.resize(2);
    spec->merged_regions[1] = {1};
    spec->sheet_funs();
    EXPECT_EQ(sheet(2).tablesurfaces[1], 1);
    EXPECT_EQ(sheet(2).tablesurfaces[2], 0);
    EXPECT_EQ(sheet(2).regular_mesh, 0) << "one region without a table";
    problem_->definitions = nullptr;
}
