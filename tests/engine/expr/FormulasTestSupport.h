#pragma once
// The analysis of fit items, plots and the listings on a 2-D Cartesian
// problem over two regions "left" (1) and "right" (2) of the unit square:
// edges 1-4 the square's sides (edge 1 the bottom of region 1, edges 2-4 of
// region 2), edge 5 the interface between them. Parameters k = 2 and f = x;
// unknowns u (and v) of basis "tri6"; CSE off. The analysis writes to the
// thread's output file, which the fixture keeps in memory.

#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"
#include "domain/DomainSpec.h"
#include "expr/BasisNames.h"
#include "expr/Equation.h"
#include "expr/EquationGroup.h"
#include "expr/Formulas.h"
#include "expr/MeshRunLink.h"
#include "plot/Plot.h"
#include "runtime/ThreadContext.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"

namespace formulas_testing {

inline const DomainSpec*& fixture_domain() {
    static const DomainSpec* domain = nullptr;
    return domain;
}

/// The equation analysis of a 2-D Cartesian problem: unknowns of basis
/// "tri6", parameters k = 2 and f = x, CSE off, and a domain the fixture
/// builds into domain_ and then binds.
class FormulasAnalysis : public AnalyzerFixture {
public:
    Formulas formulas_;
    BCSetList bcs_;
    DomainSpec domain_;

    void SetUp() override {
        AnalyzerFixture::SetUp();
        set_basis_name_lookup([](int) -> const char* { return "tri6"; });
        problem_.metric.set_system("CARTESIAN2", 0, nullptr);
        problem_.CSE = 0;
        problem_.dimension = 2;
        formulas_.bind(&slot_);
        problem_.formulas = &formulas_;
        problem_.bc_table = &bcs_;
        define("k", "2");
        define("f", "x");
    }
    void TearDown() override {
        mesh_run_link().domain_spec = nullptr;
        fixture_domain() = nullptr;
        set_basis_name_lookup(nullptr);
        AnalyzerFixture::TearDown();
    }
    /// The analysis sees domain_ from here on.
    void bind_domain() {
        fixture_domain() = &domain_;
        mesh_run_link().domain_spec = [](const PDEData&) { return fixture_domain(); };
    }

    /// n unknowns u, v, active in regions 1 to `regions`.
    void unknowns_in(int n, int regions) {
        problem_.variable_count = n;
        problem_.variables.resize(n + 1);
        const char* names[] = {"", "u", "v"};
        for (int k = 1; k <= n; ++k) problem_.variables[k].name.assign(names[k]);
        std::vector<uint8_t> active(regions + 1, 1);
        active[0] = 0;
        problem_.varactive.assign(n + 1, active);
        problem_.basis_number.assign(n + 1, 1);
        problem_.region_count = regions;
    }
    /// Field equation of unknown `variable` in group 1 from the infix text.
    Equation& equation(int variable, const char* text) {
        const int n = formulas_.equations.add(1);
        formulas_.equations.set_tree(n, build(text));
        Equation& e = formulas_.equations.at(n);
        e.variable = variable;
        e.group = 1;
        problem_.group_list.at(1).add(variable, n, false);
        return e;
    }
    void analyze() { ASSERT_EQ(formulas_.analyze_eq(), 1); }
    /// The error message of the analysis; a failure when it raises none.
    std::string analysis_error() {
        try {
            formulas_.analyze_eq();
        } catch (const RTException& e) {
            return message_of(e);
        }
        ADD_FAILURE() << "no error";
        return "";
    }
};

class FormulasFixture : public FormulasAnalysis {
public:
    MemoryFile listing_;
    FILE* saved_out_ = nullptr;

    void SetUp() override {
        FormulasAnalysis::SetUp();
        problem_.fits = &formulas_.fits;
        const double corners[6][2] = {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}, {0, 1}};
        for (const auto& c : corners) domain_.joints.add(DPoint3{c[0], c[1], 0}, 0);
        const char* names[2] = {"left", "right"};
        for (const char* n : names) {
            const int r = domain_.regions.add(includereg, 0, 1);
            domain_.regions[r]->name.assign(n);
        }
        const int ends[5][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {2, 5}};
        const int sides[5][2] = {{1, 0}, {2, 0}, {2, 0}, {2, 0}, {1, 2}};
        for (int i = 0; i < 5; ++i) {
            const int e = domain_.edges.new_edge(ends[i][0], ends[i][1], "");
            for (int r : sides[i])
                if (r) domain_.edges[e]->regions.push(r);
        }
        bind_domain();
        saved_out_ = current_context()->out;
        current_context()->out = listing_.get();
        problem_.group_list.add(1);
        unknowns(1);
    }
    void TearDown() override {
        current_context()->out = saved_out_;
        mesh_run_link().job_log = nullptr;
        FormulasAnalysis::TearDown();
    }

    /// n unknowns u, v, active in both regions.
    void unknowns(int n) { unknowns_in(n, 2); }
    /// A condition of the kind on the unknown over the listed edges.
    BCRecord& condition(int kind, int variable, const char* text, std::vector<int> edges) {
        const int k = bcs_.find_or_add(build(text), kind, variable, 0);
        NVector tags;
        tags.resize(problem_.variable_count, problem_.variable_count);
        tags[variable] = static_cast<uint16_t>(k);
        const int set = bcs_.tags.find_or_add(tags);
        for (int e : edges) domain_.edges[e]->bcset = set;
        return bcs_[k];
    }
    /// A new item of the operator over the tree; the leaf that uses it.
    FitItem& item(TreeOp op, Tree* argument) {
        FitItem& it = *formulas_.fits.item(formulas_.fits.new_item());
        it.op = op_code(op);
        it.argument = argument;
        it.owner = &slot_;
        if (argument) it.where = argument->where;
        return it;
    }
    static Tree* use(const FitItem& it) { return new Tree(static_cast<TreeOp>(it.op), it.number); }
    /// A node of the binary operator over the two trees (taken).
    static Tree* binary(TreeOp op, Tree* left, Tree* right) {
        Tree* node = new Tree(op);
        node->left = left;
        node->right = right;
        node->nleaf = 2;
        return node;
    }
    /// A new plot of the kind with the expressions (taken).
    Plot& plot(PlotKind kind, std::initializer_list<Tree*> expressions) {
        Plot* p = Plot::make(kind, &slot_);
        for (Tree* t : expressions) {
            p->exprs.push(t);
            ++p->expr_count;
        }
        Plot::push(problem_.plot_list, p);
        return *p;
    }
    std::string listing() { return listing_.text(); }
};

}  // namespace formulas_testing
