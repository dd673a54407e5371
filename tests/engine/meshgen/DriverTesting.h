#pragma once
// Shared pieces of the refinement-driver and coarsening tests: a
// computational mesh of a test problem that keeps its split history, the
// small fixtures (a line, the square grid, five tetrahedra round one leg)
// and a gauge that records its calls.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "host/GlobalData.h"
#include "host/Progress.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"

namespace driver_testing {

/// Records each gauge request as one line of text.
class GaugeRecorder : public ProgressFront {
public:
    GaugeRecorder() { set_progress_front(this); }
    ~GaugeRecorder() override { set_progress_front(nullptr); }
    void start(void*, const char* message, int total, bool) override {
        calls.push_back("start " + std::string(message) + " " + std::to_string(total));
    }
    void update(void*, int value) override { calls.push_back("update " + std::to_string(value)); }
    void increment(void*, int n) override { calls.push_back("increment " + std::to_string(n)); }
    void idle(void*) override { calls.push_back("idle"); }
    std::vector<std::string> calls;
};

class RefineFixture : public eval_testing::EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        saved_nest_ = process_switches().SPLITNEST.load();
    }
    void TearDown() override {
        process_switches().timing = false;
        process_switches().SPLITNEST = saved_nest_;
        mesh.reset();
        EvalFixture::TearDown();
    }
    /// The n x n-node square of 2 (n-1)^2 triangles over [0, n-1]^2 with
    /// sides, its split history kept.
    void square(int n) {
        mesh_testing::square_grid(*mesh, n, true);
        finish();
    }
    /// n line cells of length 1 from x = 0.
    void line(int n) {
        mesh->set_basis(1, 1, 0);
        for (int i = 0; i <= n; ++i) mesh->new_node({double(i), 0, 0}, 0);
        for (int i = 1; i <= n; ++i) mesh->make_cell1(i, i + 1, 1);
        mesh->resolve_nabors1();
        finish();
    }
    /// Five tetrahedra round the leg from (0, 0, -1.5) to (0, 0, 1.5), the
    /// longest leg of each; the ring nodes lie on the unit circle. Fewer
    /// cells leave an open fan round the leg, which then lies on the boundary.
    void five_tets(int cells = 5) {
        mesh->set_basis(3, 1, 0);
        const int p = mesh->new_node({0, 0, -1.5}, 0);
        const int q = mesh->new_node({0, 0, 1.5}, 0);
        int ring[5];
        for (int k = 0; k < 5; ++k) {
            const double a = 2 * M_PI * k / 5;
            ring[k] = mesh->new_node({std::cos(a), std::sin(a), 0}, 0);
        }
        for (int k = 0; k < cells; ++k) {
            int r = ring[k], s = ring[(k + 1) % 5];
            if (CoreMesh::point_volume(mesh->pos[p], mesh->pos[q], mesh->pos[r], mesh->pos[s]) < 0)
                std::swap(r, s);
            mesh->make_cell3(p, q, r, s, 1);
        }
        mesh->resolve_nabors3(0);
        mesh->build_side_lists(true);
        mesh->build_leg_lists(true);
        finish();
    }
    void finish() {
        mesh->history = 1;
        mesh->build_coefficients();
        set_measures(0);
    }
    void set_measures(double value) {
        mesh->measure.resize(mesh->ncells, mesh->ncells);
        for (int c = 1; c <= mesh->ncells; ++c) mesh->measure[c] = value;
    }
    int live_cells() const {
        int n = 0;
        for (int c = 1; c <= mesh->ncells; ++c) n += (mesh->cellflags[c] & CellFlags::LIVE) ? 1 : 0;
        return n;
    }
    /// Length, area or volume of a straight cell.
    double size(int c) const {
        const DPoint3& A = mesh->pos[mesh->nodix(c, 1)];
        const DPoint3& B = mesh->pos[mesh->nodix(c, 2)];
        if (mesh->dim == 1) return std::fabs(B.x - A.x);
        const DPoint3& C = mesh->pos[mesh->nodix(c, 3)];
        if (mesh->dim == 2)
            return 0.5 * std::fabs((B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y));
        const DPoint3& D = mesh->pos[mesh->nodix(c, 4)];
        return std::fabs(CoreMesh::point_volume(A, B, C, D));
    }
    std::vector<DPoint3> positions() const {
        return std::vector<DPoint3>(mesh->pos.data + 1, mesh->pos.data + 1 + mesh->nnodes);
    }
    int refine(int limit, bool merges, double split, double merge) {
        return CompRefine::refine(*mesh, limit, merges, split, merge);
    }
    /// Refines with every measure `above`, then coarsens with every measure
    /// 0 until a call merges nothing; the number of coarsening calls.
    int refine_then_coarsen(double t) {
        set_measures(1);
        refine(1000000, false, t, 0.01);
        int calls = 0;
        for (;;) {
            set_measures(0);
            ++calls;
            if (refine(1000000, true, t, 0.01) == 0 || calls > 20) return calls;
        }
    }

    std::unique_ptr<CompMesh> mesh;
    GaugeRecorder gauge;

private:
    int saved_nest_ = 2;
};

inline bool same_point(const DPoint3& a, const DPoint3& b, double tol) {
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol &&
           std::fabs(a.z - b.z) <= tol;
}

}  // namespace driver_testing
