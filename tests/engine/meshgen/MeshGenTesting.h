#pragma once
// Fixtures of the mesh import and driver tests: the unit square as a domain,
// a transfer built in memory whose mesh is four triangles around the
// square's centre, and a computational mesh that records the steps the
// drivers and the import hand to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../domain/DomainTesting.h"
#include "../expr/EvalTestSupport.h"
#include "control/DataTables.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "mesh/CompMesh.h"

namespace meshgen_testing {

/// A transfer filled by the test itself; nothing is read.
class MemoryTransfer : public Transfer {
public:
    bool read_header() override { return true; }
    void load_transfer() override {}
    void time_slice(ElementContext&, int, int) override {}
    /// The transferred mesh; owned here, seen by the import as `core_mesh`.
    std::unique_ptr<CompMesh> owned_mesh;
};

/// A computational mesh whose construction and check steps record their
/// calls instead of doing their work.
class RecordingMesh : public CompMesh {
public:
    explicit RecordingMesh(PDEData** run) : CompMesh(run, 1, 0) {}
    std::vector<std::string> calls;
    const char* check_mesh(const char* label, int flags, int) override {
        calls.push_back(std::string("check_mesh ") + label + " " + std::to_string(flags));
        return nullptr;
    }
    void map_2d_periodics() override { calls.push_back("map_2d_periodics"); }
    void map_3d_periodics() override { calls.push_back("map_3d_periodics"); }
    const char* check_periodics() override {
        calls.push_back("check_periodics");
        return nullptr;
    }
    void split_jumps() override { calls.push_back("split_jumps"); }
    double build_border_boxes(int region) override {
        calls.push_back("build_border_boxes " + std::to_string(region));
        return 0;
    }
    bool has(const std::string& call) const {
        for (const std::string& c : calls) {
            if (c == call) return true;
        }
        return false;
    }
};

/// The unit square: joints 1-4 counter-clockwise from the origin, edges
/// 1-4 from joint k to joint k + 1, one included region.
inline void unit_square(Domain& d) {
    using domain_testing::joint;
    using domain_testing::line_between;
    d.dimension = 2;
    joint(d, 0, 0);
    joint(d, 1, 0);
    joint(d, 1, 1);
    joint(d, 0, 1);
    for (int k = 1; k <= 4; ++k) {
        Edge& e = line_between(d, k, k % 4 + 1);
        e.left_region = 1;
        e.regions.push_unique(1);
    }
    d.edges.joinings();
    d.regions.add(includereg, 0, 1);
    d.tolerance.bounds.add_box(DPoint3{0, 0, 0}, DPoint3{1, 1, 0});
    d.tolerance.fuzz = 1e-4;
}

/// A transfer of the unit square: four triangles around the centre node 5,
/// the corners its joint nodes, the corners with spacing 0.25 as the
/// region's border; every domain list as the square's own.
inline std::unique_ptr<MemoryTransfer> square_transfer(const Domain& d, const PDEData& run) {
    auto t = std::make_unique<MemoryTransfer>();
    t->owned_mesh = std::make_unique<CompMesh>(nullptr, 0, 0);
    CompMesh& m = *t->owned_mesh;
    m.set_basis(2, 1, 1);
    const DPoint3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}};
    for (int k = 0; k < 5; ++k) {
        const int v = m.new_node(points[k], k < 4 ? k + 1 : 0);
        m.nodekind[v] = static_cast<uint8_t>(k < 4 ? EntityKind::Joint : EntityKind::Interior);
        m.nbdid[v] = k < 4 ? k + 1 : 0;
    }
    for (int k = 1; k <= 4; ++k) m.make_cell2(k, k % 4 + 1, 5, 1);
    m.resolve_nabors2();
    m.build_side_lists(false);
    m.borderlists.Resize(1, 0);
    for (int k = 1; k <= 4; ++k) m.borderlists[1].push(k, 0.25);
    t->core_mesh = &m;
    t->version = 8;
    t->path.assign("/tmp/square.xfr");
    t->name.assign("square");
    t->statement_loc.line = 12;
    t->statement_loc.column = 3;
    t->ngrid = run.NGRID;
    t->zcurvature = run.ZCURVATURE;
    for (int j = 1; j <= d.joints.count; ++j) t->jointdata.push_back({0, j, 0, 1});
    for (int e = 1; e <= d.edges.count; ++e) {
        const Edge& E = *d.edges[e];
        Transfer::EdgeData data;
        data.joint1 = E.j1;
        data.joint2 = E.j2;
        data.alive = 1;
        data.shape = E.shape;
        t->edgedata.push_back(data);
    }
    for (int r = 1; r <= d.regions.count; ++r) {
        t->regiondata.push_back({r, d.regions[r]->base, d.regions[r]->layer, 1, 1});
    }
    return t;
}

/// The problem, its evaluator and the square's domain.
class SquareFixture : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        domain = std::make_unique<Domain>(&slot_, nullptr);
        unit_square(*domain);
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->evaluator = evaluator->get();
        problem_->NGRID = 4;
        problem_->element_order = 1;
        problem_->spacing_list.resize(1);
    }
    void TearDown() override {
        evaluator.reset();
        domain.reset();
        EvalFixture::TearDown();
    }
    /// A fresh 2-D target mesh of the square.
    std::unique_ptr<RecordingMesh> target() {
        auto m = std::make_unique<RecordingMesh>(&slot_);
        m->domain = domain.get();
        m->set_basis(2, 1, 1);
        return m;
    }
    std::string debug_text() { return out_.text(); }

    std::unique_ptr<Domain> domain;
    std::unique_ptr<BorrowedEvaluator> evaluator;
};

}  // namespace meshgen_testing
