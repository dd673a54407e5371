#pragma once
// A script read into a test run, then handed to the run's equation analysis:
// two regions side by side (the unit squares [0,1]x[0,1] and [1,2]x[0,1]),
// a 2-D Cartesian problem, CSE off, basis "tri6".

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../script/ScriptReading.h"
#include "TreeTestSupport.h"
#include "expr/EvaluatorPool.h"
#include "expr/BasisNames.h"
#include "expr/Formulas.h"
#include "expr/MeshRunLink.h"

namespace formulas_script {

inline const DomainSpec*& fixture_domain() {
    static const DomainSpec* domain = nullptr;
    return domain;
}

/// The BOUNDARIES section of the two regions; `region2` goes into the
/// second region's block (its own definitions).
inline std::string two_regions(const std::string& region2 = "") {
    return "BOUNDARIES\n  REGION 1\n    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  REGION 2\n" +
           region2 + "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";
}

}  // namespace formulas_script

class ScriptAnalysis : public ScriptReading {
protected:
    Formulas& formulas = run.formulas;
    PDEData& problem = run.pde;
    class Parameter& table = run.table;

    TestNames names_;
    EvaluatorPool pool_;
    ThreadContext* ctx_ = current_context();
    EvaluatorPool* saved_pool_ = nullptr;

    void SetUp() override {
        // The thread's evaluators, as a job thread has them.
        saved_pool_ = ctx_->evaluator_pool;
        pool_.names = &names_;
        ctx_->evaluator_pool = &pool_;
        set_basis_name_lookup([](int) -> const char* { return "tri6"; });
        formulas_script::fixture_domain() = &run.domain;
        mesh_run_link().domain_spec = [](const PDEData&) -> const DomainSpec* {
            return formulas_script::fixture_domain();
        };
    }
    void TearDown() override {
        ctx_->evaluator_pool = saved_pool_;
        mesh_run_link().domain_spec = nullptr;
        formulas_script::fixture_domain() = nullptr;
        set_basis_name_lookup(nullptr);
    }

    /// Reads the script and readies the problem for the analysis steps:
    /// the parameters ordered, the analysis bound.
    void prepare(const std::string& script) {
        accept(script);
        problem.metric.set_system("CARTESIAN2", 0, nullptr);
        problem.CSE = 0;
        problem.dimension = 2;
        problem.bc_table = &run.bcs;
        problem.fits = &formulas.fits;
        problem.basis_number.assign(problem.variable_count + 1, 1);
        problem.region_count = run.domain.regions.count;
        formulas.bind(&run.pde_slot);
        ASSERT_EQ(table.param_dependencies(), 0);
    }
    ParameterRecord& record(const char* text) {
        IDRecord* r = name(text);
        EXPECT_TRUE(r) << text;
        return table.record(r ? r->index : 0);
    }
    /// The error of the step; none when it passes.
    template <class Step>
    std::optional<RTException> error_of(Step step) {
        try {
            step();
        } catch (const RTException& e) {
            return e;
        }
        return std::nullopt;
    }
    /// The script text at the error's place, to the end of its line.
    std::string text_at(const RTException& e) {
        if (!e.location) return "no place";
        const std::string line = lines[e.location->line].c_str();
        const size_t column = static_cast<size_t>(e.location->column);
        return column >= 1 && column <= line.size() ? line.substr(column - 1) : "bad column";
    }
};
