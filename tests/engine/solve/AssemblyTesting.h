#pragma once
// A problem read from a short script over the unit square, analysed, and
// meshed by hand with 4 x 4 nodes (h = 1/3, 18 right triangles, diagonals
// from lower left to upper right, node 1 + i + 4 j at (i h, j h)); then
// mapped, assembled, solved and its residual built, as a solver step does.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "../expr/FormulasScript.h"
#include "../mesh/MeshTesting.h"
#include "GridTesting.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "expr/Equation.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/ServiceThread.h"
#include "solve/Coupling.h"
#include "solve/Loading.h"
#include "solve/Residual.h"

namespace assembly_testing {

/// The unit square's BOUNDARIES: the conditions of the bottom, right, top
/// and left sides before each of them.
inline std::string square(const std::string& bottom, const std::string& right,
                          const std::string& top, const std::string& left) {
    return "BOUNDARIES\n  REGION 1\n    START(0,0) " + bottom + " LINE TO (1,0) " + right +
           " LINE TO (1,1) " + top + " LINE TO (0,1) " + left + " LINE TO CLOSE\n";
}

}  // namespace assembly_testing

/// An analysed script with a test-built mesh and its solution set, and the
/// linear step and residual check every assembly test takes.
class AssemblyState : public ScriptAnalysis {
protected:
    std::unique_ptr<CompMesh> mesh;
    BVector counts;
    SolutionSet& u = problem.uset;

    static void SetUpTestSuite() { BasisTable::build(); }
    void TearDown() override {
        problem.workers = nullptr;
        mesh.reset();
        ScriptAnalysis::TearDown();
    }

    /// One linear step: matrix, residual, solve, update of the set.
    void step() {
        Coupling::build_matrix(problem, *mesh, u, 0);
        Residual::build_residual(problem, *mesh, u, true, true, 0);
        MasterMatrix& m = problem.master;
        ASSERT_EQ(m.solve(false, 10), 0);
        m.unscale_solution();
        DVector k;
        m.scatter_add(u.values, u.globals, k, m.x);
    }
    /// The largest |residual| after a residual build without reduction.
    double residual_norm() {
        Residual::build_residual(problem, *mesh, u, false, false, 0);
        double r = 0;
        for (int i = 1; i <= problem.master.r.length; ++i)
            r = std::max(r, std::fabs(problem.master.r[i]));
        return r;
    }
};

class AssemblyFixture : public AssemblyState {
protected:
    static constexpr double h = 1.0 / 3;

    /// Node (i, j) of the grid.
    static int node(int i, int j) { return 1 + i + 4 * j; }
    static bool boundary_node(int n) {
        const int i = (n - 1) % 4, j = (n - 1) / 4;
        return i == 0 || j == 0 || i == 3 || j == 3;
    }

    /// Reads and analyses the script, meshes the square at the order, binds
    /// the active list to the script's equations, and maps the rows.
    void set_up(const std::string& script, int order = 1) {
        prepare(script);
        if (HasFatalFailure()) return;
        const int n = problem.variable_count;
        problem.varactive.assign(n + 1, std::vector<uint8_t>(2, 1));
        // The test run's domain lists no regions beside its boundary; the
        // one region borders every edge and joint.
        Domain& d = run.domain;
        grid_testing::one_region(d);
        for (int e = 1; e <= d.edges.count; ++e)
            for (int j : {d.edges[e]->j1, d.edges[e]->j2}) d.joints[j]->edges.push_unique(e);
        ASSERT_EQ(formulas.analyze_eq(), 1);
        problem.volume_rule.select(2, 7);
        problem.side_rule.select(1, 3);
        problem.all_active = 1;
        problem.SCALING = 0;
        grid_testing::activate_equations(problem, formulas);
        build_mesh(order);
        problem.master.set_strategy(problem.strategy);
        problem.master.DIRECT = 1;
        Loading::map_active_coefficients(problem, *mesh);
        Loading::map_master(problem, *mesh);
        counts.resize(n, n);
        for (int v = 1; v <= n; ++v) counts[v] = static_cast<uint8_t>(order == 1 ? 3 : 6);
        const int G = problem.variable_count - problem.field_count();
        problem.first_global = problem.field_count() + 1;
        u.resize(problem.field_count(), G, false, &counts);
        for (int g = 1; g <= G; ++g) u.globals[g] = 0;
        for (int v = 1; v <= problem.field_count(); ++v) {
            u.values[v].resize(mesh->meshdof, mesh->meshdof);
            for (int a = 1; a <= mesh->meshdof; ++a) u.values[v][a] = 0;
        }
        problem.current_solution = &u;
    }

    /// The grid on the script's domain: outer sides on its edges, the
    /// corners at its joints.
    void build_mesh(int order) {
        mesh = std::make_unique<CompMesh>(&run.pde_slot, 0, 0);
        mesh->set_basis(2, 1, 0);
        grid_testing::triangle_grid(*mesh, 4, h);
        mesh_testing::link_cells(*mesh, true);
        mesh->set_basis(2, order, 0);
        grid_testing::tie_to_domain(*mesh, run.domain, [](const DPoint3& p) {
            return node(static_cast<int>(std::lround(p.x / h)),
                        static_cast<int>(std::lround(p.y / h)));
        });
        mesh->build_coefficients();
    }

    /// Value of variable v's coefficient at node n.
    double at(int v, int n) const { return u.values[v][mesh->nodecoflist[1][n]]; }
};

/// The square with the problem evaluating over a view of its mesh, as the
/// solvers do.
class ViewedAssemblyFixture : public AssemblyFixture {
protected:
    std::unique_ptr<MeshEvaluation> view;

    void TearDown() override {
        problem.mesh = nullptr;
        view.reset();
        AssemblyFixture::TearDown();
    }
    /// Puts the view over the current mesh.
    void view_mesh() {
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem.mesh = view.get();
    }
};
