// The import of a transferred solution: matching variable lists copy every
// row and the globals; any mismatch is the script error at the transfer
// statement and leaves the current solution untouched.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../expr/EvalTestSupport.h"
#include "control/DataTables.h"
#include "mesh/CompMesh.h"
#include "runtime/RTException.h"
#include "solve/InitialVal.h"

using namespace eval_testing;

namespace {

/// A transfer record with nothing to read: the import reads only its data.
class HeldTransfer : public Transfer {
public:
    bool read_header() override { return true; }
    void load_transfer() override {}
    void time_slice(ElementContext&, int, int) override {}
};

constexpr int coefficients = 5;

class Import : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        problem_->variable_count = 3;
        problem_->variables.resize(4);
        const char* names[] = {"u", "v", "g"};
        for (int v = 1; v <= 3; ++v) problem_->variable(v).name.assign(names[v - 1]);
        problem_->variable(3).global = true;
        problem_->uset.resize(2, 1, false, nullptr);
        for (int v = 1; v <= 2; ++v) {
            problem_->uset.values[v].resize(coefficients, coefficients);
            problem_->uset.values[v].fill(-1);
        }
        problem_->uset.globals[1] = -1;
    }
    void TearDown() override {
        mesh.reset();
        EvalFixture::TearDown();
    }
    /// The file's list: the problem's names, u and v as fields (values 10
    /// and 20), g as a global of value 30; then the case's change.
    std::unique_ptr<HeldTransfer> file(int changed = 0, const char* name = nullptr,
                                       bool global = false, bool drop_last = false) {
        auto x = std::make_unique<HeldTransfer>();
        const char* names[] = {"u", "v", "g"};
        x->field_values.Resize_rows(2, coefficients);
        for (int v = 1; v <= 3; ++v) {
            Transfer::VariableData d;
            d.name.assign(names[v - 1]);
            d.global = v == 3;
            d.global_value = 10.0 * v;
            x->variables.push_back(d);
            if (v <= 2) x->field_values[v].fill(10.0 * v);
        }
        if (drop_last) x->variables.pop_back();
        if (changed > 0) {
            x->variables[static_cast<size_t>(changed - 1)].name.assign(name);
            x->variables[static_cast<size_t>(changed - 1)].global = global;
        }
        x->statement_loc = TextLoc(&script_file(), 4, 3, 4, 10);
        return x;
    }
    std::unique_ptr<CompMesh> mesh;
};

TEST_F(Import, MatchingListsCopyEveryRowAndTheGlobals) {
    auto x = file();
    InitialVal::importvars(*problem_, *mesh, *x);
    EXPECT_EQ(problem_->uset.values[1][1], 10);
    EXPECT_EQ(problem_->uset.values[2][coefficients], 20);
    EXPECT_EQ(problem_->uset.globals[1], 30);
}

TEST_F(Import, AMismatchStopsAtTheStatementAndLeavesTheSolution) {
    struct Case {
        const char* what;
        int variable;
        const char* name;
        bool global;
        bool drop_last;
    };
    // The last variable differs in every case, so an import that copied
    // rows before checking them all would have changed u.
    const Case cases[] = {
        {"a renamed field variable", 2, "w", false, false},
        {"a field variable held as a global", 2, "v", true, false},
        {"a global held as a field", 3, "g", false, false},
        {"a renamed global", 3, "h", true, false},
        {"a shorter list", 0, nullptr, false, true},
    };
    for (const Case& c : cases) {
        auto x = file(c.variable, c.name, c.global, c.drop_last);
        try {
            InitialVal::importvars(*problem_, *mesh, *x);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const RTException& e) {
            EXPECT_NE(std::string(e.message.get()).find("Variable lists don't match."),
                      std::string::npos)
                << c.what;
            ASSERT_TRUE(e.location) << c.what;
            EXPECT_EQ(e.location->line, 4) << c.what;
        }
        EXPECT_EQ(problem_->uset.values[1][1], -1) << c.what << ": nothing copied";
        EXPECT_EQ(problem_->uset.globals[1], -1) << c.what;
    }
}

}  // namespace
