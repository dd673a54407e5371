#pragma once
// Shared set-up of the solver fixtures: hand-made triangle grids over a
// script's domain (the grid itself, its outer sides and corner nodes tied
// to the domain's edges and joints as a mesh generator would leave them),
// the one region of a test domain, and the active list of the script.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "control/PDEData.h"
#include "expr/Equation.h"
#include "expr/Formulas.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"

namespace grid_testing {

/// An n x n grid of nodes spaced h from the origin, node (i, j) numbered
/// 1 + i + n j, each square cut into two cells along its rising diagonal;
/// keep (when given) says by a square's centre whether it gets its cells.
inline void triangle_grid(CompMesh& mesh, int n, double h, DPoint3 origin = {0, 0, 0},
                          const std::function<bool(double, double)>& keep = {}) {
    auto node = [n](int i, int j) { return 1 + i + n * j; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) mesh.new_node({origin.x + i * h, origin.y + j * h, 0}, 0);
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            if (keep && !keep(origin.x + (i + 0.5) * h, origin.y + (j + 0.5) * h)) continue;
            mesh.make_cell2(node(i, j), node(i + 1, j), node(i + 1, j + 1), 1);
            mesh.make_cell2(node(i, j), node(i + 1, j + 1), node(i, j + 1), 1);
        }
}

/// The domain edge through the point (straight edges between joints); 0,
/// and a test failure, when there is none.
inline int edge_at(const Domain& d, const DPoint3& m) {
    for (int e = 1; e <= d.edges.count; ++e) {
        const DPoint3 p = d.joints[d.edges[e]->j1]->position;
        const DPoint3 q = d.joints[d.edges[e]->j2]->position;
        const double cross = (q.x - p.x) * (m.y - p.y) - (q.y - p.y) * (m.x - p.x);
        const double along = (m.x - p.x) * (q.x - p.x) + (m.y - p.y) * (q.y - p.y);
        const double len2 = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
        if (std::fabs(cross) < 1e-12 && along > 0 && along < len2) return e;
    }
    ADD_FAILURE() << "no edge at (" << m.x << "," << m.y << ")";
    return 0;
}

/// Gives the mesh the domain, each outer side the edge through its middle,
/// and each joint's node (joint_node maps the joint's position to it) the
/// joint.
inline void tie_to_domain(CompMesh& mesh, Domain& d,
                          const std::function<int(const DPoint3&)>& joint_node) {
    mesh.domain = &d;
    for (int s = 1; s <= mesh.nsides; ++s) {
        if (mesh.sidecells(s, 2) != 0) continue;
        int a = 0, b = 0;
        mesh.side_endnodes(s, a, b);
        const DPoint3 m{(mesh.pos[a].x + mesh.pos[b].x) / 2, (mesh.pos[a].y + mesh.pos[b].y) / 2,
                        0};
        mesh.sbdid[s] = edge_at(d, m);
        mesh.sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
    }
    for (int j = 1; j <= d.joints.count; ++j) {
        const int n = joint_node(d.joints[j]->position);
        mesh.nodekind[n] = static_cast<uint8_t>(EntityKind::Joint);
        mesh.nbdid[n] = j;
    }
}

/// A test run's domain lists no regions beside its boundary: the one region
/// borders every edge and joint that names none.
inline void one_region(Domain& d) {
    for (int e = 1; e <= d.edges.count; ++e)
        if (d.edges[e]->regions.length == 0) d.edges[e]->regions.push(1);
    for (int j = 1; j <= d.joints.count; ++j)
        if (d.joints[j]->regions.length == 0) d.joints[j]->regions.push(1);
}

/// The active list: every equation of the script with its variable.
inline void activate_equations(PDEData& problem, const Formulas& formulas) {
    problem.global_ids.assign(1, 0);
    problem.global_slots.assign(1, 0);
    for (int q = 1; q <= formulas.equations.count; ++q) {
        const Equation& e = formulas.equations.at(q);
        if (e.variable < 1) continue;
        problem.global_ids.push_back(e.variable);
        problem.global_slots.push_back(q);
    }
    problem.global_count = static_cast<int>(problem.global_ids.size()) - 1;
}

}  // namespace grid_testing
