#pragma once
// A 4 x 4 linear mesh of the unit square (25 nodes, 32 triangles, node
// (i, j) numbered 5j + i + 1) with its boundary sides numbered by the four
// domain edges bottom 1, right 2, top 3, left 4, bound to a test problem
// with the quadrature rules the fits use.

#include <memory>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "mesh/MeshEvaluation.h"

namespace fit_testing {

using namespace eval_testing;

/// Local function k of the linear basis is the cell's vertex k.
class SquareMesh : public TestMesh {
public:
    void load_element(ElementContext& e, int cell) override {
        TestMesh::load_element(e, cell);
        for (int k = 1; k <= e.ecofix.length && k <= nvert; ++k) e.ecofix[k] = e.enodix[k];
    }
};

/// The edge of the unit square a side with both ends on it lies on; 0 inside.
inline int square_edge(const DPoint3& a, const DPoint3& b) {
    if (a.y == 0 && b.y == 0) return 1;
    if (a.x == 1 && b.x == 1) return 2;
    if (a.y == 1 && b.y == 1) return 3;
    if (a.x == 0 && b.x == 0) return 4;
    return 0;
}

/// A test problem over a mesh the fixture builds into mesh_, with the fit
/// list bound.
class FitMeshFixture : public EvalFixture {
public:
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->fits = nullptr;
        problem_->current_solution = nullptr;
        EvalFixture::TearDown();
    }

protected:
    /// Hands the built mesh and the fit list to the problem.
    void bind_mesh() {
        view_ = std::make_unique<MeshEvaluation>(mesh_);
        problem_->mesh = view_.get();
        problem_->fits = &fits_;
    }

    FitList fits_;
    std::unique_ptr<SquareMesh> mesh_owned_ = std::make_unique<SquareMesh>();
    SquareMesh& mesh_ = *mesh_owned_;
    std::unique_ptr<MeshEvaluation> view_;
};

class SquareFixture : public FitMeshFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_testing::square_grid(mesh_, 5, true);
        for (int k = 1; k <= mesh_.nnodes; ++k) {
            mesh_.pos[k].x /= 4;
            mesh_.pos[k].y /= 4;
        }
        for (int s = 1; s <= mesh_.nsides; ++s) {
            mesh_.sbdid[s] = 0;
            if (mesh_.sidecells(s, 2) != 0) continue;
            const int c = mesh_.sidecells(s, 1);
            for (int k = 1; k <= 3; ++k) {
                if (mesh_.sidix(c, k) != s) continue;
                const DPoint3 a = mesh_.pos[mesh_.nodix(c, MeshLocal::tri_side[k][0])];
                const DPoint3 b = mesh_.pos[mesh_.nodix(c, MeshLocal::tri_side[k][1])];
                mesh_.sbdid[s] = square_edge(a, b);
            }
        }
        bind_mesh();
        problem_->region_count = 1;
        problem_->volume_rule.select(2, 7);
        problem_->side_rule.select(1, 3);
        pool_->attach(&slot_);
    }
    /// Cells whose centroid lies right of x = 0.5 become region 2.
    void split_regions() {
        for (int c = 1; c <= mesh_.ncells; ++c) {
            double x = 0;
            for (int k = 1; k <= 3; ++k) x += mesh_.pos[mesh_.nodix(c, k)].x / 3;
            mesh_.cellreg[c] = x > 0.5 ? 2 : 1;
        }
        problem_->region_count = 2;
    }
    FitItem& add(TreeOp op, const char* text) {
        FitItem& item = *fits_.item(fits_.new_item());
        item.op = op_code(op);
        item.argument = text ? Reader(text).read() : nullptr;
        item.owner = &slot_;
        return item;
    }
    const DPoint3& node(int k) const { return mesh_.pos[k]; }
};

}  // namespace fit_testing
