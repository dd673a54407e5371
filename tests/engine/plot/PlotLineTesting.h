#pragma once
// Fixtures of the line-plot tests: the unit square as a computation mesh
// served to evaluation, with its boundary edges, joints and loops in a small
// domain, regions and holes cut into it, and plot bases of straight
// segments and of paths.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../domain/DomainTesting.h"
#include "PlotMeshTesting.h"
#include "PlotTesting.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "domain/Loop.h"
#include "expr/Tree.h"
#include "mesh/MeshEntities.h"
#include "mesh/MeshEvaluation.h"

namespace plot_line_testing {

using namespace mesh_testing;
using namespace plot_mesh_testing;

constexpr uint8_t joint_kind = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t edge_kind = static_cast<uint8_t>(EntityKind::Edge);

/// The unit square meshed n x n, its four sides as edges 1 (bottom, to the
/// right), 2 (right, up), 3 (top, to the left), 4 (left, down) between the
/// corner joints 1 (0,0), 2 (1,0), 3 (1,1), 4 (0,1); loop 1 runs all four.
class LineFixture : public plot_testing::PlotFixture {
public:
    void SetUp() override {
        PlotFixture::SetUp();
        cmesh = std::make_unique<FieldMesh>();
        cmesh->pdedata = &slot_;
        domain = std::make_unique<Domain>();
        domain->dimension = 2;
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        view.reset();
        PlotFixture::TearDown();
    }

    /// The mesh of n x n nodes over [0, 1]^2 with boundary kinds, ids and
    /// side ids; the domain's square and loop 1.
    void square(int n) {
        using domain_testing::joint;
        using domain_testing::line_between;
        const int j[5] = {0, joint(*domain, 0, 0), joint(*domain, 1, 0), joint(*domain, 1, 1),
                          joint(*domain, 0, 1)};
        for (int k = 1; k <= 4; ++k) {
            Edge& e = line_between(*domain, j[k], j[k % 4 + 1]);
            e.left_region = 1;
            e.regions.push(1);
        }
        for (int k = 1; k <= 4; ++k) {
            domain->joints[k]->edges.push(k == 1 ? 1 : k - 1);
            domain->joints[k]->edges.push(k == 1 ? 4 : k);
            domain->joints[k]->edges.sort();
        }
        loop({1, 2, 3, 4});
        square_grid(*cmesh, n, true);
        const double h = 1.0 / (n - 1);
        for (int k = 1; k <= cmesh->nnodes; ++k) {
            cmesh->pos[k].x *= h;
            cmesh->pos[k].y *= h;
        }
        for (int k = 1; k <= cmesh->nnodes; ++k) {
            const DPoint3& p = cmesh->pos[k];
            const int e = edge_at(p);
            const int c = corner_at(p);
            if (c > 0) {
                cmesh->nodekind[k] = joint_kind;
                cmesh->nbdid[k] = c;
            } else if (e > 0) {
                cmesh->nodekind[k] = edge_kind;
                cmesh->nbdid[k] = e;
            }
        }
        for (int c = 1; c <= cmesh->ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                int a, b;
                cmesh->side_nodes2(c, k, a, b);
                const DPoint3 mid{(cmesh->pos[a].x + cmesh->pos[b].x) / 2,
                                  (cmesh->pos[a].y + cmesh->pos[b].y) / 2, 0};
                const int e = edge_at(mid);
                if (e > 0) cmesh->set_cell_sbdid(c, k, e);
            }
        }
        cmesh->domain = domain.get();
        serve();
    }

    /// A new loop of the signed edges, entered in their loop lists.
    int loop(std::initializer_list<int> edges) {
        const int l = domain->loops.new_loop();
        for (int e : edges) {
            domain->loops[l]->edges.push(e);
            domain->edges[std::abs(e)]->bloops.push_unique(l);
        }
        return l;
    }

    /// Cells whose centroid has x above x0 become region 2.
    void second_region_right_of(double x0) {
        for (int c = 1; c <= cmesh->ncells; ++c) {
            if (centroid(c).x > x0) cmesh->cellreg[c] = 2;
        }
    }

    /// The vertical interior edge x = x0 from y = 0 to 1 (joints on the
    /// bottom and top), region 1 on its left and 2 on its right, as a loop of
    /// its own; its sides and nodes carry its id. Returns the loop.
    int interior_edge(double x0) {
        using domain_testing::joint;
        using domain_testing::line_between;
        second_region_right_of(x0);
        const int a = joint(*domain, x0, 0), b = joint(*domain, x0, 1);
        Edge& e = line_between(*domain, a, b);
        e.left_region = 1;
        e.right_region = 2;
        e.regions.push(1);
        e.regions.push(2);
        domain->joints[a]->edges.push(e.number);
        domain->joints[b]->edges.push(e.number);
        for (int k = 1; k <= cmesh->nnodes; ++k) {
            const DPoint3& p = cmesh->pos[k];
            if (std::fabs(p.x - x0) > 1e-9) continue;
            if (p.y < 1e-9 || p.y > 1 - 1e-9) {
                cmesh->nodekind[k] = joint_kind;
                cmesh->nbdid[k] = p.y < 1e-9 ? a : b;
            } else {
                cmesh->nodekind[k] = edge_kind;
                cmesh->nbdid[k] = e.number;
            }
        }
        for (int c = 1; c <= cmesh->ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                int p, q;
                cmesh->side_nodes2(c, k, p, q);
                if (std::fabs(cmesh->pos[p].x - x0) < 1e-9 &&
                    std::fabs(cmesh->pos[q].x - x0) < 1e-9) {
                    cmesh->set_cell_sbdid(c, k, e.number);
                }
            }
        }
        return loop({e.number});
    }

    /// Removes the cells whose centroid lies in the box.
    void hole(double x0, double y0, double x1, double y1) {
        for (int c = 1; c <= cmesh->ncells; ++c) {
            const DPoint3 m = centroid(c);
            if (m.x > x0 && m.x < x1 && m.y > y0 && m.y < y1) cmesh->delete_cell(c);
        }
        serve();
    }

    DPoint3 centroid(int c) const {
        DPoint3 s{0, 0, 0};
        for (int k = 1; k <= cmesh->nvert; ++k) {
            const DPoint3& p = cmesh->pos[cmesh->nodix(c, k)];
            s.x += p.x / cmesh->nvert;
            s.y += p.y / cmesh->nvert;
            s.z += p.z / cmesh->nvert;
        }
        return s;
    }

    /// A base of the segment FROM a TO b with n points.
    PlotBase* segment(const DPoint3& a, const DPoint3& b, int n) {
        PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
        PlotBase::pbinit(pb, n, 0, TextLoc());
        pb->fromto = 1;
        pb->fromtree = new Tree(a);
        pb->totree = new Tree(b);
        return pb;
    }
    /// A base of the path along loop l with n points.
    PlotBase* path(int l, int n) {
        PlotBase* pb = PlotBase::push(problem_->plot_bases, &slot_);
        PlotBase::pbinit(pb, n, 0, TextLoc());
        pb->onloop = l;
        return pb;
    }

    void serve() {
        cmesh->node_bounds();
        view = std::make_unique<MeshEvaluation>(*cmesh);
        problem_->mesh = view.get();
    }

    std::unique_ptr<FieldMesh> cmesh;
    std::unique_ptr<Domain> domain;
    std::unique_ptr<MeshEvaluation> view;

private:
    static int edge_at(const DPoint3& p) {
        const double t = 1e-9;
        if (p.y < t) return 1;
        if (p.x > 1 - t) return 2;
        if (p.y > 1 - t) return 3;
        if (p.x < t) return 4;
        return 0;
    }
    static int corner_at(const DPoint3& p) {
        const double t = 1e-9;
        const bool x0 = p.x<t, x1 = p.x> 1 - t, y0 = p.y<t, y1 = p.y> 1 - t;
        if (x0 && y0) return 1;
        if (x1 && y0) return 2;
        if (x1 && y1) return 3;
        if (x0 && y1) return 4;
        return 0;
    }
};

/// The live cells of a line mesh with their node numbers in order.
inline double cell_length(const PlotMesh& m, int c) {
    return std::fabs(m.pos[m.nodix(c, 2)].x - m.pos[m.nodix(c, 1)].x);
}

}  // namespace plot_line_testing
