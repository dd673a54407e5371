#pragma once
// Fixture domains of the 2-D front tests, built the way the domain
// construction leaves them: loops, regions, tagged edges, uniform spacing
// samples on every edge; then the joint and edge nodes of a fresh target
// mesh.

#include <cmath>
#include <memory>
#include <vector>

#include "../domain/RegionFixtures.h"
#include "../expr/EvalTestSupport.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/NodeFront2d.h"

namespace front_testing {

using namespace domain_testing;

/// The circular arc about (cx, cy) between two existing joints, the
/// shorter way round.
inline Edge& arc_between(Domain& d, int j1, int j2, double cx, double cy) {
    const DPoint3 a = d.joints[j1]->position;
    Edge& e = add_edge(d, j1, j2);
    const double R = std::hypot(a.x - cx, a.y - cy);
    e.shape = edge_arc;
    e.flags |= edge_curve;
    e.arc.cx = cx;
    e.arc.cy = cy;
    e.arc.a = e.arc.b = R;
    e.arc.set_angles(d.joints[j1]->position, d.joints[j2]->position);
    e.length = R * std::fabs(e.arc.sweep);
    e.update_box();
    return e;
}

/// The unit disk as one region bounded by four quarter arcs.
inline int disk_region(Domain& d) {
    const int j[4] = {joint_at(d, 1, 0), joint_at(d, 0, 1), joint_at(d, -1, 0), joint_at(d, 0, -1)};
    const int l = d.loops.new_loop();
    for (int k = 0; k < 4; ++k)
        d.loops.set_edge(l, arc_between(d, j[k], j[(k + 1) % 4], 0, 0).number);
    const int r = d.regions.add(includereg, 0, 1);
    d.regions[r]->loops.push(l);
    return r;
}

/// A region bounded by the counter-clockwise polygon.
inline int polygon_region(Domain& d, const std::vector<DPoint2>& corners, int kind = includereg) {
    const int l = polygon_loop(d, corners);
    const int r = d.regions.add(kind, 0, 1);
    d.regions[r]->loops.push(l);
    if (kind == excludereg) d.excluded.push(r);
    return r;
}

/// The four fixture shapes.
enum class Shape { square, ell, disk, holed };

/// Ends the construction: box, tolerances, region boxes, edge sides, and the
/// uniform spacing h at every joint and along every edge.
inline void finish_domain(Domain& d, double h) {
    for (int k = 1; k <= d.joints.count; ++k) d.tolerance.bounds.add_dpoint3(d.joints[k]->position);
    d.tolerance.derive();
    d.bound_regions();
    d.edges.joinings();
    d.tag_edges();
    d.max_cell = h;
    for (int k = 1; k <= d.joints.count; ++k) d.joints[k]->spacing = h;
    for (int e = 1; e <= d.edges.count; ++e) {
        Edge& edge = *d.edges[e];
        for (const double s : {0.0, edge.length}) {
            DPoint2 p;
            edge.point_at(s, p);
            edge.fdist.push(s);
            edge.fscale.push(h);
            edge.fpoint.push({p.x, p.y, 0});
        }
    }
}

inline void build_shape(Domain& d, Shape shape, double h) {
    d.dimension = 2;
    switch (shape) {
        case Shape::square:
            polygon_region(d, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
            break;
        case Shape::ell:
            polygon_region(d, {{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}});
            break;
        case Shape::disk:
            disk_region(d);
            break;
        case Shape::holed:
            polygon_region(d, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
            polygon_region(d, {{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.7}}, excludereg);
            break;
    }
    finish_domain(d, h);
}

/// A domain, its target mesh with joint and edge nodes, and a front over
/// both, all owned; the evaluator is the test thread's.
struct Meshing {
    std::unique_ptr<Domain> domain;
    std::unique_ptr<CompMesh> mesh;
    std::unique_ptr<NodeFront2d> front;

    Meshing(PDEData** run, Evaluator& evaluator, Shape shape, double h)
        : domain(std::make_unique<Domain>(run, nullptr)) {
        build_shape(*domain, shape, h);
        place(run, evaluator);
    }
    /// A domain the caller has built already.
    Meshing(PDEData** run, Evaluator& evaluator, std::unique_ptr<Domain> built)
        : domain(std::move(built)) {
        place(run, evaluator);
    }
    ~Meshing() {
        front.reset();
        mesh.reset();
        domain.reset();
    }
    Meshing(const Meshing&) = delete;
    Meshing& operator=(const Meshing&) = delete;

private:
    void place(PDEData** run, Evaluator& evaluator) {
        mesh = std::make_unique<CompMesh>(run, 1, 0);
        mesh->set_basis(2, 1, 1);
        mesh->domain = domain.get();
        mesh->assign_joint_nodes();
        mesh->grid_edges(0, evaluator);
        front = std::make_unique<NodeFront2d>(run, mesh.get(), domain.get(), 1e36, 4);
    }
};

/// An evaluation fixture with an evaluator borrowed for the whole test.
class FrontEvalFixture : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
    }
    void TearDown() override {
        evaluator.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    std::unique_ptr<BorrowedEvaluator> evaluator;
};

/// The same with the growth factor of the meshing runs.
class GrowthFixture : public FrontEvalFixture {
protected:
    void SetUp() override {
        FrontEvalFixture::SetUp();
        problem_->GROW2D = 0.3;
    }
};

}  // namespace front_testing
