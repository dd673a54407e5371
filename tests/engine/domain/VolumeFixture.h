#pragma once
// The extruded-domain fixture: a script domain of rectangles, its surfaces,
// the steps of the 3-D grid driver that build the sheets, and the 3-D domain.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "expr/BCSetList.h"

namespace domain_testing {

/// A script domain with its extrusion, the steps of the 3-D grid driver up to
/// the 3-D domain, and that domain.
class Volume : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        eval_testing::EvalFixture::SetUp();
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        spec->dimension = 2;
        T = std::make_unique<Domain>(&slot_, nullptr);
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->spec_domain = spec.get();
        problem_->bc_table = &bcs;
        problem_->NGRID = 10;
    }
    void TearDown() override {
        problem_->spec_domain = nullptr;
        problem_->bc_table = nullptr;
        problem_->show_domain_mark = nullptr;
        evaluator.reset();
        T.reset();
        spec.reset();
        eval_testing::EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    void surfaces(std::initializer_list<const char*> texts) {
        for (const char* t : texts) spec->sheetfuns.push(eval_testing::Reader(t).read());
    }
    /// Region r lies in every layer of an S-sheet stack.
    void in_all_layers(int r, int S) {
        spec->layermap.resize(r + 1);
        spec->sheetmap.resize(r + 1);
        spec->layermap[r].assign(S + 1, false);
        spec->sheetmap[r].assign(S + 1, false);
        for (int l = 1; l < S; ++l) spec->layermap[r][l] = true;
    }
    /// Every step the 3-D grid driver runs before `build_3d_domain`.
    void prepare() {
        const int S = spec->sheetfuns.count;
        spec->merged_regions.resize(S + 1);
        spec->void_regions.resize(S + 1);
        spec->align_regions.resize(S + 1);
        spec->sheet_funs();
        for (int k = 1; k <= S; ++k) spec->domain_inclusions(k, ev());
        for (int k = 1; k <= S; ++k) spec->domain_surface(k, ev());
        spec->tolerance.bounds.update();
    }
    /// The 3-D domain starts from the script domain's settings and
    /// tolerances, as the grid driver makes it.
    void build() {
        prepare();
        T->short_copy(*spec);
        spec->build_3d_domain(*T);
    }
    Domain& sheet(int k) { return *spec->sheet_domains[k]; }
    Domain& layer(int l) { return *spec->layer_domains[l]; }
    int count_shape(int shape) const {
        int n = 0;
        for (int e = 1; e <= T->edges.count; ++e) n += T->edges[e]->shape == shape;
        return n;
    }
    int count_kind(int kind) const {
        int n = 0;
        for (int f = 1; f <= T->faces.count; ++f) n += T->faces[f]->kind == kind;
        return n;
    }
    /// The edge of the script's domain from (x1, y1) to (x2, y2), either way.
    int spec_edge(double x1, double y1, double x2, double y2) const {
        for (int e = 1; e <= spec->edges.count; ++e) {
            const DPoint3& a = spec->joints[spec->edges[e]->j1]->position;
            const DPoint3& b = spec->joints[spec->edges[e]->j2]->position;
            if ((a.x == x1 && a.y == y1 && b.x == x2 && b.y == y2) ||
                (a.x == x2 && a.y == y2 && b.x == x1 && b.y == y1))
                return e;
        }
        return 0;
    }
    /// The edge of domain D derived from script edge b.
    static int derived_edge(const Domain& D, int b) {
        for (int e = 1; e <= D.edges.count; ++e) {
            if (D.edges[e]->base.find(b) > 0) return e;
        }
        return 0;
    }
    std::unique_ptr<DomainSpec> spec;
    std::unique_ptr<Domain> T;
    std::unique_ptr<BorrowedEvaluator> evaluator;
    BCSetList bcs;
};

}  // namespace domain_testing
