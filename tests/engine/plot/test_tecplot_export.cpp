// The TecPlot and ACUMESH exports of a hand-built 3-D problem (two
// tetrahedra, 3-D extruded scripts do not run yet): zones of tetrahedra,
// ACUMESH face tags, zone names of named regions and layers, and the
// refusal of a live cell without material.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../control/JobTesting.h"
#include "../mesh/MeshTesting.h"
#include "PlotTesting.h"
#include "domain/Domain.h"
#include "domain/Face.h"
#include "domain/Region.h"
#include "expr/Tree.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "runtime/RTException.h"

namespace {

using eval_testing::Reader;

/// Two tetrahedra sharing the face (2, 3, 4) as a 3-D problem in one
/// region of material 1; face 1 of the domain is an extrusion-surface face,
/// face 2 a sidewall.
class TecPlot3D : public plot_testing::PlotFixture {
public:
    void SetUp() override {
        PlotFixture::SetUp();
        cmesh_ = std::make_unique<FieldMesh>();
        cmesh_->pdedata = &slot_;
        mesh_testing::two_tets(*cmesh_);
        domain_ = std::make_unique<Domain>(nullptr, "two");
        domain_->regions.add(includereg, 0, 1);
        domain_->material_count = 1;
        surface_face_ = domain_->faces.add(face_surface);
        wall_face_ = domain_->faces.add(face_sidewall);
        cmesh_->domain = domain_.get();
        for (int c = 1; c <= cmesh_->ncells; ++c) cmesh_->cellmat[c] = 1;
        // Cell 1's face opposite node 1 is the shared inner face; its face 1
        // lies on the surface face, its face 2 on the wall.
        cmesh_->set_cell_sbdid(1, 1 + first_outer(1, 0), surface_face_);
        cmesh_->set_cell_sbdid(1, 1 + first_outer(1, 1), wall_face_);
        cmesh_->node_bounds();
        view_ = std::make_unique<MeshEvaluation>(*cmesh_);
        problem_->mesh = view_.get();
        problem_->dimension = 3;
        problem_->title.assign("two");
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        plots.clear();
        view_.reset();
        cmesh_->domain = nullptr;
        PlotFixture::TearDown();
    }
    /// The local face number less 1 of cell c's (skip + 1)-th outer face.
    int first_outer(int c, int skip) const {
        for (int k = 1; k <= 4; ++k) {
            if (cmesh_->nabor(c, k) > 0) continue;
            if (skip-- == 0) return k - 1;
        }
        return 0;
    }
    DataExport& export_of(bool acumesh, const char* value = "x") {
        Plot& p = plot(PlotKinds::tecplot);
        auto& e = static_cast<DataExport&>(p);
        e.export_variant = acumesh;
        e.merge = 1;
        e.exprs.push(Reader(value).read());
        e.expr_names.append("x");
        e.file_name.assign((folder_.path + (acumesh ? "/two.acu" : "/two.tec")).c_str());
        return e;
    }
    std::vector<std::string> write(DataExport& e) {
        BorrowedEvaluator ev(ctx_->index);
        e.do_plot(true, *ev, *ev);
        std::istringstream in(read_file(e.output_path.c_str()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempFolder folder_;
    std::unique_ptr<FieldMesh> cmesh_;
    std::unique_ptr<Domain> domain_;
    std::unique_ptr<MeshEvaluation> view_;
    int surface_face_ = 0, wall_face_ = 0;
};

}  // namespace

TEST_F(TecPlot3D, AcumeshEndsEveryTetrahedronWithItsFourFaceTags) {
    const std::vector<std::string> lines = write(export_of(true));
    ASSERT_GE(lines.size(), 3u + 5u + 2u);
    EXPECT_EQ(lines[0], "TITLE=\"two : x\"");
    EXPECT_EQ(lines[1], "VARIABLES=\"x\",\"y\",\"z\",\"x\"");
    EXPECT_EQ(lines[2], "ZONE N=5 E=2 ET=TETRAHEDRON F=FEPOINT T=\"MATERIAL 1\"");
    // Only the extrusion-surface face is tagged, with its number.
    const std::string tags = " : ";
    int tagged = 0;
    for (size_t k = 8; k < 10; ++k) {
        const size_t at = lines[k].find(tags);
        ASSERT_NE(at, std::string::npos) << lines[k];
        std::istringstream in(lines[k].substr(at + tags.size()));
        std::vector<int> t;
        for (int v; in >> v;) t.push_back(v);
        ASSERT_EQ(t.size(), 4u) << lines[k];
        for (int v : t) {
            EXPECT_TRUE(v == 0 || v == surface_face_) << lines[k];
            tagged += v == surface_face_;
        }
    }
    EXPECT_EQ(tagged, 1);

    // A TECPLOT export of the same mesh has no tags.
    const std::vector<std::string> plain = write(export_of(false));
    ASSERT_GE(plain.size(), 10u);
    EXPECT_EQ(plain[8].find(" : "), std::string::npos) << plain[8];
}

TEST_F(TecPlot3D, ZonesTakeTheRegionsNameAndItsLayersName) {
    const struct {
        const char* region;
        const char* layer;
        const char* zone;
    } cases[] = {{"", "", "MATERIAL 1"},
                 {"steel", "", "steel"},
                 {"steel", "top", "steel/top"},
                 {"a \"b\"", "", "a 'b'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        domain_->regionnames.resize(0, -1);
        domain_->regionnames.append(c.region);
        domain_->layernames.resize(0, -1);
        domain_->layernames.append(c.layer);
        const std::vector<std::string> lines = write(export_of(false));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2],
                  std::string("ZONE N=5 E=2 ET=TETRAHEDRON F=FEPOINT T=\"") + c.zone + "\"");
    }
}

TEST_F(TecPlot3D, ALiveCellWithoutMaterialIsRefused) {
    cmesh_->cellmat[2] = 0;
    DataExport& e = export_of(false);
    try {
        write(e);
        ADD_FAILURE() << "no error";
    } catch (const RTException& x) {
        EXPECT_NE(std::string(x.message.get() ? x.message.get() : "").find("Zero material index"),
                  std::string::npos);
    }
}

TEST_F(TecPlot3D, AxisymmetricValuesAreTakenNoNearerTheAxisThanTheDomain) {
    // The domain starts at radius 0.5 (y in system 5, x in system 6); nodes
    // nearer the axis keep their coordinates but take the value there.
    for (const int system : {5, 6}) {
        SCOPED_TRACE(system);
        problem_->metric.system = system;
        domain_->tolerance.bounds.reset();
        domain_->tolerance.bounds.add_box(DPoint3{system == 6 ? 0.5 : 0, system == 5 ? 0.5 : 0, 0},
                                          DPoint3{1, 1, 1});
        DataExport& e = export_of(false, system == 5 ? "y" : "x");
        const std::vector<std::string> lines = write(e);
        ASSERT_GE(lines.size(), 8u);
        for (size_t k = 3; k < 8; ++k) {
            double x = 0, y = 0, z = 0, value = 0;
            ASSERT_EQ(std::sscanf(lines[k].c_str(), "%lg %lg %lg %lg", &x, &y, &z, &value), 4)
                << lines[k];
            const double r = system == 5 ? y : x;
            EXPECT_EQ(value, std::max(r, 0.5)) << lines[k];
        }
    }
    problem_->metric.system = 0;
}
