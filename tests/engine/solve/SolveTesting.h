#pragma once
// A problem read from a short script over the unit square, analysed, and
// meshed by hand with an n x n-node grid (h = 1/(n-1), right triangles,
// diagonals from lower left to upper right, node 1 + i + n j at (i h, j h)),
// ready for the linear and Newton iterations; and a test-side L2 error of
// the solution that evaluates the P1 or P2 field itself.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "../expr/FormulasScript.h"
#include "../mesh/MeshTesting.h"
#include "GridTesting.h"
#include "LogCapture.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ThreadContext.h"
#include "solve/CGSolve.h"
#include "solve/Loading.h"

namespace solve_testing {

/// The unit square's BOUNDARIES with one condition on every side.
inline std::string square(const std::string& condition) {
    return "BOUNDARIES\n  REGION 1\n    START(0,0) " + condition +
           " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
}

}  // namespace solve_testing

class SolveFixture : public ScriptAnalysis {
protected:
    std::unique_ptr<CompMesh> mesh;
    BVector counts;
    SolutionSet& u = problem.uset;
    MemoryFile debug_;
    FILE* saved_out_ = nullptr;
    int n_ = 0;

    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        ScriptAnalysis::SetUp();
        saved_out_ = current_context()->out;
        current_context()->out = debug_.get();
    }
    void TearDown() override {
        current_context()->out = saved_out_;
        problem.workers = nullptr;
        problem.current_solution = nullptr;
        mesh.reset();
        ScriptAnalysis::TearDown();
    }
    size_t debug_mark_ = 0;
    /// The debug file's text since the last `mark_debug`.
    std::string debug_text() { return debug_.text().substr(debug_mark_); }
    void mark_debug() { debug_mark_ = debug_.text().size(); }

    int node(int i, int j) const { return 1 + i + n_ * j; }

    /// Reads and analyses the script, meshes the square with n x n nodes at
    /// the order, makes the script's equations the active list and sizes
    /// the solution (0 everywhere); n = 0 leaves the mesh to the caller.
    /// Direct solves, no scaling.
    void set_up(const std::string& script, int n, int order) {
        prepare(script);
        if (HasFatalFailure()) return;
        const int nv = problem.variable_count;
        problem.varactive.assign(nv + 1, std::vector<uint8_t>(2, 1));
        grid_testing::one_region(run.domain);
        ASSERT_EQ(formulas.analyze_eq(), 1);
        problem.volume_rule.select(2, 7);
        problem.side_rule.select(1, 3);
        problem.all_active = 1;
        problem.SCALING = 0;
        grid_testing::activate_equations(problem, formulas);
        problem.strategy.direct = 1;
        problem.master.DIRECT = 1;
        if (n > 0) remesh(n, order);
    }

    /// A new n x n grid at the order for the analysed problem: tables and
    /// activity rebuilt, the solution 0 everywhere.
    void remesh(int n, int order) {
        build_mesh(n, order);
        problem.bctables_valid = 0;
        problem.activemap_valid = 0;
        Loading::map_active_coefficients(problem, *mesh);
        const int nv = problem.variable_count;
        counts.resize(nv, nv);
        for (int v = 1; v <= nv; ++v) counts[v] = static_cast<uint8_t>(order == 1 ? 3 : 6);
        u.resize(problem.field_count(), 0, false, &counts);
        for (int v = 1; v <= problem.field_count(); ++v) {
            u.values[v].resize(mesh->meshdof, mesh->meshdof);
            u.values[v].fill(0);
        }
        problem.current_solution = &u;
    }

    /// An n x n-node grid of (-1, 1)^2 without the cells of the cut quadrant.
    void build_lshape(int n) {
        n_ = n;
        const double h = 2.0 / (n - 1);
        mesh = std::make_unique<CompMesh>(&run.pde_slot, 0, 0);
        mesh->set_basis(2, 1, 0);
        grid_testing::triangle_grid(*mesh, n, h, {-1, -1, 0},
                                    [](double cx, double cy) { return !(cx > 0 && cy < 0); });
        // The grid nodes inside the cut quadrant belong to no cell.
        for (int k = 1; k <= mesh->nnodes; ++k)
            if (mesh->nodecells[k].length == 0) mesh->delete_node(k);
        mesh_testing::link_cells(*mesh, true);
        grid_testing::tie_to_domain(*mesh, run.domain, [&](const DPoint3& p) {
            return node(static_cast<int>(std::lround((p.x + 1) / h)),
                        static_cast<int>(std::lround((p.y + 1) / h)));
        });
        mesh->build_coefficients();
        problem.bctables_valid = 0;
        problem.activemap_valid = 0;
        Loading::map_active_coefficients(problem, *mesh);
        counts.resize(1, 1);
        counts[1] = 3;
        u.resize(1, 0, false, &counts);
        u.values[1].resize(mesh->meshdof, mesh->meshdof);
        u.values[1].fill(0);
        problem.current_solution = &u;
        // The solution is not registered with the mesh: after each regrid
        // the shell itself gives it the new coefficients.
    }

    void build_mesh(int n, int order) {
        n_ = n;
        const double h = 1.0 / (n - 1);
        mesh = std::make_unique<CompMesh>(&run.pde_slot, 0, 0);
        mesh->set_basis(2, 1, 0);
        grid_testing::triangle_grid(*mesh, n, h);
        mesh_testing::link_cells(*mesh, true);
        mesh->set_basis(2, order, 0);
        grid_testing::tie_to_domain(*mesh, run.domain, [&](const DPoint3& p) {
            return node(static_cast<int>(std::lround(p.x / h)),
                        static_cast<int>(std::lround(p.y / h)));
        });
        mesh->build_coefficients();
    }

    double at(int v, int k) const { return u.values[v][mesh->nodecoflist[1][k]]; }

    /// sqrt of the integral of (u_h - exact)^2, u_h the P1 or P2 field of
    /// variable v evaluated here from its node and side coefficients (the
    /// quadratic side function is 4 l_i l_j), by the degree-5 seven-point
    /// rule on every cell.
    double l2_error(int v, const std::function<double(double, double)>& exact) const {
        const double r15 = std::sqrt(15.0);
        const double a1 = (6 - r15) / 21, b1 = (9 + 2 * r15) / 21, w1 = (155 - r15) / 1200;
        const double a2 = (6 + r15) / 21, b2 = (9 - 2 * r15) / 21, w2 = (155 + r15) / 1200;
        const double pts[7][4] = {{1.0 / 3, 1.0 / 3, 1.0 / 3, 0.225},
                                  {a1, a1, b1, w1},
                                  {a1, b1, a1, w1},
                                  {b1, a1, a1, w1},
                                  {a2, a2, b2, w2},
                                  {a2, b2, a2, w2},
                                  {b2, a2, a2, w2}};
        const bool quadratic = mesh->order >= 2;
        double sum = 0;
        for (int c = 1; c <= mesh->ncells; ++c) {
            if (!(mesh->cellflags[c] & CellFlags::LIVE)) continue;
            DPoint3 p[3];
            double un[3], us[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const int nd = mesh->nodix(c, k + 1);
                p[k] = mesh->pos[nd];
                un[k] = u.values[v][mesh->nodecoflist[1][nd]];
                if (quadratic) us[k] = u.values[v][mesh->sidecoflist[1][mesh->sidix(c, k + 1)]];
            }
            const double area = 0.5 * std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) -
                                                (p[2].x - p[0].x) * (p[1].y - p[0].y));
            for (const auto& q : pts) {
                const double l[3] = {q[0], q[1], q[2]};
                double uh = l[0] * un[0] + l[1] * un[1] + l[2] * un[2];
                // Side k lies opposite vertex k.
                if (quadratic)
                    uh += 4 * (l[1] * l[2] * us[0] + l[0] * l[2] * us[1] + l[0] * l[1] * us[2]);
                const double x = l[0] * p[0].x + l[1] * p[1].x + l[2] * p[2].x;
                const double y = l[0] * p[0].y + l[1] * p[1].y + l[2] * p[2].y;
                const double d = uh - exact(x, y);
                sum += q[3] * area * d * d;
            }
        }
        return std::sqrt(sum);
    }
    int live_cells() const {
        int k = 0;
        for (int c = 1; c <= mesh->ncells; ++c) k += (mesh->cellflags[c] & CellFlags::LIVE) ? 1 : 0;
        return k;
    }
};
