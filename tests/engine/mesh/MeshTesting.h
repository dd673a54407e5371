#pragma once
// Test support of the mesh base: a concrete mesh whose pause records its
// calls, small fixture meshes built through the entity operations, and a
// capture of the calling thread's output file.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "expr/EvaluatorPool.h"
#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "mesh/MeshWorkers.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

/// The mesh base with a body for its pause: each call is recorded with the
/// state of `trapping` at the time; with `quit` set the pause ends the run,
/// as a silent run does for code 0.
class TestMesh : public CoreMesh {
public:
    struct Pause {
        std::string message;
        int code;
        int trapping;
    };
    std::vector<Pause> pauses;
    bool quit = false;

    void pause_quit(const char* message, int code) override {
        pauses.push_back({message, code, trapping});
        if (quit) throw RTException(message, stop_exec);
    }
};

/// The mesh base with the coefficient list of a linear basis: local
/// function k is the cell's vertex k.
class FieldMesh : public TestMesh {
public:
    void load_element(ElementContext& e, int cell) override {
        TestMesh::load_element(e, cell);
        for (int k = 1; k <= e.ecofix.length && k <= nvert; ++k) e.ecofix[k] = e.enodix[k];
    }
};

/// Points the calling thread's output file into memory for the scope.
class OutputCapture {
public:
    OutputCapture() : ctx_(current_context()), previous_(ctx_->out) { ctx_->out = file_.get(); }
    ~OutputCapture() { ctx_->out = previous_; }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string text() { return file_.text(); }

private:
    ThreadContext* ctx_;
    FILE* previous_;
    MemoryFile file_;
};

/// The mesh reports measure cells in the calling thread's own element
/// context, which lives in the thread's evaluator pool; the main thread's
/// pool is freed when the tests end, as a thread's teardown would.
class ReleaseThreadPool : public ::testing::Environment {
public:
    void TearDown() override { EvaluatorPool::free_of_thread(*current_context()); }
};
inline ::testing::Environment* const release_thread_pool =
    ::testing::AddGlobalTestEnvironment(new ReleaseThreadPool);

/// For the scope, the meshes' per-item loops run on a pool of the given
/// number of workers, down to a loop of one item; 0 workers: no pool, every
/// loop on the calling thread.
class MeshPoolScope {
public:
    explicit MeshPoolScope(int workers)
        : saved_link_(mesh_run_link().workers), saved_min_(mesh_workers::min_items) {
        if (workers > 0) pool_ = std::make_unique<ServiceThreadVector>(workers, stdout, stderr);
        current() = pool_.get();
        mesh_run_link().workers = [](PDEData*) { return current(); };
        mesh_workers::min_items = 1;
    }
    ~MeshPoolScope() {
        mesh_run_link().workers = saved_link_;
        mesh_workers::min_items = saved_min_;
        current() = nullptr;
    }
    MeshPoolScope(const MeshPoolScope&) = delete;
    MeshPoolScope& operator=(const MeshPoolScope&) = delete;
    int workers() const { return pool_ ? pool_->workers : 0; }

private:
    static ServiceThreadVector*& current() {
        static ServiceThreadVector* pool = nullptr;
        return pool;
    }
    ServiceThreadVector* (*saved_link_)(PDEData*);
    int saved_min_;
    std::unique_ptr<ServiceThreadVector> pool_;
};

namespace mesh_testing {

inline std::vector<int> cells_of(const LVector& v) {
    return std::vector<int>(v.data + 1, v.data + 1 + v.length);
}

inline std::vector<int> row_of(const LMatrix& m, int row) {
    std::vector<int> out;
    for (int k = 1; k <= m.J; ++k) out.push_back(m(row, k));
    return out;
}

/// The vertex set of local side (face) k of cell c.
inline std::set<int> side_nodes(const CoreMesh& m, int c, int k) {
    std::set<int> s;
    for (int j = 1; j <= m.nvert; ++j) {
        if (j != k) s.insert(m.nodix(c, j));
    }
    return s;
}

/// Resolves the neighbours of the live cells by their shared vertices, and
/// with `sides` numbers one side per distinct side with its one or two cells.
inline void link_cells(CoreMesh& m, bool sides) {
    if (sides) {
        m.validsides = 1;
        m.more_cells(m.ncells, m.cellmax);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= m.nvert; ++k) {
            m.nabor(c, k) = 0;
            if (sides) m.sidix(c, k) = 0;
        }
    }
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= m.nvert; ++k) {
            int across = 0, at = 0;
            for (int d = 1; d <= m.ncells && across == 0; ++d) {
                if (d == c) continue;
                for (int j = 1; j <= m.nvert; ++j) {
                    if (side_nodes(m, d, j) == side_nodes(m, c, k)) {
                        across = d;
                        at = j;
                    }
                }
            }
            m.nabor(c, k) = across;
            if (sides && m.sidix(c, k) == 0) {
                const int s = m.new_side(c, across);
                m.sidix(c, k) = s;
                if (across) m.sidix(across, at) = s;
            }
        }
    }
}

/// The unit right triangle (0,0), (1,0), (0,1) as cell 1, unlinked.
inline void one_triangle(CoreMesh& m) {
    m.set_basis(2, 1, 0);
    m.new_node({0, 0, 0}, 0);
    m.new_node({1, 0, 0}, 0);
    m.new_node({0, 1, 0}, 0);
    m.make_cell2(1, 2, 3, 1);
}

/// Two triangles over the unit square, sharing the diagonal 1-3: cell 1 =
/// (1, 2, 3), cell 2 = (1, 3, 4).
inline void two_triangles(CoreMesh& m, bool sides = false) {
    m.set_basis(2, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    m.make_cell2(1, 2, 3, 1);
    m.make_cell2(1, 3, 4, 1);
    link_cells(m, sides);
}

/// A 3 x 3 grid of nodes over [0, 2]^2, node (i, j) numbered 3j + i + 1, each
/// square cut along its rising diagonal: eight triangles, six of them around
/// the centre node 5.
inline void grid3(CoreMesh& m, bool sides = false) {
    m.set_basis(2, 1, 0);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) m.new_node({double(i), double(j), 0}, 0);
    }
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const int n0 = 3 * j + i + 1, n1 = n0 + 1, n2 = n0 + 4, n3 = n0 + 3;
            m.make_cell2(n0, n1, n2, 1);
            m.make_cell2(n0, n2, n3, 1);
        }
    }
    link_cells(m, sides);
}

/// An n x n grid of nodes over [0, n-1]^2, node (i, j) numbered n j + i + 1,
/// each square cut along its rising diagonal: 2 (n-1)^2 triangles.
inline void square_grid(CoreMesh& m, int n, bool sides = false) {
    m.set_basis(2, 1, 0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) m.new_node({double(i), double(j), 0}, 0);
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int n0 = n * j + i + 1, n1 = n0 + 1, n2 = n0 + n + 1, n3 = n0 + n;
            m.make_cell2(n0, n1, n2, 1);
            m.make_cell2(n0, n2, n3, 1);
        }
    }
    link_cells(m, sides);
}

/// A strip of five triangles over seven nodes, each cell sharing a side with
/// the next: (1,2,3), (2,4,3), (3,4,5), (4,6,5), (5,6,7).
inline void strip5(CoreMesh& m, bool sides = false) {
    m.set_basis(2, 1, 0);
    for (int k = 0; k < 7; ++k) m.new_node({double(k / 2), double(k % 2), 0}, 0);
    const int cells[5][3] = {{1, 2, 3}, {2, 4, 3}, {3, 4, 5}, {4, 6, 5}, {5, 6, 7}};
    for (const auto& c : cells) m.make_cell2(c[0], c[1], c[2], 1);
    link_cells(m, sides);
}

/// A tetrahedron of region 1 on nodes a, b, c, d, entered in their cell
/// lists; unlinked. Returns its number.
inline int tet(CoreMesh& m, int a, int b, int c, int d) {
    const int cell = m.new_cell(1);
    m.set_nodix3(cell, a, b, c, d);
    m.add_nodecells(a, {cell});
    m.add_nodecells(b, {cell});
    m.add_nodecells(c, {cell});
    m.add_nodecells(d, {cell});
    return cell;
}

/// Two tetrahedra sharing the face (2, 3, 4): cell 1 = (1, 2, 3, 4), cell 2 =
/// (2, 3, 4, 5); with sides and legs, the seven faces and nine legs listed.
inline void two_tets(CoreMesh& m) {
    m.set_basis(3, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    const int cells[2][4] = {{1, 2, 3, 4}, {2, 3, 4, 5}};
    for (const auto& v : cells) {
        const int c = m.new_cell(1);
        m.set_nodix3(c, v[0], v[1], v[2], v[3]);
        m.add_nodecells(v[0], {c});
        m.add_nodecells(v[1], {c});
        m.add_nodecells(v[2], {c});
        m.add_nodecells(v[3], {c});
    }
    link_cells(m, true);
    m.validlegs = 1;
    m.more_cells(m.ncells, m.cellmax);
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 6; ++k) {
            const int a = m.nodix(c, MeshLocal::tet_leg[k][0]);
            const int b = m.nodix(c, MeshLocal::tet_leg[k][1]);
            int leg = 0;
            for (int d = 1; d < c && leg == 0; ++d) {
                for (int j = 1; j <= 6; ++j) {
                    const int x = m.nodix(d, MeshLocal::tet_leg[j][0]);
                    const int y = m.nodix(d, MeshLocal::tet_leg[j][1]);
                    if ((x == a && y == b) || (x == b && y == a)) leg = m.legix(d, j);
                }
            }
            if (leg == 0) leg = m.new_leg(0, 0);
            m.legix(c, k) = leg;
            m.add_legcell(leg, c);
        }
    }
}

}  // namespace mesh_testing
