// Conditions on the legs of a 3-D mesh: two tetrahedra (1,2,3,4) and
// (2,3,4,5) with the unit vertices, the leg from (0,0,0) to (1,0,0) on a
// domain edge whose condition none of its faces repeats. The conditions come
// from a short script read and analysed as usual; the mesh, a 3-D domain
// face for every outer side, and the leg's edge are set by hand (the mesh
// generator does not build 3-D meshes from a script here). The leg's part
// of the matrix and of the residual is the difference made by tagging the
// leg with the edge.

#include <cmath>
#include <memory>
#include <string>

#include "AssemblyTesting.h"
#include "control/ControlStage.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "expr/BCSetList.h"
#include "solve/Coupling.h"
#include "runtime/RTException.h"
#include "solve/Loading.h"
#include "solve/Residual.h"

namespace {

class Legs : public AssemblyState {
protected:
    int leg = 0;  ///< The leg from node 1 (0,0,0) to node 2 (1,0,0).

    /// The script's conditions on its plan square; its bottom edge (1)
    /// carries the leg's condition.
    void set_up(const std::string& script) {
        prepare(script);
        if (HasFatalFailure()) return;
        // The analysis fixture readies a plane; this problem is solid.
        problem.metric.set_system("CARTESIAN3", 0, nullptr);
        problem.dimension = 3;
        const int n = problem.variable_count;
        problem.varactive.assign(n + 1, std::vector<uint8_t>(2, 1));
        Domain& d = run.domain;
        grid_testing::one_region(d);
        ASSERT_EQ(d.dimension, 3);
        // The plan's conditions wait for the extrusion's walls; the bottom
        // edge, the script's first condition (record 1), takes its set as a
        // 3-D domain edge before the analysis lists the condition's regions.
        const BCTagSets& sets = problem.bc_table->tags;
        for (int k = 1; k <= sets.count; ++k)
            if (sets[k].length >= 1 && sets[k][1] == 1) d.edges[1]->bcset = k;
        ASSERT_GT(d.edges[1]->bcset, 0);
        ASSERT_EQ(formulas.analyze_eq(), 1);
        problem.volume_rule.select(3, Control::cell_rule_selector(3, 1));
        problem.side_rule.select(2, Control::face_rule_selector(2, 1));
        problem.leg_rule.select(1, Control::face_rule_selector(1, 1));
        problem.all_active = 1;
        problem.SCALING = 0;
        grid_testing::activate_equations(problem, formulas);
        // One face without conditions for every outer side, beside the
        // bottom edge.
        ASSERT_EQ(d.dimension, 3);
        const int face = d.faces.add(face_sidewall);
        const int bottom = grid_testing::edge_at(d, {0.5, 0, 0});
        ASSERT_EQ(bottom, 1);
        d.edges[bottom]->faces.push(face);
        mesh = std::make_unique<CompMesh>(&run.pde_slot, 0, 0);
        mesh_testing::two_tets(*mesh);
        mesh->domain = &d;
        for (int s = 1; s <= mesh->nsides; ++s) {
            if (mesh->sidecells(s, 2) != 0) continue;
            mesh->sbdid[s] = face;
            mesh->sidekind[s] = static_cast<uint8_t>(EntityKind::Face);
        }
        for (int l = 1; l <= mesh->nlegs && leg == 0; ++l) {
            int a = 0, b = 0;
            mesh->leg_endnodes(l, a, b);
            if (std::min(a, b) == 1 && std::max(a, b) == 2) leg = l;
        }
        ASSERT_GT(leg, 0);
        mesh->build_coefficients();
        counts.resize(n, n);
        for (int v = 1; v <= n; ++v) counts[v] = 4;
        u.resize(problem.field_count(), 0, false, &counts);
        for (int v = 1; v <= problem.field_count(); ++v) {
            u.values[v].resize(mesh->meshdof, mesh->meshdof);
            u.values[v].fill(0);
        }
        problem.current_solution = &u;
        problem.master.set_strategy(problem.strategy);
        problem.master.DIRECT = 1;
    }
    /// Tags the leg with the bottom edge (or with nothing) and maps the rows.
    void tag(bool on) {
        mesh->lbdid[leg] = on ? 1 : 0;
        mesh->legkind[leg] = static_cast<uint8_t>(on ? EntityKind::Edge : EntityKind::Interior);
        problem.bctables_valid = 0;
        problem.activemap_valid = 0;
        Loading::map_active_coefficients(problem, *mesh);
        Loading::map_master(problem, *mesh);
    }
    int row(int node) const { return problem.master.row_of(1, mesh->nodecoflist[1][node]); }
    /// The residual (unreduced) at node n.
    double rhs(int n) const { return problem.master.rhs_value(1, mesh->nodecoflist[1][n]); }
    void set_node(int n, double x) { u.values[1][mesh->nodecoflist[1][n]] = x; }
    double at(int n) const { return u.values[1][mesh->nodecoflist[1][n]]; }
    /// The matrix (unreduced rows of the five nodes) and the residual.
    struct System {
        double m[6][6] = {};
        double r[6] = {};
    };
    /// An engine error as a test failure with its message.
    template <class Step>
    void checked(Step step) {
        try {
            step();
        } catch (const RTException& x) {
            ADD_FAILURE() << x.message.get();
        }
    }
    System system() {
        System s;
        checked([&] { s = build_system(); });
        return s;
    }
    System build_system() {
        Coupling::build_matrix(problem, *mesh, u, 0);
        System s;
        const MasterMatrix& mm = problem.master;
        for (int i = 1; i <= 5; ++i)
            for (int j = 1; j <= 5; ++j) s.m[i][j] = mm.Tmx.get(row(i), row(j));
        Residual::build_residual(problem, *mesh, u, false, false, 0);
        for (int i = 1; i <= 5; ++i) s.r[i] = rhs(i);
        return s;
    }
};

/// A 3-D script: its extrusion is not built into faces here, but its plan
/// edges keep their conditions.
const char* laplace =
    "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
    "EXTRUSION\n  z = 0, 1\n";

std::string bottom(const std::string& condition) {
    return "BOUNDARIES\n  REGION 1\n    START(0,0) " + condition +
           " LINE TO (1,0) NATURAL(u)=0 LINE TO (1,1) TO (0,1) TO CLOSE\nEND\n";
}

TEST_F(Legs, ANaturalLegLoadsTheLegIntegralsIntoMatrixAndResidual) {
    set_up(std::string(laplace) + bottom("NATURAL(u)=1-u"));
    ASSERT_FALSE(HasFatalFailure());
    checked([&] { tag(false); });
    ASSERT_EQ(problem.bct.nbclegs.length, 0);
    const System plain = system();
    checked([&] { tag(true); });
    ASSERT_EQ(problem.bct.nbclegs.length, 1);
    ASSERT_EQ(problem.bct.vbclegs.length, 0);
    const System with = system();
    // On the unit leg between nodes 1 and 2: the integral of 1 against each
    // end's hat is 1/2, subtracted; the Jacobian of -u is the leg's mass
    // matrix (1/3, 1/6). Nothing reaches nodes 3 to 5.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NEAR(with.r[i] - plain.r[i], i <= 2 ? -0.5 : 0, 1e-14) << i;
        for (int j = 1; j <= 5; ++j) {
            const double mass = i > 2 || j > 2 ? 0 : i == j ? 1.0 / 3 : 1.0 / 6;
            EXPECT_NEAR(with.m[i][j] - plain.m[i][j], mass, 1e-14) << i << " " << j;
        }
    }
    // The problem is linear: each matrix column is the residual's change
    // for a unit change of that node's value.
    for (int j = 1; j <= 5; ++j) {
        set_node(j, 1);
        const System moved = system();
        set_node(j, 0);
        for (int i = 1; i <= 5; ++i)
            EXPECT_NEAR(moved.r[i] - with.r[i], with.m[i][j], 1e-13) << i << " " << j;
    }
    // Zero flux everywhere else: one step reaches u = 1, where 1 - u = 0.
    step();
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 1; n <= 5; ++n) EXPECT_NEAR(at(n), 1, 1e-12) << n;
    EXPECT_LT(residual_norm(), 1e-13);
}

TEST_F(Legs, AValueLegFixesItsNodes) {
    set_up(std::string(laplace) + bottom("VALUE(u)=2"));
    ASSERT_FALSE(HasFatalFailure());
    checked([&] { tag(true); });
    ASSERT_EQ(problem.bct.vbclegs.length, 1);
    ASSERT_EQ(problem.bct.nbclegs.length, 0);
    // The leg's two nodes take value rows; the others stay equations.
    const MasterMatrix& m = problem.master;
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(row(n) > m.I, n <= 2) << n;
    // At u = 0 the value rows hold 2 x "bige" from the one cell around the
    // leg (tetrahedron 1).
    Coupling::build_matrix(problem, *mesh, u, 0);
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    const double bige = problem.bige[1];
    EXPECT_NE(bige, 0);
    for (int n = 1; n <= 2; ++n) EXPECT_NEAR(rhs(n), 2 * bige, 1e-12) << n;
    // Zero flux elsewhere: one step gives 2 everywhere.
    step();
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 1; n <= 5; ++n) EXPECT_NEAR(at(n), 2, 1e-12) << n;
    EXPECT_LT(residual_norm(), 1e-13);
}

}  // namespace
