// Boundary integrals of jumps across the contact line x = 0.5 of the split
// unit square, whose twin cells run along the line in the same sense or,
// numbered otherwise, in opposite senses: each side point must read the
// twin's point at its own place, so integrands that are not linear along
// the line come out exact either way.

#include <memory>
#include <string>

#include "../domain/DomainTesting.h"
#include "../mesh/ImageTesting.h"
#include "EvalTestSupport.h"
#include "domain/DomainSpec.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "mesh/MeshEvaluation.h"
#include "expr/MeshRunLink.h"

using namespace eval_testing;

namespace {

/// The field on either side of the line: linear in each region, jumping by
/// 0.5 - 2y across it (left minus right).
double u_left(const DPoint3& p) {
    return 1 + p.x + p.y;
}
double u_right(const DPoint3& p) {
    return 2 * p.x + 3 * p.y;
}

const DomainSpec* the_domain = nullptr;

class JumpIntegrals : public EvalFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        // The edges the fit reads: 1 to 6 outside, 7 the contact line.
        using namespace domain_testing;
        const double ends[7][4] = {{0, 0, 0.5, 0}, {0.5, 0, 1, 0}, {1, 0, 1, 1},    {1, 1, 0.5, 1},
                                   {0.5, 1, 0, 1}, {0, 1, 0, 0},   {0.5, 0, 0.5, 1}};
        for (const auto& e : ends) line_edge(domain_, e[0], e[1], e[2], e[3]);
        domain_.edges[7]->flags |= edge_jump;
        the_domain = &domain_;
        mesh_run_link().domain_spec = [](const PDEData&) { return the_domain; };
        problem_->variable_count = 1;
        problem_->region_count = 2;
        problem_->volume_rule.select(2, 7);
        problem_->side_rule.select(1, 3);
        counts_.resize(1, 1);
        counts_[1] = 3;
        set_.basis_codes = &counts_;
        problem_->current_solution = &set_;
        pool_->attach(&slot_);
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->current_solution = nullptr;
        mesh_run_link().domain_spec = nullptr;
        the_domain = nullptr;
        EvalFixture::TearDown();
        view_.reset();
        square_.reset();
    }

    /// The split square, its twin cells numbered to run the line the same
    /// way or not, holding u at its coefficients.
    void build(bool turned) {
        problem_->mesh = nullptr;
        view_.reset();
        square_ = std::make_unique<image_testing::ContactSquare>(turned);
        CompMesh& m = *square_->mesh;
        m.split_jumps();
        m.build_coefficients();
        set_.values.Resize_rows(1, m.meshdof);
        set_.values[1].resize(m.meshdof, m.meshdof);
        for (int c = 1; c <= m.meshdof; ++c) {
            const int k = m.ucofindex[c];
            const bool left = m.cellreg[m.nodecells[k][1]] == 1;
            set_.values[1][c] = left ? u_left(m.pos[k]) : u_right(m.pos[k]);
        }
        view_ = std::make_unique<MeshEvaluation>(m);
        problem_->mesh = view_.get();
    }

    /// The integral along the line, evaluated from the region's side.
    double integral(const std::string& text, int region) {
        // JUMP(u) is the jump leaf of variable 1.
        std::string s = text;
        const std::string leaf = "LEAF(" + std::to_string(static_cast<int>(TreeOp::jump)) + ", 1)";
        for (size_t at; (at = s.find("JUMP(u)")) != std::string::npos;) s.replace(at, 7, leaf);
        FitItem& it = *fits_.item(fits_.new_item());
        it.argument = Reader(s).read();
        it.owner = &slot_;
        it.region_set.resize(2, 2);
        it.region_set.set(region);
        it.boundary_set.resize(7, 7);
        it.boundary_set.set(7);
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        return Fit::boundary_integral2(it, *problem_, *e, false);
    }

    DomainSpec domain_;
    FitList fits_;
    std::unique_ptr<image_testing::ContactSquare> square_;
    std::unique_ptr<MeshEvaluation> view_;
    std::unique_ptr<BVector> counts_owned_ = std::make_unique<BVector>();
    std::unique_ptr<SolutionSet> set_owned_ = std::make_unique<SolutionSet>();
    BVector& counts_ = *counts_owned_;
    SolutionSet& set_ = *set_owned_;
};

TEST_F(JumpIntegrals, EachSidePointReadsTheTwinAtItsOwnPlace) {
    // Along the line the jump is j = 0.5 - 2y from the left and -j from the
    // right. Its integral is linear and would survive points paired the
    // wrong way round within each side; y j and j^2 would not.
    struct Case {
        const char* integrand;
        int region;
        double value;
    } cases[] = {
        {"1", 1, 1},
        {"JUMP(u)", 1, -0.5},
        {"JUMP(u)", 2, 0.5},
        {"y * JUMP(u)", 1, -5.0 / 12},
        {"y * JUMP(u)", 2, 5.0 / 12},
        {"JUMP(u) * JUMP(u)", 1, 7.0 / 12},
        {"JUMP(u) * JUMP(u)", 2, 7.0 / 12},
    };
    for (const bool turned : {false, true}) {
        build(turned);
        ASSERT_FALSE(HasFatalFailure());
        for (const Case& c : cases) {
            // Three-point rules on sides, exact for these quadratics:
            // rounding only.
            EXPECT_NEAR(integral(c.integrand, c.region), c.value, 1e-12)
                << c.integrand << " from region " << c.region
                << (turned ? ", twins opposite" : ", twins the same way");
        }
    }
}

}  // namespace
