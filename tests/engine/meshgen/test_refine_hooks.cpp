// The computational mesh's refinement hooks: a linear field is carried
// exactly through uniform rounds of splits in P1 and P2, the halves share
// the measure and carry SPLITTED, and the split history records the roles
// and new-node positions only while the history switch is on.

#include <gtest/gtest.h>

#include <functional>

#include "RefineTesting.h"
#include "mesh/CellEnvironment.h"

using namespace refine_testing;
using image_testing::PausingMesh;

namespace {

// The slopes differ in x and y, so mixed-up axes show: (1, 0) gives 3 while (0, 1) gives -2.
double linear(double x, double y) {
    return 1 + 2 * x - 3 * y;
}

/// The coefficients of `linear` on the mesh, through the conversion from
/// the values at the nodes and side midpoints.
std::vector<double> exact_coefficients(CompMesh& m) {
    // Both sides are indexed from 1 by coefficient number. `in` holds plain point values, which
    // the conversion turns into coefficients in `out`, so the mesh must already have its
    // coefficients numbered.
    DVector2 in, out;
    in.Resize(1, 1);
    in[1].resize(m.meshdof, m.meshdof);
    for (int n = 1; n <= m.nnodes; ++n) in[1][m.nodecoflist[1][n]] = linear(m.pos[n].x, m.pos[n].y);
    if (m.order > 1) {
        // In P2 the side midpoints carry values too. A side met from two cells is written twice
        // with the same number, because the sum of its ends does not depend on their order.
        for (int c = 1; c <= m.ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                const DPoint3& a = m.pos[m.nodix(c, MeshLocal::tri_side[k][0])];
                const DPoint3& b = m.pos[m.nodix(c, MeshLocal::tri_side[k][1])];
                in[1][m.sidecoflist[1][m.sidix(c, k)]] =
                    linear(0.5 * (a.x + b.x), 0.5 * (a.y + b.y));
            }
        }
    }
    ElementContext work;
    m.convert_to_power_basis(work, out, in, 0);
    // Entry 0 is skipped, so the returned vector counts from 0 and coefficient k sits at k - 1.
    return std::vector<double>(out[1].data + 1, out[1].data + 1 + out[1].length);
}

/// Registers u as the mesh's one field, numbers the coefficients and gives
/// u those that `coefficients` computes on the numbered mesh.
void carry_field(CompMesh& m, DVector& u,
                 const std::function<std::vector<double>(CompMesh&)>& coefficients) {
    // The mesh keeps the address of u, so u must stay in place while cells are split. Registration
    // comes before the numbering, and the values come last because `coefficients` reads the
    // numbered lists.
    m.ucoflist.push_back(&u);
    m.ucofnum.resize(1, 1);
    m.ucofnum[1] = static_cast<uint8_t>(m.ndof);
    m.build_coefficients();
    const std::vector<double> start = coefficients(m);
    for (int k = 1; k <= m.meshdof; ++k) u[k] = start[k - 1];
}

// One uniform round: each cell present at the start is halved through its own call or as the
// partner of an earlier one. Clearing SPLITTED first matters, since flags left from the previous
// round would make this one skip those cells.
void refine_round(CoreMesh& m) {
    for (int c = 1; c <= m.ncells; ++c) m.cellflags[c] &= ~CellFlags::SPLITTED;
    // Splits append cells and raise ncells, so the bound is fixed beforehand to keep the new
    // halves out of the walk.
    const int start = m.ncells;
    for (int c = 1; c <= start; ++c) {
        if (!(m.cellflags[c] & CellFlags::SPLITTED)) CoreRefine::refine_cell2(m, c, true);
    }
}

}  // namespace

// Sets the field on the coarse mesh, lets the splits interpolate it, then recomputes the
// coefficients from the refined node positions and compares. The cells go from 8 to 16 to 32 over
// the two rounds.
TEST(RefineHooks, ALinearFieldIsCarriedExactlyInP1AndP2) {
    for (const int order : {1, 2}) {
        PausingMesh m;
        unit_square_mesh(m, 3);
        m.set_basis(2, order, 0);
        DVector u;
        carry_field(m, u, exact_coefficients);
        refine_round(m);
        refine_round(m);
        ASSERT_EQ(live_cells(m), 32);
        ASSERT_EQ(u.length, m.meshdof);
        const std::vector<double> exact = exact_coefficients(m);
        // Interpolating a polynomial of the basis is exact up to rounding.
        for (int k = 1; k <= m.meshdof; ++k) {
            // A freed number belongs to no node or side of the present mesh, so neither u nor
            // `exact` holds a meaningful value there.
            if (!(m.ucofflags[k] & 7)) continue;  // freed coefficients
            EXPECT_NEAR(u[k], exact[k - 1], 1e-12) << "order " << order << " coefficient " << k;
        }
        EXPECT_EQ(m.check_mesh("CARRIED", 319, 0), nullptr);
    }
}

// Same comparison as on the square, after one pass over the starting cells. On the line y and z
// are 0, so the field reduces to 1 + 2x.
TEST(RefineHooks, ALinearFieldIsCarriedExactlyInOneAndThreeDimensions) {
    auto field = [](const DPoint3& p) { return 1 + 2 * p.x - 3 * p.y + 0.5 * p.z; };
    auto node_coefficients = [&](CompMesh& m) {
        DVector2 in, out;
        in.Resize(1, 1);
        in[1].resize(m.meshdof, m.meshdof);
        for (int n = 1; n <= m.nnodes; ++n) in[1][m.nodecoflist[1][n]] = field(m.pos[n]);
        // On a line the midpoint value belongs to the cell itself, so its number comes from
        // cellcoflist instead of sidecoflist.
        if (m.dim == 1 && m.order > 1) {
            for (int c = 1; c <= m.ncells; ++c) {
                const DPoint3& a = m.pos[m.nodix(c, 1)];
                const DPoint3& b = m.pos[m.nodix(c, 2)];
                in[1][m.cellcoflist[1][c]] = field({0.5 * (a.x + b.x), 0, 0});
            }
        }
        ElementContext work;
        m.convert_to_power_basis(work, out, in, 0);
        return std::vector<double>(out[1].data + 1, out[1].data + 1 + out[1].length);
    };
    struct Case {
        const char* what;
        int dim, order;
    };
    for (const Case& c : {Case{"1-D P1", 1, 1}, Case{"1-D P2", 1, 2}, Case{"3-D P1", 3, 1}}) {
        PausingMesh m;
        if (c.dim == 1) {
            m.set_basis(1, c.order, 0);
            for (double x : {0.0, 1.0, 2.5}) m.new_node({x, 0, 0}, 0);
            m.make_cell1(1, 2, 1);
            m.make_cell1(2, 3, 1);
            // Neighbours are stored opposite a local node: the cells share node 2, which is local
            // 2 of cell 1 and local 1 of cell 2, so the links sit at the other ends.
            m.nabor(1, 1) = 2;
            m.nabor(2, 2) = 1;
        } else {
            unit_cube(m);
            m.set_basis(3, c.order, 0);
        }
        DVector u;
        carry_field(m, u, node_coefficients);
        const int cells = m.ncells;
        for (int cell = 1; cell <= cells; ++cell) {
            // Subdividing one tetrahedron can also split others around it; those already carry
            // SPLITTED and are not divided again.
            if (m.cellflags[cell] & CellFlags::SPLITTED) continue;
            if (c.dim == 1) {
                CoreRefine::split_cell1(m, cell);
            } else {
                CoreRefine::subdivide3(m, cell, true);
            }
        }
        ASSERT_EQ(u.length, m.meshdof) << c.what;
        const std::vector<double> exact = node_coefficients(m);
        for (int k = 1; k <= m.meshdof; ++k) {
            EXPECT_NEAR(u[k], exact[k - 1], 1e-12) << c.what << " coefficient " << k;
        }
    }
}

// Three merge routines run in turn on the same two cells, so each expected measure builds on the
// one before: 1 + 2 = 3, then 2 + 3 = 5, then 3 + 5 = 8.
TEST(RefineHooks, MergesSumTheMeasureAndPopTheHistory) {
    PausingMesh m;
    mesh_testing::two_triangles(m, true);
    m.history = 1;
    for (int c = 1; c <= 2; ++c) {
        m.measure[c] = c;
        // Two entries per cell let a single pop be told from none or from a cleared list: the
        // length must go from 2 to 1.
        m.splitnode[c].push(0x12);
        m.splitnode[c].push(0x23);
    }
    m.merge_node(1, 2);
    EXPECT_DOUBLE_EQ(m.measure[1], 3);
    EXPECT_EQ(m.splitnode[1].length, 1);
    EXPECT_TRUE(m.cellflags[1] & CellFlags::MERGED);
    // Cell 2 still has both entries here, as the first merge popped only the list of the cell that
    // stayed.
    m.fix_merge2(0, 2, 1, 0, 0, 0, 1);  // a boundary merge: 2 keeps, 1 goes
    EXPECT_DOUBLE_EQ(m.measure[2], 5);
    EXPECT_EQ(m.splitnode[2].length, 1);
    EXPECT_TRUE(m.cellflags[2] & CellFlags::MERGED);
    m.interpolate_points(1, 0, 2, 1);
    EXPECT_DOUBLE_EQ(m.measure[1], 8);
    // Without the history switch nothing is popped.
    m.history = 0;
    m.merge_node(2, 1);
    EXPECT_EQ(m.splitnode[2].length, 1);
}

// With no registered vector the splits must still keep the coefficient numbering consistent, which
// check_mesh confirms after 8 cells become 16.
TEST(RefineHooks, WithoutSolutionVectorsNoCoefficientIsTouched) {
    PausingMesh m;
    unit_square_mesh(m, 3);
    m.set_basis(2, 2, 0);
    m.build_coefficients();
    refine_round(m);
    EXPECT_EQ(live_cells(m), 16);
    EXPECT_TRUE(m.ucoflist.empty());
    EXPECT_EQ(m.vslices.count, 0);  // the interpolation never ran
    EXPECT_EQ(m.check_mesh("NO VALUES", 319, 0), nullptr);
}

// Each case builds a small mesh, makes one split and names the history entry expected in each
// resulting cell. An entry packs two local node numbers, one per hex digit: in the 3-D case the
// kept end at local 2 and the new node at local 3 give 0x23.
TEST(RefineHooks, HalvesShareTheMeasureAndRecordTheirRolesWhileTheHistoryIsKept) {
    struct Case {
        const char* what;
        std::function<void(PausingMesh&)> build;
        std::function<void(PausingMesh&)> split;
        // (cell, entry) pairs expected, and the cells that must be halves.
        std::vector<std::pair<int, int>> entries;
    };
    auto tets = [](PausingMesh& m) {
        m.set_basis(3, 1, 0);
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        m.make_cell3(1, 2, 3, 4, 1);
        mesh_testing::link_cells(m, true);
        m.build_leg_lists(false);
    };
    const Case cases[] = {
        {"1-D split",
         [](PausingMesh& m) {
             m.set_basis(1, 1, 0);
             m.new_node({0, 0, 0}, 0);
             m.new_node({1, 0, 0}, 0);
             m.make_cell1(1, 2, 1);
         },
         [](PausingMesh& m) { CoreRefine::split_cell1(m, 1); },
         {{1, 0x12}, {2, 0x21}}},
        {"2-D interior split, ka = 1, kb = 2",
         [](PausingMesh& m) {
             m.set_basis(2, 1, 0);
             const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
             for (const DPoint3& q : p) m.new_node(q, 0);
             m.make_cell2(1, 2, 3, 1);
             m.make_cell2(2, 4, 3, 1);
             mesh_testing::link_cells(m, true);
         },
         [](PausingMesh& m) {
             // The common side 2-3 lies opposite node 1, local 1 of cell 1, and opposite node 4,
             // local 2 of cell 2. The split call below relies on these two numbers.
             ASSERT_EQ(m.nabor(1, 1), 2);
             ASSERT_EQ(m.nabor(2, 2), 1);
             CoreRefine::split_cell2(m, 1, 1, 2, 2);
         },
         // New cells: l of a is 3, w of b is 4.
         {{1, 0x13}, {2, 0x23}, {4, 0x31}, {3, 0x42}}},
        {"2-D boundary split, ka = 1",
         [](PausingMesh& m) {
             mesh_testing::one_triangle(m);
             mesh_testing::link_cells(m, true);
         },
         [](PausingMesh& m) { CoreRefine::split_cell2(m, 1, 1, 0, 0); },
         {{2, 0x12}, {1, 0x23}}},
        {"3-D split of leg (2, 3)",
         tets,
         [](PausingMesh& m) {
             // The ring split works in an environment taken from the nest, so the push must come
             // first and the pop only after the split has finished with it.
             CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
             CoreRefine::split_leg_ring3(m, 2, 3, env);
             CoreRefine::pop_splitnest(m);
         },
         // The kept end 2 is local 2, the new node took local 3.
         {{1, 0x23}, {2, 0x12}}},
    };
    for (const Case& c : cases) {
        for (const bool kept : {true, false}) {
            PausingMesh m;
            c.build(m);
            m.history = kept ? 1 : 0;
            const int before = m.ncells;
            // Each half gets a quarter of its parent's measure, not half of it: 8 becomes 2.
            for (int k = 1; k <= before; ++k) m.measure[k] = 8;
            c.split(m);
            // Every starting cell takes part in the split, so one cell becomes two and the
            // interior pair becomes four.
            ASSERT_EQ(m.ncells, 2 * before) << c.what;
            for (int k = 1; k <= m.ncells; ++k) {
                EXPECT_DOUBLE_EQ(m.measure[k], 2) << c.what << " cell " << k;
                EXPECT_TRUE(m.cellflags[k] & CellFlags::SPLITTED) << c.what << " cell " << k;
                EXPECT_EQ(m.splitnode[k].length, kept ? 1 : 0) << c.what << " cell " << k;
            }
            // With the switch off the lists are empty, so there is no first entry to read.
            if (!kept) continue;
            for (const auto& [cell, entry] : c.entries) {
                EXPECT_EQ(m.splitnode[cell][1], entry) << c.what << " cell " << cell;
            }
        }
    }
}
